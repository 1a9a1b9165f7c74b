#include "platform/QvMessageBox.h"

#include <windows.h>

#include <cstdio>

#include "platform/win32/QvWide.h"

namespace {

// A service, or a process on a hidden window station, has nobody to click a box away: it would
// wait forever.
bool HasVisibleDesktop() {
  HWINSTA station = GetProcessWindowStation();
  if (!station) return false;
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  if (!GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return false;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

void ToStandardError(bool aIsError, const std::string& aText) {
  std::fprintf(stderr, "%s: %s\n", aIsError ? "Error" : "Information", aText.c_str());
  std::fflush(stderr);
}

}  // namespace

bool QvShowMessageBox(bool aIsError, const std::string& aText) {
  if (HasVisibleDesktop()) {
    // Task-modal and on top, so the box is not lost behind the host's full-screen window.
    const UINT style = MB_OK | MB_TASKMODAL | MB_TOPMOST | MB_SETFOREGROUND |
                       (aIsError ? MB_ICONERROR : MB_ICONINFORMATION);
    // 0 or -1 (the latter from a window system without a display) mean no box was shown.
    if (MessageBoxW(nullptr, QvWiden(aText).c_str(), aIsError ? L"Error" : L"Information", style) > 0) return true;
  }
  // No box could be shown (no desktop, or no window system at all).
  ToStandardError(aIsError, aText);
  return false;
}
