#include "platform/QvMutex.h"

#include <windows.h>

#include "platform/win32/QvWide.h"

// A kernel mutex in the session's namespace. Only holders ever open it, so a name that already
// exists is held; the system closes a crashed holder's handle, so it never blocks the next one.
bool QvNamedMutex::TryAcquire(const std::string& aName) {
  Release();
  // Object names may not hold a backslash (it would name another namespace).
  std::string safe;
  for (char c : aName) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    safe += plain ? c : '_';
  }
  if (safe.empty()) safe = "_";
  HANDLE h = CreateMutexW(nullptr, TRUE, QvWiden("Local\\qvmutex_" + safe).c_str());
  if (!h) return false;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return false;
  }
  fHandle = QvHandleToInt(h);
  return true;
}

void QvNamedMutex::Release() {
  if (fHandle < 0) return;
  HANDLE h = QvIntToHandle(fHandle);
  // Fails harmlessly on a thread other than the owner's; closing the last handle ends it anyway.
  ReleaseMutex(h);
  CloseHandle(h);
  fHandle = -1;
}
