#include "platform/QvLibrary.h"

#include <windows.h>

#include <mutex>

#include "platform/QvFiles.h"
#include "platform/QvPaths.h"
#include "platform/win32/QvWide.h"

namespace {

std::mutex gErrorLock;
std::string gLastError;
int gLastErrorCode = 0;

void SetError(const std::string& aText) {
  std::lock_guard<std::mutex> lock(gErrorLock);
  gLastError = aText;
}

// A load that fails must not stop the host with the system's "missing file" dialog.
HMODULE LoadQuietly(const std::wstring& aFile, DWORD aFlags) {
  DWORD oldMode = 0;
  const bool changed = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
  HMODULE module = LoadLibraryExW(aFile.c_str(), nullptr, aFlags);
  const DWORD code = GetLastError();
  if (changed) SetThreadErrorMode(oldMode, nullptr);
  SetLastError(code);
  return module;
}

}  // namespace

std::string QvLibraryFileName(const std::string& aName) { return aName; }

QvLibraryHandle QvLoadLibrary(const std::string& aName) {
  const std::string file = QvLibraryFileName(aName);
  if (file.empty()) {
    SetError("empty library name");
    return nullptr;
  }
  HMODULE module = nullptr;
  DWORD code = ERROR_SUCCESS;
  if (file.find_first_of("\\/") == std::string::npos) {
    const std::string beside = QvModuleDir() + file;
    // The library's own dependencies are then looked up beside it too.
    if (QvFileExists(beside)) {
      module = LoadQuietly(QvWiden(beside), LOAD_WITH_ALTERED_SEARCH_PATH);
      if (!module) code = GetLastError();
    }
  }
  if (!module) {
    module = LoadQuietly(QvWiden(file), 0);
    if (!module && code == ERROR_SUCCESS) code = GetLastError();
    // The copy beside us failed for a reason of its own: that is the one to report.
  }
  if (!module) {
    // The system's own text: callers put the library's name and the code around it.
    SetError(QvSystemErrorText(code));
    std::lock_guard<std::mutex> lock(gErrorLock);
    gLastErrorCode = static_cast<int>(code);
  }
  return reinterpret_cast<QvLibraryHandle>(module);
}

void* QvGetProcAddress(QvLibraryHandle aHandle, const std::string& aName) {
  if (!aHandle) return nullptr;
  FARPROC p = GetProcAddress(reinterpret_cast<HMODULE>(aHandle), aName.c_str());
  if (!p) SetError("export not found: " + aName + ": " + QvSystemErrorText(GetLastError()));
  return reinterpret_cast<void*>(p);
}

void QvFreeLibrary(QvLibraryHandle aHandle) {
  if (aHandle) FreeLibrary(reinterpret_cast<HMODULE>(aHandle));
}

int QvLibraryErrorCode() {
  std::lock_guard<std::mutex> lock(gErrorLock);
  return gLastErrorCode;
}

std::string QvLibraryError() {
  std::lock_guard<std::mutex> lock(gErrorLock);
  return gLastError;
}
