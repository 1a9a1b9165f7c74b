#include "tools/shopperform-win32/QvShopperFormWindow.h"

#include <shlobj.h>

#include <utility>

#include "driver/uQVTF_VEZOVO_10_Form.h"
#include "tools/shopperform-win32/QvEnvironmentOptions.h"
#include "tools/shopperform-win32/QvStdErr.h"

namespace {

constexpr const wchar_t* kWindowClass = L"QvShopperFormWindow";
constexpr const wchar_t* kCaption = L"Issue Vezovo Tax-Free";
constexpr int kClientWidth = 1078;
constexpr int kClientHeight = 703;
constexpr int kMargin = 3;
// One fixed folder for every host, directly under the local application-data folder.
constexpr const wchar_t* kUserDataFolder = L"QVTF_VEZOVO_10.WebView2";
// The oldest runtime the form is known to work with; the loader refuses older ones.
constexpr const wchar_t* kMinimumRuntimeVersion = L"117.0.2045.28";
constexpr const wchar_t* kInitErrorText = L"Error initializing WebView: ";
// A page address read from standard input may be as long as one passed as an argument.
constexpr size_t kMaxPageAddress = 128 * 1024;
// Posted by the reader thread: wParam says the input was too long, lParam is the text read (a
// std::string the form takes over).
constexpr UINT kPageAddressMessage = WM_APP + 1;
// The reader thread is told to stop and waited for at most this long when the form ends first.
constexpr DWORD kReaderStopMs = 5000;

using EnvironmentCompleted =
    QvComHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted =
    QvComHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using NavigationStartingHandler =
    QvComHandler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompletedHandler = QvComHandler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                                ICoreWebView2NavigationCompletedEventArgs*>;
using ProcessFailedHandler =
    QvComHandler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using WindowCloseRequestedHandler = QvComHandler<ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2*, IUnknown*>;

// A string the runtime allocated, taken over and freed.
std::wstring TakeString(LPWSTR aText) {
  std::wstring text = aText ? aText : L"";
  CoTaskMemFree(aText);
  return text;
}

std::wstring ModuleFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// %LOCALAPPDATA% as the process sees it now; the shell's folder when the variable is missing.
std::wstring LocalAppDataFolder() {
  std::wstring folder = QvEnvironmentValue(L"LOCALAPPDATA");
  if (folder.empty()) {
    PWSTR known = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known))) folder = known;
    CoTaskMemFree(known);
  }
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder;
}

HRESULT LastErrorCode() {
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

}  // namespace

QvShopperFormWindow::QvShopperFormWindow(std::wstring aURL, std::wstring aRedirectURL, bool aPageFromInput)
    : fURLTONavigate(std::move(aURL)),
      fRedirectURL(std::move(aRedirectURL)),
      fTracing(QvShopperFormTracing()),
      fPageFromInput(aPageFromInput),
      fAlive(std::make_shared<bool>(true)),
      fResult(kShopperFormExitAbort) {}

QvShopperFormWindow::~QvShopperFormWindow() {
  // The runtime may still hold our handlers and call one late (while the apartment is left):
  // they find the form gone and do nothing.
  *fAlive = false;
  StopReadingPageAddress();
  ReleaseBrowser();
  if (fWindow) DestroyWindow(fWindow);
  // The loader stays loaded: the runtime may still drop its last references into it while the
  // process ends, which it does right after the form.
}

int QvShopperFormWindow::ShowModal() {
  // The loader is looked for before the window exists, so a missing runtime is reported even
  // where no window can be opened.
  const HRESULT started = StartBrowserCreation();
  if (FAILED(started)) CreationFailed(started);

  DWORD error = ERROR_SUCCESS;
  if (!CreateFormWindow(error)) {
    QvWriteStdErr(L"no display: cannot open a window (" + QvHexCode(HRESULT_FROM_WIN32(error)) + L")");
    return kShopperFormExitNoDisplay;
  }
  // An environment that came before the window existed gets its browser now.
  if (!fCreationFailed && fEnvironment) StartController();
  if (!fPageFromInput) {
    ShowPage(fURLTONavigate);
  } else if (!StartReadingPageAddress()) {
    QvWriteStdErr(L"cannot read the page address: " + QvHexCode(LastErrorCode()));
    End(kShopperFormExitNoDisplay);
  } else {
    QvTraceStep(L"waiting for the page address");
  }

  MSG message;
  while (!fEnded) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  StopReadingPageAddress();
  ReleaseBrowser();
  return fResult;
}

void QvShopperFormWindow::ShowPage(std::wstring aAddress) {
  fURLTONavigate = std::move(aAddress);
  fShown = true;
  fFirstLoadPending = true;
  // The request goes out first (a browser created while hidden); showing the window and its
  // first paint overlap its answer. Without a browser yet, ControllerCreated opens the page.
  const bool navigate = !fCreationFailed && fBrowser;
  const HRESULT navigated = navigate ? fBrowser->Navigate(fURLTONavigate.c_str()) : S_OK;
  ShowWindow(fWindow, SW_SHOWNORMAL);
  UpdateWindow(fWindow);
  QvTraceStep(L"window shown");
  // A browser that failed while hidden is reported now that there is someone to see it.
  if (fCreationFailed) {
    ShowWebViewError(fCreationCode);
    return;
  }
  // A page address the browser refuses leaves the form open and empty, as a page that cannot be
  // loaded does; the reason goes to the log.
  if (FAILED(navigated)) QvWriteStdErr(L"Page not loaded: " + fURLTONavigate + L": " + QvHexCode(navigated));
}

bool QvShopperFormWindow::StartReadingPageAddress() {
  fReader = CreateThread(nullptr, 0, &QvShopperFormWindow::ReadPageAddress, fWindow, 0, nullptr);
  return fReader != nullptr;
}

// Standard input up to its end: the whole address, handed to the form's thread as a message.
DWORD WINAPI QvShopperFormWindow::ReadPageAddress(void* aWindow) {
  try {
    auto* text = new std::string;
    bool tooLong = false;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input && input != INVALID_HANDLE_VALUE) {
      char buffer[4096];
      DWORD read = 0;
      // Ends at end of file, a broken pipe or a failed read: what has come is all there is.
      while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        text->append(buffer, read);
        if (text->size() > kMaxPageAddress) {
          tooLong = true;
          break;
        }
      }
    }
    if (!PostMessageW(static_cast<HWND>(aWindow), kPageAddressMessage, tooLong ? 1 : 0, reinterpret_cast<LPARAM>(text)))
      delete text;
  } catch (...) {
    // Out of memory: the form goes on waiting, and the driver's bound ends it.
  }
  return 0;
}

void QvShopperFormWindow::StopReadingPageAddress() {
  if (!fReader) return;
  if (WaitForSingleObject(fReader, 0) == WAIT_TIMEOUT) {
    CancelSynchronousIo(fReader);
    WaitForSingleObject(fReader, kReaderStopMs);
  }
  CloseHandle(fReader);
  fReader = nullptr;
}

void QvShopperFormWindow::PageAddressRead(std::string* aText, bool aTooLong) {
  const std::unique_ptr<std::string> text(aText);
  if (fEnded || fShown) return;
  if (aTooLong) {
    QvWriteStdErr(L"page address longer than " + std::to_wstring(kMaxPageAddress) + L" bytes");
    End(kShopperFormExitUsage);
    return;
  }
  // One trailing line break is not part of the address.
  if (!text->empty() && text->back() == '\n') text->pop_back();
  if (!text->empty() && text->back() == '\r') text->pop_back();
  if (text->empty()) {
    QvTraceStep(L"no page address: ending without a window");
    End(kShopperFormExitAbort);
    return;
  }
  const int length = MultiByteToWideChar(CP_UTF8, 0, text->data(), static_cast<int>(text->size()), nullptr, 0);
  std::wstring address(length > 0 ? static_cast<size_t>(length) : 0, L'\0');
  if (length > 0)
    MultiByteToWideChar(CP_UTF8, 0, text->data(), static_cast<int>(text->size()), address.data(), length);
  QvTraceStep(L"page address received");
  ShowPage(std::move(address));
}

bool QvShopperFormWindow::CreateFormWindow(DWORD& aError) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &QvShopperFormWindow::WindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  windowClass.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    aError = GetLastError();
    return false;
  }
  const DWORD style = WS_OVERLAPPEDWINDOW;
  RECT frame{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  fWindow = CreateWindowExW(0, kWindowClass, kCaption, style, CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                            frame.bottom - frame.top, nullptr, nullptr, instance, this);
  if (!fWindow) {
    aError = GetLastError();
    return false;
  }
  return true;
}

LRESULT CALLBACK QvShopperFormWindow::WindowProc(HWND aWindow, UINT aMessage, WPARAM aWParam, LPARAM aLParam) {
  if (aMessage == WM_NCCREATE) {
    // The form learns its window here, before CreateWindowExW returns: the messages sent during
    // the creation already need it.
    auto* form = static_cast<QvShopperFormWindow*>(reinterpret_cast<CREATESTRUCTW*>(aLParam)->lpCreateParams);
    SetWindowLongPtrW(aWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    form->fWindow = aWindow;
  }
  auto* form = reinterpret_cast<QvShopperFormWindow*>(GetWindowLongPtrW(aWindow, GWLP_USERDATA));
  if (!form) return DefWindowProcW(aWindow, aMessage, aWParam, aLParam);
  try {
    return form->HandleMessage(aMessage, aWParam, aLParam);
  } catch (...) {
    // Nothing may unwind through the system's frames; the form ends as abandoned.
    form->End(kShopperFormExitAbort);
    return 0;
  }
}

LRESULT QvShopperFormWindow::HandleMessage(UINT aMessage, WPARAM aWParam, LPARAM aLParam) {
  switch (aMessage) {
    case WM_SIZE:
      ResizeBrowser();
      return 0;
    case kPageAddressMessage:
      PageAddressRead(reinterpret_cast<std::string*>(aLParam), aWParam != 0);
      return 0;
    case WM_CLOSE:
      // Closed by the person: an abort, or "cannot initialise" when the browser never came up.
      End(fCreationFailed ? kShopperFormExitNoDisplay : kShopperFormExitAbort);
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(fWindow, GWLP_USERDATA, 0);
      fWindow = nullptr;
      return 0;
    default:
      return DefWindowProcW(fWindow, aMessage, aWParam, aLParam);
  }
}

HRESULT QvShopperFormWindow::StartBrowserCreation() {
  // By its full path only: never a loader found elsewhere on the search path.
  const std::wstring loaderPath = ModuleFolder() + kWebView2LoaderName;
  fLoader = LoadLibraryExW(loaderPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!fLoader) return LastErrorCode();
  // Through the generic function type: an export's real type is known only to us.
  const auto create = reinterpret_cast<CreateCoreWebView2EnvironmentWithOptionsFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(fLoader, kCreateEnvironmentExport)));
  if (!create) return LastErrorCode();

  const std::wstring userData = LocalAppDataFolder() + kUserDataFolder;
  QvComPtr<QvEnvironmentOptions> options(new QvEnvironmentOptions(kMinimumRuntimeVersion, false));
  QvComPtr<EnvironmentCompleted> completed(
      new EnvironmentCompleted([this, alive = fAlive](HRESULT aResult, ICoreWebView2Environment* aEnvironment) {
        return *alive ? EnvironmentCreated(aResult, aEnvironment) : S_OK;
      }));
  return create(nullptr, userData.c_str(), options.Get(), completed.Get());
}

HRESULT QvShopperFormWindow::EnvironmentCreated(HRESULT aResult, ICoreWebView2Environment* aEnvironment) {
  if (fEnded) return S_OK;
  if (FAILED(aResult) || !aEnvironment) {
    CreationFailed(FAILED(aResult) ? aResult : E_POINTER);
    return S_OK;
  }
  fEnvironment = QvComPtr<ICoreWebView2Environment>::Share(aEnvironment);
  // Before the window exists (a runtime that answers at once), ShowModal starts the browser.
  if (fWindow) StartController();
  return S_OK;
}

void QvShopperFormWindow::StartController() {
  QvComPtr<ControllerCompleted> completed(
      new ControllerCompleted([this, alive = fAlive](HRESULT aResult, ICoreWebView2Controller* aController) {
        if (*alive) return ControllerCreated(aResult, aController);
        if (aController) aController->Close();
        return S_OK;
      }));
  const HRESULT started = CreatePrivateController(completed.Get());
  if (FAILED(started)) CreationFailed(started);
}

// InPrivate: cookies, storage, cache and history live in memory and go with the controller, so the
// next shopper's form starts from nothing; the user data folder keeps only the environment's own
// files. A runtime that cannot make such a controller fails the form rather than open one that
// keeps the shopper's data. Only a runtime without the interface at all (older than any we accept)
// gets the plain controller.
HRESULT QvShopperFormWindow::CreatePrivateController(
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* aHandler) {
  QvComPtr<ICoreWebView2Environment10> withOptions;
  const HRESULT asked =
      fEnvironment->QueryInterface(ICoreWebView2Environment10::kIID, reinterpret_cast<void**>(withOptions.Out()));
  if (FAILED(asked) || !withOptions) return fEnvironment->CreateCoreWebView2Controller(fWindow, aHandler);
  QvComPtr<ICoreWebView2ControllerOptions> options;
  HRESULT result = withOptions->CreateCoreWebView2ControllerOptions(options.Out());
  if (SUCCEEDED(result) && !options) result = E_POINTER;
  if (SUCCEEDED(result)) result = options->put_IsInPrivateModeEnabled(TRUE);
  if (FAILED(result)) return result;
  return withOptions->CreateCoreWebView2ControllerWithOptions(fWindow, options.Get(), aHandler);
}

HRESULT QvShopperFormWindow::ControllerCreated(HRESULT aResult, ICoreWebView2Controller* aController) {
  if (fEnded) {
    if (aController) aController->Close();
    return S_OK;
  }
  if (FAILED(aResult) || !aController) {
    CreationFailed(FAILED(aResult) ? aResult : E_POINTER);
    return S_OK;
  }
  fController = QvComPtr<ICoreWebView2Controller>::Share(aController);
  HRESULT result = fController->get_CoreWebView2(fBrowser.Out());
  if (SUCCEEDED(result) && !fBrowser) result = E_POINTER;
  if (SUCCEEDED(result)) result = AttachBrowserEvents();
  if (FAILED(result)) {
    CreationFailed(result);
    return S_OK;
  }
  ResizeBrowser();
  fController->put_IsVisible(TRUE);
  // Hidden, pre-started: the page is opened when its address comes (ShowPage).
  if (!fShown) return S_OK;
  const HRESULT navigated = fBrowser->Navigate(fURLTONavigate.c_str());
  if (FAILED(navigated)) QvWriteStdErr(L"Page not loaded: " + fURLTONavigate + L": " + QvHexCode(navigated));
  return S_OK;
}

HRESULT QvShopperFormWindow::AttachBrowserEvents() {
  EventRegistrationToken token{};
  QvComPtr<NavigationStartingHandler> starting(new NavigationStartingHandler(
      [this, alive = fAlive](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* aArgs) {
        return *alive ? NavigationStarting(aArgs) : S_OK;
      }));
  HRESULT result = fBrowser->add_NavigationStarting(starting.Get(), &token);
  if (FAILED(result)) return result;
  QvComPtr<NavigationCompletedHandler> completed(new NavigationCompletedHandler(
      [this, alive = fAlive](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* aArgs) {
        return *alive ? NavigationCompleted(aArgs) : S_OK;
      }));
  result = fBrowser->add_NavigationCompleted(completed.Get(), &token);
  if (FAILED(result)) return result;
  QvComPtr<ProcessFailedHandler> failed(new ProcessFailedHandler(
      [this, alive = fAlive](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* aArgs) {
        return *alive ? ProcessFailed(aArgs) : S_OK;
      }));
  result = fBrowser->add_ProcessFailed(failed.Get(), &token);
  if (FAILED(result)) return result;
  // The page closing its own window is an abort, as the close button is.
  QvComPtr<WindowCloseRequestedHandler> closing(
      new WindowCloseRequestedHandler([this, alive = fAlive](ICoreWebView2*, IUnknown*) {
        if (*alive) End(kShopperFormExitAbort);
        return S_OK;
      }));
  return fBrowser->add_WindowCloseRequested(closing.Get(), &token);
}

HRESULT QvShopperFormWindow::NavigationStarting(ICoreWebView2NavigationStartingEventArgs* aArgs) {
  LPWSTR raw = nullptr;
  if (!aArgs || FAILED(aArgs->get_Uri(&raw))) return S_OK;
  const std::wstring uri = TakeString(raw);
  if (fTracing) QvWriteStdErr(L"navigation: " + uri);
  // The whole address, letter case included; the navigation itself goes on.
  if (!fEnded && uri == fRedirectURL) End(kShopperFormExitOK);
  return S_OK;
}

HRESULT QvShopperFormWindow::NavigationCompleted(ICoreWebView2NavigationCompletedEventArgs* aArgs) {
  if (fEnded || !aArgs || !fBrowser) return S_OK;
  LPWSTR raw = nullptr;
  const std::wstring source = SUCCEEDED(fBrowser->get_Source(&raw)) ? TakeString(raw) : std::wstring();
  BOOL success = FALSE;
  aArgs->get_IsSuccess(&success);
  if (success && fFirstLoadPending) {
    fFirstLoadPending = false;
    QvTraceStep(L"page loaded: " + source);
  }
  if (success) {
    // A page reached without a navigation of its own (restored from history): the same rule.
    if (source == fRedirectURL) End(kShopperFormExitOK);
    return S_OK;
  }
  // A page that cannot be loaded is not left blank without a word: the browser shows its error
  // page, the window stays open for the person to close, and the reason goes to the log.
  int status = 0;
  aArgs->get_WebErrorStatus(&status);
  QvWriteStdErr(L"Page not loaded: " + source + L": web error status " + std::to_wstring(status));
  return S_OK;
}

HRESULT QvShopperFormWindow::ProcessFailed(ICoreWebView2ProcessFailedEventArgs* aArgs) {
  int kind = -1;
  if (aArgs) aArgs->get_ProcessFailedKind(&kind);
  QvWriteStdErr(L"browser process failed (kind " + std::to_wstring(kind) + L")");
  // Without its browser process the form cannot go on: the failure is shown as a start failure
  // is, and closing the window then is the abort. Page processes are restarted by the runtime.
  // Still hidden (pre-started), the browser never came up for the page: a failed start, shown
  // with the window.
  if (kind != kWebView2BrowserProcessExited || fEnded) return S_OK;
  if (fShown) {
    ShowWebViewError(E_FAIL);
  } else if (!fCreationFailed) {
    fCreationFailed = true;
    fCreationCode = E_FAIL;
  }
  return S_OK;
}

void QvShopperFormWindow::CreationFailed(HRESULT aCode) {
  if (fCreationFailed) return;
  fCreationFailed = true;
  fCreationCode = aCode;
  QvWriteStdErr(kInitErrorText + QvHexCode(aCode));
  ShowWebViewError(aCode);  // now, or when the window is shown
}

// "Error initializing WebView: $" and the code, in a modal box centred on the screen.
void QvShopperFormWindow::ShowWebViewError(HRESULT aCode) {
  if (!fWindow || !fShown) return;
  const std::wstring text = kInitErrorText + QvHexCode(aCode);
  MessageBoxW(fWindow, text.c_str(), kCaption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void QvShopperFormWindow::ResizeBrowser() {
  if (!fController || !fWindow) return;
  RECT client{};
  GetClientRect(fWindow, &client);
  InflateRect(&client, -kMargin, -kMargin);
  if (client.right < client.left) client.right = client.left;
  if (client.bottom < client.top) client.bottom = client.top;
  fController->put_Bounds(client);
}

void QvShopperFormWindow::End(int aResult) {
  if (fEnded) return;
  fEnded = true;
  fResult = aResult;
  PostQuitMessage(0);
}

void QvShopperFormWindow::ReleaseBrowser() {
  if (fController) fController->Close();
  fBrowser.Reset();
  fController.Reset();
  fEnvironment.Reset();
}
