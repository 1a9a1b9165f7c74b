// The string allocator exports of the library where the system has none (not on Windows, where
// hosts and the library share OLEAUT32's). Any module that follows the layout may allocate or free.
#include "include/QVTaxFree.h"

#include "platform/QvBstr.h"

extern "C" {
QVTF_API char16_t* QVTF_CALL SysAllocStringLen(const char16_t* aText, uint32_t aLength) { return QvBstrAlloc(aText, aLength); }
QVTF_API void QVTF_CALL SysFreeString(char16_t* aText) { QvBstrFree(aText); }
QVTF_API uint32_t QVTF_CALL SysStringLen(const char16_t* aText) { return QvBstrLen(aText); }
}  // extern "C"
