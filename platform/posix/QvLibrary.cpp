/*
 * Loads shared libraries by Windows-style names, mapping .dll to .so, and looks up their exports.
 * The last error's text and code are kept in process-wide globals behind gErrorLock for
 * QvLibraryError and QvLibraryErrorCode. A later failure on any thread replaces them, and a
 * success leaves them as they were.
 */
#include "platform/QvLibrary.h"
#include "platform/QvFaultInjection.h"

#include <dlfcn.h>

#include <cerrno>

#include <mutex>

#include "platform/posix/QvText.h"
#include "platform/QvFiles.h"
#include "platform/QvPaths.h"

namespace {

std::mutex gErrorLock;
std::string gLastError;
int gLastErrorCode = 0;

void SetError(const std::string& aText) {
  std::lock_guard<std::mutex> lock(gErrorLock);
  gLastError = aText;
}

}  // namespace

std::string QvLibraryFileName(const std::string& aName) {
  // The ".dll" suffix matches in any case: "Foo.DLL" becomes "Foo.so". A name that is only ".dll"
  // is too short and is returned unchanged.
  if (aName.size() > 4 && QvAsciiSameText(std::string_view(aName).substr(aName.size() - 4), ".dll"))
    return aName.substr(0, aName.size() - 4) + ".so";
  return aName;
}

QvLibraryHandle QvLoadLibrary(const std::string& aName) {
  std::string file = QvLibraryFileName(aName);
  if (file.empty()) {
    SetError("empty library name");
    return nullptr;
  }
  void* handle = nullptr;
  errno = 0;
  const bool injected = QV_FAULT("library load");
  // A bare file name is tried first beside this module, then through dlopen's own search. A name
  // containing a path delimiter goes to dlopen alone. An injected fault skips both, so the failure
  // path runs.
  if (!injected && file.find(kQvPathDelim) == std::string::npos) {
    std::string beside = QvModuleDir() + file;
    if (QvFileExists(beside)) handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!handle && !injected) handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // errno was zeroed before the attempt, so the stored code is 0 unless something set it during
    // the load.
    const int code = errno;
    const char* err = dlerror();
    SetError(err ? err : "cannot load " + file);
    std::lock_guard<std::mutex> lock(gErrorLock);
    gLastErrorCode = code;
  }
  return handle;
}

void* QvGetProcAddress(QvLibraryHandle aHandle, const std::string& aName) {
  if (!aHandle) return nullptr;
  // Calling dlerror first clears any pending error, so the one read after dlsym belongs to this
  // lookup. A null result counts as failure.
  dlerror();
  void* p = dlsym(aHandle, aName.c_str());
  if (!p) {
    const char* err = dlerror();
    SetError(err ? err : "export not found: " + aName);
  }
  return p;
}

void QvFreeLibrary(QvLibraryHandle aHandle) {
  if (aHandle) dlclose(aHandle);
}

int QvLibraryErrorCode() {
  std::lock_guard<std::mutex> lock(gErrorLock);
  return gLastErrorCode;
}

std::string QvLibraryError() {
  std::lock_guard<std::mutex> lock(gErrorLock);
  return gLastError;
}
