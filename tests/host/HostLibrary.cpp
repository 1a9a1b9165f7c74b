/*
 * Loads a driver library by path and calls its exported operations the way a host would, passing
 * UTF-16 text in and reading UTF-16 text back. The constructor picks one string allocator for the
 * whole object: the library's own three exports when it has them, or the platform wrappers below.
 * CallRaw allocates the request and frees both replies with that same set, so each string is
 * released by its matching allocator. Call only converts UTF-8 to UTF-16 and delegates to CallRaw,
 * and each export is looked up by name on every call.
 */
#include "tests/host/HostLibrary.h"

#include <stdexcept>

#include "core/QvUtf.h"
#include "platform/QvBstr.h"
#include "platform/QvLibrary.h"

namespace {
qvtf_char16* QVTF_CALL SystemAllocString(const qvtf_char16* aText, uint32_t aLength) { return QvBstrAlloc(aText, aLength); }
void QVTF_CALL SystemFreeString(qvtf_char16* aText) { QvBstrFree(aText); }
uint32_t QVTF_CALL SystemStringLen(const qvtf_char16* aText) { return QvBstrLen(aText); }
}  // namespace

HostLibrary::HostLibrary(const std::string& aPath) {
  fHandle = QvLoadLibrary(aPath);
  // Construction fails with the loader's message, so a HostLibrary never holds a null handle.
  if (fHandle == nullptr) throw std::runtime_error("cannot load " + aPath + ": " + QvLibraryError());
  // The library's own string allocator where it exports one (all three functions), else the
  // system's (Windows: OLEAUT32, which the library uses too). The export tables are checked apart.
  void* alloc = QvGetProcAddress(fHandle, "SysAllocStringLen");
  void* free = QvGetProcAddress(fHandle, "SysFreeString");
  void* len = QvGetProcAddress(fHandle, "SysStringLen");
  // The fallback is taken only when none of the three is exported; when some but not all are, the
  // Symbol calls below throw for the missing one and construction fails.
  if (alloc == nullptr && free == nullptr && len == nullptr) {
    Alloc = SystemAllocString;
    Free = SystemFreeString;
    Len = SystemStringLen;
    return;
  }
  Alloc = reinterpret_cast<qvtf_sysallocstringlen_fn>(Symbol("SysAllocStringLen"));
  Free = reinterpret_cast<qvtf_sysfreestring_fn>(Symbol("SysFreeString"));
  Len = reinterpret_cast<qvtf_sysstringlen_fn>(Symbol("SysStringLen"));
}

// Unloads the library; copying is deleted in the header, so each handle is freed once.
HostLibrary::~HostLibrary() { QvFreeLibrary(fHandle); }

void* HostLibrary::Symbol(const std::string& aName) const {
  void* p = QvGetProcAddress(fHandle, aName);
  if (p == nullptr) throw std::runtime_error("export not found: " + aName);
  return p;
}

ExportReply HostLibrary::Call(const std::string& aExport, const std::string& aText) const {
  return CallRaw(aExport, Utf8ToUtf16(aText));
}

ExportReply HostLibrary::CallRaw(const std::string& aExport, const std::u16string& aText) const {
  char16_t* in = Alloc(aText.data(), static_cast<uint32_t>(aText.size()));
  // Whatever a host leaves in the outputs must not be freed or read by the library.
  char16_t* out = reinterpret_cast<char16_t*>(0x1);
  char16_t* error = reinterpret_cast<char16_t*>(0x1);
  ExportReply reply;
  // VERSION has a function type of its own while the other exports share one; both receive the
  // same three arguments.
  if (aExport == "VERSION")
    reply.Result = reinterpret_cast<qvtf_version_fn>(Symbol(aExport))(in, &out, &error);
  else
    reply.Result = reinterpret_cast<qvtf_operation_fn>(Symbol(aExport))(in, &out, &error);
  // The request string is freed right after the call returns, so the library must not keep a
  // pointer to it.
  Free(in);
  reply.Output = Utf16ToUtf8(std::u16string_view(out == nullptr ? u"" : out, Len(out)));
  reply.ErrorMessage = Utf16ToUtf8(std::u16string_view(error == nullptr ? u"" : error, Len(error)));
  // Both replies are released with the same Free used for the request, after their text has been
  // copied into reply.
  Free(out);
  Free(error);
  return reply;
}
