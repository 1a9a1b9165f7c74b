#pragma once
// Loads a driver library the way a host does and calls its exports with UTF-8 text.
#include <cstdint>
#include <string>

#include "include/QVTaxFree.h"

struct ExportReply {
  int32_t Result = 0;
  std::string Output;
  std::string ErrorMessage;
};

class HostLibrary {
public:
  explicit HostLibrary(const std::string& aPath);
  ~HostLibrary();
  HostLibrary(const HostLibrary&) = delete;
  HostLibrary& operator=(const HostLibrary&) = delete;

  // An operation export by name (PRINT ... GETSUPPORT, or VERSION) with UTF-8 request text.
  ExportReply Call(const std::string& aExport, const std::string& aText) const;
  // The same with the host's UTF-16 text as given (for text UTF-8 cannot carry).
  ExportReply CallRaw(const std::string& aExport, const std::u16string& aText) const;

  void* Symbol(const std::string& aName) const;

  qvtf_sysallocstringlen_fn Alloc = nullptr;
  qvtf_sysfreestring_fn Free = nullptr;
  qvtf_sysstringlen_fn Len = nullptr;

private:
  void* fHandle = nullptr;
};
