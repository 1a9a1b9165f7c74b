// qvshopperform.exe: the shopper's browser form on Windows, in a process of its own.
//   qvshopperform <page address> <redirect address>
//   qvshopperform --page-from-stdin <redirect address>
// Shows the page in a window hosting the WebView2 browser and ends when a navigation is about to
// go to exactly the redirect address. Exit status: 0 the redirect was reached, 1 the window was
// closed otherwise, 2 no window could be opened or the browser could not be created (the reason
// on standard error, "Error initializing WebView: $" and the code for the latter), 3 wrong
// arguments. The driver bounds the wait; the form itself has no time limit.
//
// With --page-from-stdin the helper is started before the page address is known: it sets up the
// window and the browser hidden, then reads the address from standard input up to end of file
// (one trailing line break dropped; longer than 128 KiB: status 3) and only then shows the window.
// End of file without an address ends it with 1, no window ever shown.
#include <windows.h>
#include <objbase.h>

#include <string>

#include "driver/uQVTF_VEZOVO_10_Form.h"
#include "tools/shopperform-win32/QvShopperFormWindow.h"
#include "tools/shopperform-win32/QvStdErr.h"

namespace {

// In place of the page address: it comes on standard input (the driver's pre-started form).
constexpr const wchar_t* kPageFromInput = L"--page-from-stdin";

}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    if (argc != 3 || !*argv[1] || !*argv[2]) {
      QvWriteStdErr(L"usage: qvshopperform <page address> <redirect address>");
      QvWriteStdErr(L"       qvshopperform " + std::wstring(kPageFromInput) + L" <redirect address>");
      return kShopperFormExitUsage;
    }
    const bool fromInput = std::wstring(argv[1]) == kPageFromInput;
    QvTraceStep(L"started (process " + std::to_wstring(GetCurrentProcessId()) + L")" +
                (fromInput ? L", the page address to come on standard input" : L""));
    // The browser and its callbacks live in a single-threaded apartment on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) {
      QvWriteStdErr(L"cannot enter a single-threaded COM apartment: " + QvHexCode(com));
      return kShopperFormExitNoDisplay;
    }
    int result;
    {
      QvShopperFormWindow form(fromInput ? std::wstring() : std::wstring(argv[1]), argv[2], fromInput);
      result = form.ShowModal();
    }
    CoUninitialize();
    return result;
  } catch (...) {
    QvWriteStdErr(L"the shopper form failed unexpectedly");
    return kShopperFormExitAbort;
  }
}
