// qvshopperform.exe: the shopper's browser form on Windows, in a process of its own.
//   qvshopperform <page address> <redirect address>
// Shows the page in a window hosting the WebView2 browser and ends when a navigation is about to
// go to exactly the redirect address. Exit status: 0 the redirect was reached, 1 the window was
// closed otherwise, 2 no window could be opened or the browser could not be created (the reason
// on standard error, "Error initializing WebView: $" and the code for the latter), 3 wrong
// arguments. The driver bounds the wait; the form itself has no time limit.
#include <windows.h>
#include <objbase.h>

#include "driver/uQVTF_VEZOVO_10_Form.h"
#include "tools/shopperform-win32/QvShopperFormWindow.h"
#include "tools/shopperform-win32/QvStdErr.h"

int wmain(int argc, wchar_t** argv) {
  try {
    if (argc != 3 || !*argv[1] || !*argv[2]) {
      QvWriteStdErr(L"usage: qvshopperform <page address> <redirect address>");
      return kShopperFormExitUsage;
    }
    // The browser and its callbacks live in a single-threaded apartment on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) {
      QvWriteStdErr(L"cannot enter a single-threaded COM apartment: " + QvHexCode(com));
      return kShopperFormExitNoDisplay;
    }
    int result;
    {
      QvShopperFormWindow form(argv[1], argv[2]);
      result = form.ShowModal();
    }
    CoUninitialize();
    return result;
  } catch (...) {
    QvWriteStdErr(L"the shopper form failed unexpectedly");
    return kShopperFormExitAbort;
  }
}
