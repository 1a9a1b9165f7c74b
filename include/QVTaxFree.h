/* Exports of the tax-free driver library (QVTF_VEZOVO_10), for C and C++ hosts.
 *
 * Strings cross the boundary as OLE wide strings (BSTR). On Windows they come from the system's
 * string allocator (OLEAUT32: SysAllocStringLen / SysFreeString / SysStringLen), and the library
 * exports no allocator of its own. Elsewhere the library exports those three functions for the BSTR
 * layout: a malloc block holding a 4-byte little-endian byte count, the UTF-16 code units and a
 * 2-byte zero; the pointer handed around points at the first code unit. A null pointer is the empty
 * string. Every string the library returns through aOutput / aErrorMessage belongs to the host,
 * which frees it with SysFreeString. On entry, non-null aOutput / aErrorMessage are set to null
 * (the empty string); what they held before is not freed.
 *
 * The eight operation exports return 0 on success and -1 on failure; they never throw. VERSION
 * always returns 0. Calls must not overlap: the host calls the library from one thread at a time.
 */
#ifndef QVTAXFREE_H
#define QVTAXFREE_H

#include <stdint.h>

/* QVTF_BUILDING_LIBRARY is defined by the library's own build only: it exports, hosts import. */
#if defined(_WIN32)
#if defined(QVTF_BUILDING_LIBRARY)
#define QVTF_API __declspec(dllexport)
#else
#define QVTF_API __declspec(dllimport)
#endif
#define QVTF_CALL __stdcall
#else
#if defined(QVTF_BUILDING_LIBRARY)
#define QVTF_API __attribute__((visibility("default")))
#else
#define QVTF_API
#endif
#define QVTF_CALL
#endif

#ifdef __cplusplus
extern "C" {
typedef char16_t qvtf_char16;
#else
typedef uint16_t qvtf_char16;
#endif

/* The operation exports: aXml is the request document. */
QVTF_API int16_t QVTF_CALL PRINT(const qvtf_char16* aXml, qvtf_char16** aOutput, qvtf_char16** aErrorMessage);
QVTF_API int16_t QVTF_CALL REPRINT(const qvtf_char16* aXml, qvtf_char16** aOutput, qvtf_char16** aErrorMessage);
QVTF_API int16_t QVTF_CALL OPEN(const qvtf_char16* aXml, qvtf_char16** aOutput, qvtf_char16** aErrorMessage);
QVTF_API int16_t QVTF_CALL CLOSE(const qvtf_char16* aXml, qvtf_char16** aOutput, qvtf_char16** aErrorMessage);
QVTF_API int16_t QVTF_CALL VOID(const qvtf_char16* aXml, qvtf_char16** aOutput, qvtf_char16** aErrorMessage);
QVTF_API int16_t QVTF_CALL ELIGIBILITY(const qvtf_char16* aXml, qvtf_char16** aOutput, qvtf_char16** aErrorMessage);
QVTF_API int16_t QVTF_CALL CHECKSTATUS(const qvtf_char16* aXml, qvtf_char16** aOutput, qvtf_char16** aErrorMessage);
QVTF_API int16_t QVTF_CALL GETSUPPORT(const qvtf_char16* aXml, qvtf_char16** aOutput, qvtf_char16** aErrorMessage);

/* Version text of the driver registered under aDriver (exact key); empty when none is. */
QVTF_API int32_t QVTF_CALL VERSION(const qvtf_char16* aDriver, qvtf_char16** aOutput, qvtf_char16** aErrorMessage);

#if !defined(_WIN32)
/* String allocator of the BSTR layout (on Windows: OLEAUT32's, declared by <oleauto.h>).
 * SysAllocStringLen copies aLength code units from aText (zeros when aText is null) and returns
 * null when the block cannot be allocated. */
QVTF_API qvtf_char16* QVTF_CALL SysAllocStringLen(const qvtf_char16* aText, uint32_t aLength);
QVTF_API void QVTF_CALL SysFreeString(qvtf_char16* aText);
QVTF_API uint32_t QVTF_CALL SysStringLen(const qvtf_char16* aText);
#endif

/* Function pointer types, for hosts that load the library at run time. */
typedef int16_t(QVTF_CALL* qvtf_operation_fn)(const qvtf_char16*, qvtf_char16**, qvtf_char16**);
typedef int32_t(QVTF_CALL* qvtf_version_fn)(const qvtf_char16*, qvtf_char16**, qvtf_char16**);
typedef qvtf_char16*(QVTF_CALL* qvtf_sysallocstringlen_fn)(const qvtf_char16*, uint32_t);
typedef void(QVTF_CALL* qvtf_sysfreestring_fn)(qvtf_char16*);
typedef uint32_t(QVTF_CALL* qvtf_sysstringlen_fn)(const qvtf_char16*);

#ifdef __cplusplus
}
#endif

#endif
