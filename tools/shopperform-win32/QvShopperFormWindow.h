#pragma once
// The shopper form on Windows: a top-level window of its own whose client area hosts the WebView2
// browser, and the modal message loop that runs it. It ends with OK when a navigation is about to
// go to exactly the redirect address; closing the window any other way is an abort.
//
// Pre-started (page address from standard input): the window and the browser are set up hidden
// while the address is on its way; the window shows, with the page, once standard input has
// ended with the address. End of input without an address ends the form (abort) unseen.
//
// Everything runs on the thread that calls ShowModal, which must be in a single-threaded COM
// apartment for the whole call: the runtime calls our handlers back on it, from the message loop.
#include <windows.h>

#include <memory>
#include <string>

#include "tools/shopperform-win32/QvComHandler.h"
#include "tools/shopperform-win32/QvWebView2.h"

class QvShopperFormWindow {
public:
  // aURL empty with aPageFromInput: the address comes on standard input.
  QvShopperFormWindow(std::wstring aURL, std::wstring aRedirectURL, bool aPageFromInput);
  ~QvShopperFormWindow();
  QvShopperFormWindow(const QvShopperFormWindow&) = delete;
  QvShopperFormWindow& operator=(const QvShopperFormWindow&) = delete;

  // Shows the form and runs its message loop until it ends; returns the helper's exit status
  // (kShopperFormExit*).
  int ShowModal();

private:
  static LRESULT CALLBACK WindowProc(HWND aWindow, UINT aMessage, WPARAM aWParam, LPARAM aLParam);
  LRESULT HandleMessage(UINT aMessage, WPARAM aWParam, LPARAM aLParam);

  bool CreateFormWindow(DWORD& aError);
  // Shows the window and opens the page (now, or once the browser is there).
  void ShowPage(std::wstring aAddress);
  // Standard input, read on a thread of its own, comes back as kPageAddressMessage.
  bool StartReadingPageAddress();
  void StopReadingPageAddress();
  void PageAddressRead(std::string* aText, bool aTooLong);
  static DWORD WINAPI ReadPageAddress(void* aWindow);
  // Loads the runtime's loader from beside this program and starts the browser's creation.
  HRESULT StartBrowserCreation();
  HRESULT EnvironmentCreated(HRESULT aResult, ICoreWebView2Environment* aEnvironment);
  void StartController();
  HRESULT CreatePrivateController(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* aHandler);
  HRESULT ControllerCreated(HRESULT aResult, ICoreWebView2Controller* aController);
  HRESULT AttachBrowserEvents();
  HRESULT NavigationStarting(ICoreWebView2NavigationStartingEventArgs* aArgs);
  HRESULT NavigationCompleted(ICoreWebView2NavigationCompletedEventArgs* aArgs);
  HRESULT ProcessFailed(ICoreWebView2ProcessFailedEventArgs* aArgs);

  // A browser that could not be created: the reason on standard error and in a message box; the
  // form stays open and empty until it is closed.
  void CreationFailed(HRESULT aCode);
  void ShowWebViewError(HRESULT aCode);
  void ResizeBrowser();
  void End(int aResult);
  void ReleaseBrowser();

  std::wstring fURLTONavigate;
  std::wstring fRedirectURL;
  HWND fWindow = nullptr;
  HMODULE fLoader = nullptr;
  QvComPtr<ICoreWebView2Environment> fEnvironment;
  QvComPtr<ICoreWebView2Controller> fController;
  QvComPtr<ICoreWebView2> fBrowser;
  bool fTracing = false;
  bool fPageFromInput = false;
  bool fShown = false;            // never before the page address is known
  bool fFirstLoadPending = false;  // traced when the page's first load finishes
  HANDLE fReader = nullptr;
  // Shared with the handlers the runtime holds; false once the form is gone.
  std::shared_ptr<bool> fAlive;
  bool fCreationFailed = false;
  HRESULT fCreationCode = S_OK;
  bool fEnded = false;
  int fResult;
};
