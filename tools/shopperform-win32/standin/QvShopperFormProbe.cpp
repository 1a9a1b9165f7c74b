// qvshopperform_probe.exe: plays the person in front of the Windows shopper form, for its tests
// under Wine with a virtual display. It finds the form's window, reports its caption and client
// size, and then, as told:
//   qvshopperform_probe close         closes the form with its close command
//   qvshopperform_probe box           waits for the form's message box, reports its text, presses
//                                     OK, then closes the form
//   qvshopperform_probe hidden        waits for the form's window to exist and reports that it is
//                                     not shown (a pre-started form before its page address)
// Each step waits at most kWaitMs. Exit status 0 when every step was done, 1 otherwise (the
// reason on standard output).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr DWORD kWaitMs = 60000;
constexpr DWORD kPollMs = 100;
constexpr const wchar_t* kFormClass = L"QvShopperFormWindow";
constexpr const wchar_t* kDialogClass = L"#32770";

void Say(const std::wstring& aLine) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, aLine.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string text(size > 0 ? static_cast<size_t>(size) : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, aLine.c_str(), -1, text.data(), size, nullptr, nullptr);
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

std::wstring TextOf(HWND aWindow) {
  wchar_t text[512] = L"";
  GetWindowTextW(aWindow, text, 512);
  return text;
}

template <class Find>
HWND WaitFor(Find aFind) {
  for (DWORD waited = 0; waited < kWaitMs; waited += kPollMs) {
    if (HWND found = aFind()) return found;
    Sleep(kPollMs);
  }
  return nullptr;
}

struct BoxSearch {
  DWORD Process;
  HWND Found;
};

// A visible dialog of the form's process: its message box.
BOOL CALLBACK FindBox(HWND aWindow, LPARAM aSearch) {
  auto* search = reinterpret_cast<BoxSearch*>(aSearch);
  wchar_t className[64] = L"";
  GetClassNameW(aWindow, className, 64);
  DWORD process = 0;
  GetWindowThreadProcessId(aWindow, &process);
  if (process == search->Process && IsWindowVisible(aWindow) && std::wstring(className) == kDialogClass) {
    search->Found = aWindow;
    return FALSE;
  }
  return TRUE;
}

// The box's message: the text of its static control that is not the icon.
BOOL CALLBACK FindMessage(HWND aChild, LPARAM aText) {
  wchar_t className[64] = L"";
  GetClassNameW(aChild, className, 64);
  const std::wstring text = TextOf(aChild);
  if (std::wstring(className) == L"Static" && !text.empty()) {
    *reinterpret_cast<std::wstring*>(aText) = text;
    return FALSE;
  }
  return TRUE;
}

bool WaitGone(HWND aWindow) {
  for (DWORD waited = 0; waited < kWaitMs; waited += kPollMs) {
    if (!IsWindow(aWindow)) return true;
    Sleep(kPollMs);
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring action = argc == 2 ? argv[1] : L"";
  if (action != L"close" && action != L"box" && action != L"hidden") {
    Say(L"usage: qvshopperform_probe close|box|hidden");
    return 2;
  }
  if (action == L"hidden") {
    HWND form = WaitFor([] { return FindWindowW(kFormClass, nullptr); });
    if (!form) {
      Say(L"no form window");
      return 1;
    }
    // Still hidden a while later: not merely caught before it was shown.
    Sleep(1000);
    Say(IsWindowVisible(form) ? L"form shown" : L"form hidden");
    return 0;
  }
  HWND form = WaitFor([] {
    HWND window = FindWindowW(kFormClass, nullptr);
    return window && IsWindowVisible(window) ? window : nullptr;
  });
  if (!form) {
    Say(L"no form window");
    return 1;
  }
  RECT client{};
  GetClientRect(form, &client);
  Say(L"form: " + TextOf(form) + L"; client " + std::to_wstring(client.right - client.left) + L"x" +
      std::to_wstring(client.bottom - client.top));

  if (action == L"box") {
    DWORD process = 0;
    GetWindowThreadProcessId(form, &process);
    HWND box = WaitFor([process] {
      BoxSearch search{process, nullptr};
      EnumWindows(&FindBox, reinterpret_cast<LPARAM>(&search));
      return search.Found;
    });
    if (!box) {
      Say(L"no message box");
      return 1;
    }
    std::wstring message;
    EnumChildWindows(box, &FindMessage, reinterpret_cast<LPARAM>(&message));
    RECT boxRect{};
    GetWindowRect(box, &boxRect);
    const int screenX = GetSystemMetrics(SM_CXSCREEN), screenY = GetSystemMetrics(SM_CYSCREEN);
    // Centred on the screen: its middle within a few pixels of the screen's.
    const bool centred = std::abs((boxRect.left + boxRect.right) / 2 - screenX / 2) <= 8 &&
                         std::abs((boxRect.top + boxRect.bottom) / 2 - screenY / 2) <= 8;
    Say(L"box: " + TextOf(box) + L"; " + message + (centred ? L"; centred" : L"; not centred"));
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    if (!WaitGone(box)) {
      Say(L"the message box stayed after OK");
      return 1;
    }
    // The form stays open, empty, after the box.
    if (!IsWindow(form) || !IsWindowVisible(form)) {
      Say(L"the form went with the message box");
      return 1;
    }
    Say(L"box closed; form still open");
  }

  PostMessageW(form, WM_SYSCOMMAND, SC_CLOSE, 0);
  if (!WaitGone(form)) {
    Say(L"the form stayed after its close command");
    return 1;
  }
  Say(L"form closed");
  return 0;
}
