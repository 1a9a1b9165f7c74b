// The browser runtime stand-in. Everything happens on the form's thread, one step per timer tick
// of its message loop, as the runtime's events do. What it is asked is listed on standard error
// ("runtime stand-in: …"). After Navigate it plays QV_STANDIN_RUNTIME_SCRIPT, tokens separated by
// blanks:
//   <address>  a navigation: NavigationStarting with the address, then NavigationCompleted (success)
//   fail       NavigationCompleted with a failure (web error status 6, the server unreachable)
//   crash      ProcessFailed: the browser process ended
//   close      WindowCloseRequested: the page closed its window
// A controller's creation is listed with how the form asked for it: `controller for the window
// "<caption>"; InPrivate <0|1>; profile <name or (default)>` with controller options, `...; no
// options` through the plain call.
#include "tools/shopperform-win32/standin/QvWebView2RuntimeStandIn.h"

#include <cstring>
#include <cwchar>
#include <deque>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/shopperform-win32/QvStdErr.h"

namespace {

// Interval between queued steps; each tick runs exactly one step, so a script of n steps takes
// about n × 50 ms from the first tick.
constexpr UINT kStepMs = 50;
// Reported by get_WebErrorStatus for a scripted fail; a played address completes with 0.
constexpr int kServerUnreachable = 6;

// Pending steps, oldest first, and the thread timer that drains them; every view, controller and
// environment here shares them, so all steps run in one order on the thread that set the timer.
// sTimer is 0 exactly when no timer is set.
std::deque<std::function<void()>> sSteps;
UINT_PTR sTimer = 0;

void Say(const std::wstring& aText) { QvWriteStdErr(L"runtime stand-in: " + aText); }

// Procedure of a window-less timer, called when the thread's message loop dispatches WM_TIMER;
// without the form's loop running, no step ever happens.
void CALLBACK Tick(HWND, UINT, UINT_PTR aTimer, DWORD) {
  // The timer stops only on a tick that finds the queue empty, one interval after the last step;
  // clearing sTimer lets the next Later set a new one.
  if (sSteps.empty()) {
    KillTimer(nullptr, aTimer);
    sTimer = 0;
    return;
  }
  // The step leaves the queue before it runs, so a step that calls Later (a handler that navigates
  // again, say) appends behind the remaining steps instead of disturbing the front.
  std::function<void()> step = std::move(sSteps.front());
  sSteps.pop_front();
  step();
}

// Queues a step and starts the timer when none is set; if SetTimer fails, sTimer stays 0 and the
// next call tries again.
void Later(std::function<void()> aStep) {
  sSteps.push_back(std::move(aStep));
  if (!sTimer) sTimer = SetTimer(nullptr, 0, kStepMs, &Tick);
}

// Hands a string out the COM way: a CoTaskMemAlloc copy including its terminator, for the caller
// to free with CoTaskMemFree. For L"abc" with 2-byte wchar_t that is (3 + 1) × 2 = 8 bytes. A null
// out-pointer gives E_POINTER; on allocation failure *aOut is left null.
HRESULT CopyOut(const std::wstring& aText, LPWSTR* aOut) {
  if (!aOut) return E_POINTER;
  const size_t bytes = (aText.size() + 1) * sizeof(wchar_t);
  *aOut = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*aOut) return E_OUTOFMEMORY;
  std::memcpy(*aOut, aText.c_str(), bytes);
  return S_OK;
}

template <class I>
class Object : public I {
public:
  virtual ~Object() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID aIID, void** aObject) override {
    if (!aObject) return E_POINTER;
    // A successful query hands out an added reference; a failed one clears the out-pointer.
    if (IsEqualIID(aIID, IID_IUnknown) || IsEqualIID(aIID, I::kIID)) {
      *aObject = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *aObject = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++fRefs); }
  // The decremented count is kept in a local because the member cannot be read once delete this
  // has run.
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = --fRefs;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

private:
  LONG fRefs = 1;
};

// Arguments of NavigationStarting for one address. put_Cancel stores nothing: a true value only
// lists the address, and get_Cancel reads FALSE either way.
class StartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
public:
  explicit StartingArgs(std::wstring aUri) : fUri(std::move(aUri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* aUri) override { return CopyOut(fUri, aUri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* aValue) override { return Set(aValue, FALSE); }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* aValue) override { return Set(aValue, FALSE); }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(QvWebView2Unused*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* aValue) override { return Set(aValue, FALSE); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL aCancel) override {
    if (aCancel) Say(L"navigation cancelled: " + fUri);
    return S_OK;
  }
  // Both argument kinds report navigation id 1 for every navigation.
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* aId) override {
    if (!aId) return E_POINTER;
    *aId = 1;
    return S_OK;
  }

private:
  // Shared by the BOOL getters: checks the out-pointer, then stores the fixed answer.
  static HRESULT Set(BOOL* aOut, BOOL aValue) {
    if (!aOut) return E_POINTER;
    *aOut = aValue;
    return S_OK;
  }
  std::wstring fUri;
};

// A played address completes with (true, 0), a scripted fail with (false, kServerUnreachable).
class CompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
public:
  CompletedArgs(bool aSuccess, int aStatus) : fSuccess(aSuccess), fStatus(aStatus) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* aValue) override {
    if (!aValue) return E_POINTER;
    *aValue = fSuccess ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* aStatus) override {
    if (!aStatus) return E_POINTER;
    *aStatus = fStatus;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* aId) override {
    if (!aId) return E_POINTER;
    *aId = 1;
    return S_OK;
  }

private:
  bool fSuccess;
  int fStatus;
};

// Every crash reports the same kind, kWebView2BrowserProcessExited.
class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
public:
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* aKind) override {
    if (!aKind) return E_POINTER;
    *aKind = kWebView2BrowserProcessExited;
    return S_OK;
  }
};

// Keeps one handler of each event, as the form registers one.
template <class H>
class Event {
public:
  // Destroying the event releases any handler it still holds.
  ~Event() { Reset(); }
  // Registering replaces and releases the handler held before, so a second registration is not an
  // addition; the token is always 1. A null handler or token gives E_POINTER and leaves the
  // current handler in place.
  HRESULT Add(H* aHandler, EventRegistrationToken* aToken) {
    if (!aHandler || !aToken) return E_POINTER;
    Reset();
    fHandler = aHandler;
    fHandler->AddRef();
    aToken->value = 1;
    return S_OK;
  }
  void Reset() {
    // exchange nulls the field before Release runs, so the event is already empty while the
    // handler is being released.
    if (fHandler) std::exchange(fHandler, nullptr)->Release();
  }
  H* Get() const { return fHandler; }

private:
  H* fHandler = nullptr;
};

// Only Navigate, get_Source and the add_ calls of the four played events do anything; their
// remove_ calls succeed without dropping the handler, which goes only through Detach or
// destruction. Every other method returns E_NOTIMPL.
class WebView final : public Object<ICoreWebView2> {
public:
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings**) override { return E_NOTIMPL; }
  // The address of the last navigation whose starting step has run; an empty string before any.
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* aUri) override { return CopyOut(fSource, aUri); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR aUri) override {
    // A null address is refused before anything is listed or queued.
    if (!aUri) return E_INVALIDARG;
    Say(L"navigate " + std::wstring(aUri));
    PlayNavigation(aUri);
    std::wistringstream script(QvEnvironmentValue(L"QV_STANDIN_RUNTIME_SCRIPT"));
    std::wstring token;
    while (script >> token) PlayToken(token);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* aHandler,
                                                   EventRegistrationToken* aToken) override {
    return fStarting.Add(aHandler, aToken);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(QvWebView2Unused, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(QvWebView2Unused, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(QvWebView2Unused, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* aHandler,
                                                    EventRegistrationToken* aToken) override {
    return fCompleted.Add(aHandler, aToken);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(QvWebView2Unused, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(QvWebView2Unused, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(QvWebView2Unused, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(QvWebView2Unused, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* aHandler,
                                              EventRegistrationToken* aToken) override {
    return fFailed.Add(aHandler, aToken);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR, QvWebView2Unused) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR, QvWebView2Unused) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CapturePreview(int, IStream*, QvWebView2Unused) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reload() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(QvWebView2Unused, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, QvWebView2Unused) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, QvWebView2Unused*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(QvWebView2Unused, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(QvWebView2Unused, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(QvWebView2Unused, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(QvWebView2Unused, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR, int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR, int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* aHandler,
                                                     EventRegistrationToken* aToken) override {
    return fClose.Add(aHandler, aToken);
  }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override { return S_OK; }

  // The controller closing drops the form's handlers, as the runtime does.
  void Detach() {
    // Steps queued before the close still run, but find no handler and so only update the source
    // and give back their references.
    fStarting.Reset();
    fCompleted.Reset();
    fFailed.Reset();
    fClose.Reset();
  }

private:
  // Queues the two steps of one navigation. The AddRef here is released by the completed step, so
  // the view outlives its controller until both have run. The source changes after the starting
  // handler returns, so get_Source inside that handler still gives the previous address.
  void PlayNavigation(const std::wstring& aUri) {
    AddRef();
    Later([this, aUri] {
      if (auto* handler = fStarting.Get()) {
        // Each args object starts at count 1 and is released after Invoke; a handler that keeps it
        // must AddRef it.
        auto* args = new StartingArgs(aUri);
        handler->Invoke(this, args);
        args->Release();
      }
      fSource = aUri;
    });
    Later([this] {
      if (auto* handler = fCompleted.Get()) {
        auto* args = new CompletedArgs(true, 0);
        handler->Invoke(this, args);
        args->Release();
      }
      Release();
    });
  }

  // Each token takes a reference that its step gives back. Any other token is an address: its
  // reference is returned at once and PlayNavigation takes its own, keeping the count even. Tokens
  // match exactly, so "Fail" is navigated to as an address.
  void PlayToken(const std::wstring& aToken) {
    AddRef();
    if (aToken == L"fail") {
      Later([this] {
        if (auto* handler = fCompleted.Get()) {
          auto* args = new CompletedArgs(false, kServerUnreachable);
          handler->Invoke(this, args);
          args->Release();
        }
        Release();
      });
    } else if (aToken == L"crash") {
      Later([this] {
        if (auto* handler = fFailed.Get()) {
          auto* args = new ProcessFailedArgs();
          handler->Invoke(this, args);
          args->Release();
        }
        Release();
      });
    } else if (aToken == L"close") {
      Later([this] {
        // WindowCloseRequested carries no arguments object; the handler gets null.
        if (auto* handler = fClose.Get()) handler->Invoke(this, nullptr);
        Release();
      });
    } else {
      Release();
      PlayNavigation(aToken);
    }
  }

  // One handler per played event, each held with a reference of its own.
  Event<ICoreWebView2NavigationStartingEventHandler> fStarting;
  Event<ICoreWebView2NavigationCompletedEventHandler> fCompleted;
  Event<ICoreWebView2ProcessFailedEventHandler> fFailed;
  Event<ICoreWebView2WindowCloseRequestedEventHandler> fClose;
  // Empty until the first starting step runs.
  std::wstring fSource;
};

// The controller owns its one view, holding the reference new gave it until its own destruction;
// Close only detaches the view's handlers, so the view object lives on after it.
class Controller final : public Object<ICoreWebView2Controller> {
public:
  Controller() : fView(new WebView()) {}
  ~Controller() override { fView->Release(); }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) override { return E_NOTIMPL; }
  // put_IsVisible and put_Bounds only list the value asked for; nothing is shown or sized.
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL aVisible) override {
    Say(L"visible " + std::to_wstring(aVisible));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT aBounds) override {
    Say(L"bounds " + std::to_wstring(aBounds.left) + L"," + std::to_wstring(aBounds.top) + L"," +
        std::to_wstring(aBounds.right) + L"," + std::to_wstring(aBounds.bottom));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(QvWebView2Unused, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveFocus(int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(QvWebView2Unused, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_GotFocus(QvWebView2Unused, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(QvWebView2Unused, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(QvWebView2Unused, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return E_NOTIMPL; }
  // Each call lists the close again and resets events that may already be empty.
  HRESULT STDMETHODCALLTYPE Close() override {
    Say(L"controller closed");
    fView->Detach();
    return S_OK;
  }
  // Each call gives the caller its own reference to the same view.
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** aView) override {
    if (!aView) return E_POINTER;
    fView->AddRef();
    *aView = fView;
    return S_OK;
  }

private:
  WebView* fView;
};

// What the form asks for when it creates its controller: read back through the interface, as the
// runtime would. A new one has InPrivate off and the default profile (an empty name).
class ControllerOptions final : public Object<ICoreWebView2ControllerOptions> {
public:
  HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR* aValue) override { return CopyOut(fProfile, aValue); }
  HRESULT STDMETHODCALLTYPE put_ProfileName(LPCWSTR aValue) override {
    // A null name is kept as empty, which CreateCoreWebView2ControllerWithOptions lists as
    // (default).
    fProfile = aValue ? aValue : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* aValue) override {
    if (!aValue) return E_POINTER;
    *aValue = fInPrivate;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL aValue) override {
    // The BOOL is kept as given, so the controller line prints its number, 1 for TRUE.
    fInPrivate = aValue;
    return S_OK;
  }

private:
  std::wstring fProfile;
  BOOL fInPrivate = FALSE;
};

// Settings: QV_STANDIN_RUNTIME_ENVIRONMENT10 "absent" plays a runtime without controller options;
// QV_STANDIN_RUNTIME_OPTIONS_RESULT (hexadecimal) fails CreateCoreWebView2ControllerOptions.
class Environment final : public Object<ICoreWebView2Environment10> {
public:
  // Answers IUnknown, ICoreWebView2Environment and, unless QV_STANDIN_RUNTIME_ENVIRONMENT10 is
  // "absent", ICoreWebView2Environment10; every other IID, Environment2 to Environment9 included,
  // gets E_NOINTERFACE. The variable is read at each query, and one pointer serves each answered
  // interface because Environment10 extends Environment.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID aIID, void** aObject) override {
    if (!aObject) return E_POINTER;
    const bool withOptions = QvEnvironmentValue(L"QV_STANDIN_RUNTIME_ENVIRONMENT10") != L"absent";
    if (IsEqualIID(aIID, IID_IUnknown) || IsEqualIID(aIID, ICoreWebView2Environment::kIID) ||
        (withOptions && IsEqualIID(aIID, ICoreWebView2Environment10::kIID))) {
      *aObject = static_cast<ICoreWebView2Environment10*>(this);
      AddRef();
      return S_OK;
    }
    *aObject = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND aParent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* aHandler) override {
    // The plain call lists "no options" in place of the options.
    return CreateController(aParent, L"no options", aHandler);
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR, QvWebView2Unused*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* aVersion) override {
    return CopyOut(L"117.0.2045.28", aVersion);
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(QvWebView2Unused, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR, LPCWSTR, IStream*, LPCWSTR, QvWebView2Unused*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(HWND, QvWebView2Unused) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2PointerInfo(QvWebView2Unused*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAutomationProviderForWindow(HWND, IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(QvWebView2Unused, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreatePrintSettings(QvWebView2Unused*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_UserDataFolder(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ProcessInfosChanged(QvWebView2Unused, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessInfosChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetProcessInfos(QvWebView2Unused*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateContextMenuItem(LPCWSTR, IStream*, int, QvWebView2Unused*) override {
    return E_NOTIMPL;
  }
  // The out-pointer is cleared first, so a failure leaves it null.
  // QV_STANDIN_RUNTIME_OPTIONS_RESULT is read as hexadecimal and returned as the code: 80004005
  // becomes 0x80004005. A new options object comes with the one reference the caller owns.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** aOptions) override {
    if (!aOptions) return E_POINTER;
    *aOptions = nullptr;
    const std::wstring failure = QvEnvironmentValue(L"QV_STANDIN_RUNTIME_OPTIONS_RESULT");
    if (!failure.empty()) return static_cast<HRESULT>(std::wcstoul(failure.c_str(), nullptr, 16));
    *aOptions = new ControllerOptions();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND aParent, ICoreWebView2ControllerOptions* aOptions,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* aHandler) override {
    // Either getter failing refuses the creation with E_INVALIDARG; the profile string is freed
    // once copied. With InPrivate set and no profile the listed line ends "InPrivate 1; profile
    // (default)".
    if (!aOptions) return E_INVALIDARG;
    BOOL inPrivate = FALSE;
    LPWSTR profile = nullptr;
    if (FAILED(aOptions->get_IsInPrivateModeEnabled(&inPrivate)) || FAILED(aOptions->get_ProfileName(&profile)))
      return E_INVALIDARG;
    const std::wstring name = profile ? profile : L"";
    CoTaskMemFree(profile);
    return CreateController(aParent,
                            L"InPrivate " + std::to_wstring(inPrivate) + L"; profile " +
                                (name.empty() ? std::wstring(L"(default)") : name),
                            aHandler);
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionControllerWithOptions(HWND, ICoreWebView2ControllerOptions*,
                                                                              QvWebView2Unused) override {
    return E_NOTIMPL;
  }

private:
  // Lists the controller's window and options, then hands the controller over from the loop.
  static HRESULT CreateController(HWND aParent, const std::wstring& aOptions,
                                  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* aHandler) {
    // A null handler is refused before anything is listed; the parent's caption, cut to 127
    // characters, names the window.
    if (!aHandler) return E_POINTER;
    wchar_t caption[128] = L"";
    GetWindowTextW(aParent, caption, 128);
    Say(L"controller for the window \"" + std::wstring(caption) + L"\"; " + aOptions);
    // The handler is held across the wait because its caller may release it once this returns;
    // S_OK comes back before any controller exists, and completion follows from the loop.
    aHandler->AddRef();
    Later([aHandler] {
      // The controller is made only when the step runs, at count 1; that reference is dropped
      // after Invoke, so it survives only if the handler kept one.
      auto* controller = new Controller();
      aHandler->Invoke(S_OK, controller);
      controller->Release();
      aHandler->Release();
    });
    return S_OK;
  }
};

}  // namespace

void QvStandInRuntimeCreate(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* aHandler) {
  aHandler->AddRef();
  Later([aHandler] {
    auto* environment = new Environment();
    // The environment goes out as its base interface and is released after Invoke, the same
    // ownership as the controller's.
    aHandler->Invoke(S_OK, static_cast<ICoreWebView2Environment*>(environment));
    environment->Release();
    aHandler->Release();
  });
}
