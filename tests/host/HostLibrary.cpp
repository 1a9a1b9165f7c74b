#include "tests/host/HostLibrary.h"

#include <stdexcept>

#include "base/QvUtf.h"
#include "platform/QvLibrary.h"

HostLibrary::HostLibrary(const std::string& aPath) {
  fHandle = QvLoadLibrary(aPath);
  if (fHandle == nullptr) throw std::runtime_error("cannot load " + aPath + ": " + QvLibraryError());
  Alloc = reinterpret_cast<qvtf_sysallocstringlen_fn>(Symbol("SysAllocStringLen"));
  Free = reinterpret_cast<qvtf_sysfreestring_fn>(Symbol("SysFreeString"));
  Len = reinterpret_cast<qvtf_sysstringlen_fn>(Symbol("SysStringLen"));
}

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
  if (aExport == "VERSION")
    reply.Result = reinterpret_cast<qvtf_version_fn>(Symbol(aExport))(in, &out, &error);
  else
    reply.Result = reinterpret_cast<qvtf_operation_fn>(Symbol(aExport))(in, &out, &error);
  Free(in);
  reply.Output = Utf16ToUtf8(std::u16string_view(out == nullptr ? u"" : out, Len(out)));
  reply.ErrorMessage = Utf16ToUtf8(std::u16string_view(error == nullptr ? u"" : error, Len(error)));
  Free(out);
  Free(error);
  return reply;
}
