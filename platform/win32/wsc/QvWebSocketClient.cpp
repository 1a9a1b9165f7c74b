// The WebSocket client on WinHTTP in asynchronous mode, with the same threads and events as on
// Linux: an I/O loop of ours runs the connection (WinHTTP completes operations on its own threads
// and they are posted to the loop), and the event thread raises the events in order.
//
// TLS is Windows' own: the server's certificate must verify through the Windows certificate store
// for the host name asked for, TLS 1.2 at least, with the system's proxy settings.
// SetTrustedCertificateFile has no effect here: Windows keeps trust in its store, so an extra
// certificate (a test server's) is added to the user's Root store instead.
#include "platform/wsc/QvWebSocketClient.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include "platform/win32/QvWinHttp.h"
#include "platform/win32/wsc/QvWscIoLoop.h"
#include "platform/win32/wsc/QvWscSession.h"
#include "platform/win32/wsc/QvWscTeardown.h"
#include "platform/wsc/QvWscEventPump.h"
#include "platform/wsc/QvWscUrl.h"

namespace {
// How long an unqueued WriteText waits for its text to go out.
constexpr std::chrono::seconds kUnqueuedWriteTimeout{10};
// How long the destructor waits for the connection to be dropped and WinHTTP to let go of it.
constexpr std::chrono::seconds kTeardownTimeout{5};
// How long an unload waits for WinHTTP's callbacks into us that have already begun.
constexpr std::chrono::seconds kCallbackDrainTimeout{1};

struct ClientConfig {
  std::string fURL;
  bool fCleanDisconnect = false;
  bool fQueueText = false;
  QvWscWatchdog fWatchdog;
  std::size_t fReadMessageMax = 16u * 1024u * 1024u;
};
}  // namespace

bool QvWscInitTls() { return true; }  // Windows' TLS needs no set-up of ours

// The trusted certificates live in the Windows store, which WinHTTP reads itself: nothing to load
// ahead of the first connect, and nothing to wait for.
void QvWscPrepareTls() {}
void QvWscFinishTlsPreparation() {}

class QvWebSocketClient::Impl final : public QvWscSessionOwner {
public:
  Impl()
      : fLoop(std::make_unique<QvWscIoLoop>()), fPoster(std::make_shared<QvWscPoster>(fLoop.get())),
        fTracker(std::make_shared<QvWscHandleTracker>()), fPump(QvWscEventPump::Create()) {
    // Here the client keeps its event thread for its whole life, as it keeps its I/O loop.
    fPump->Hold();
  }

  ~Impl() override {
    if (QvLoaderLockHeld()) {
      TeardownUnderLoaderLock();
      return;
    }
    // Drop the connection on the loop without a close handshake and without events, then wait
    // (bounded) until WinHTTP has closed every handle: after that it never calls into us again.
    auto dropped = std::make_shared<std::promise<void>>();
    std::future<void> done = dropped->get_future();
    fPoster->Post([this, dropped] {
      if (fSession) fSession->Abort();
      fSession.reset();
      dropped->set_value();
    });
    done.wait_for(kTeardownTimeout);
    fPoster->Detach();
    fLoop.reset();
    fTracker->WaitAllClosed(std::chrono::duration_cast<std::chrono::milliseconds>(kTeardownTimeout));
    if (fWinHttp != nullptr) {
      WinHttpSetStatusCallback(fWinHttp, nullptr, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
      WinHttpCloseHandle(fWinHttp);
    }
    fPump->Stop();
  }

  // Unloading or exiting: our threads finish their work and are let go, and WinHTTP is told to
  // call back no more; the connection itself is left to the process's end (closing it here may
  // wait for WinHTTP's threads, which cannot run now).
  void TeardownUnderLoaderLock() {
    fPoster->Detach();
    fLoop.reset();
    if (fSession) fSession->Forsake();
    if (fWinHttp != nullptr) WinHttpSetStatusCallback(fWinHttp, nullptr, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
    // A callback WinHTTP had already begun runs our code on its thread: let it return first.
    QvWscCallbacksFinished(kCallbackDrainTimeout);
    fPump->Stop();
  }

  // ---- caller side (any thread) ----
  mutable std::mutex fConfigLock;
  ClientConfig fConfig;  // guarded by fConfigLock
  std::atomic<bool> fActive{false};
  std::atomic<bool> fConnected{false};

  ClientConfig Config() const {
    std::lock_guard<std::mutex> lock(fConfigLock);
    return fConfig;
  }

  void SetActive(bool aValue) {
    fActive.store(aValue);
    if (aValue) {
      fPoster->Post([this, cfg = Config()] { DoActivate(cfg); });
    } else {
      fPoster->Post([this] { DoDeactivate(); });
    }
  }

  void WriteText(std::string aText) {
    if (Config().fQueueText) {
      fPoster->Post([this, text = std::move(aText)]() mutable { DoWrite(QvWscOutgoing{std::move(text), nullptr}); });
      return;
    }
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> sent = done->get_future();
    fPoster->Post([this, m = QvWscOutgoing{std::move(aText), done}]() mutable { DoWrite(std::move(m)); });
    sent.wait_for(kUnqueuedWriteTimeout);
  }

  QvWscEventPump& Pump() { return *fPump; }

private:
  enum class State { Idle, Connecting, Open, Closing };

  // ---- I/O loop only ----
  void DoActivate(const ClientConfig& aConfig) {
    fWantActive = true;
    fActiveConfig = aConfig;
    fAttempts = 0;
    if (fState == State::Idle) {
      CancelWatchdog();
      StartConnect();
    }
    // Connecting or open: nothing to do. Closing: reconnects when the close has finished.
  }

  void DoDeactivate() {
    fWantActive = false;
    CancelWatchdog();
    if (fState == State::Connecting) {
      // Never connected, so there is nothing to report.
      fSession->Abort();
      fSession.reset();
      fState = State::Idle;
    } else if (fState == State::Open) {
      fState = State::Closing;
      fSession->Close(Config().fCleanDisconnect);
    }
  }

  void DoWrite(QvWscOutgoing aMessage) {
    if (fState == State::Open && fSession) {
      fSession->Send(std::move(aMessage));
      return;
    }
    std::size_t bytes = aMessage.fText.size();
    if (aMessage.fDone) aMessage.fDone->set_value(false);
    fPump->Post(QvWscEventKind::wek_Error,
                "Not connected: text message of " + std::to_string(bytes) + " bytes discarded");
  }

  bool EnsureWinHttp(std::string& aWhy) {
    if (fWinHttp != nullptr) return true;
    HINTERNET session = QvWinHttpOpenSession(true, aWhy);
    if (session == nullptr) return false;
    // The WebSocket close completion is not among "all completions".
    const DWORD flags = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                        WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_STATUS_CLOSE_COMPLETE;
    if (WinHttpSetStatusCallback(session, QvWscWinHttpCallback, flags, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      aWhy = "Cannot set up the WebSocket connection: " + QvWinHttpErrorText(GetLastError());
      WinHttpCloseHandle(session);
      return false;
    }
    fWinHttp = session;
    return true;
  }

  void StartConnect() {
    QvWscSessionOptions options;
    std::string why;
    if (!ParseWscUrl(fActiveConfig.fURL, options.fUrl, why)) return ConnectFailed(why);
    options.fReadMessageMax = fActiveConfig.fReadMessageMax;
    if (!EnsureWinHttp(why)) return ConnectFailed(why);
    fSession = QvWscMakeSession(*fLoop, fPoster, fTracker, *this, options);
    fState = State::Connecting;
    fSession->Start(fWinHttp);
  }

  void ConnectFailed(const std::string& aCause) {
    fState = State::Idle;
    fPump->Post(QvWscEventKind::wek_Exception, aCause);
    if (fWantActive) ScheduleWatchdog();
  }

  void CancelWatchdog() {
    if (fWatchdogTimer != 0) fLoop->Cancel(fWatchdogTimer);
    fWatchdogTimer = 0;
  }

  void ScheduleWatchdog() {
    const QvWscWatchdog& w = fActiveConfig.fWatchdog;
    if (!w.fEnabled) return;
    if (w.fMaxAttempts > 0 && fAttempts >= w.fMaxAttempts) {
      fPump->Post(QvWscEventKind::wek_Error,
                  "Watchdog stopped after " + std::to_string(fAttempts) + " reconnect attempts");
      return;
    }
    ++fAttempts;
    CancelWatchdog();
    fWatchdogTimer = fLoop->RunAfter(std::chrono::seconds(std::max(1, w.fIntervalSeconds)), [this] {
      fWatchdogTimer = 0;
      if (!fWantActive || fState != State::Idle) return;
      StartConnect();
    });
  }

  void SessionOpened(QvWscSession* aSession) override {
    if (aSession != fSession.get()) return;
    fState = State::Open;
    fAttempts = 0;
    fConnected.store(true);
    fPump->Post(QvWscEventKind::wek_Connect);
  }

  void SessionConnectFailed(QvWscSession* aSession, const std::string& aCause) override {
    if (aSession != fSession.get()) return;
    fSession.reset();
    ConnectFailed(aCause);
  }

  void SessionMessage(QvWscSession* aSession, std::string aText) override {
    if (aSession != fSession.get()) return;
    fPump->Post(QvWscEventKind::wek_Message, std::move(aText));
  }

  void SessionError(QvWscSession* aSession, const std::string& aText) override {
    if (aSession != fSession.get()) return;
    fPump->Post(QvWscEventKind::wek_Error, aText);
  }

  void SessionEnded(QvWscSession* aSession, const std::string& aCause) override {
    if (aSession != fSession.get()) return;
    fSession.reset();
    bool wasClosing = fState == State::Closing;
    fState = State::Idle;
    fConnected.store(false);
    if (!aCause.empty()) fPump->Post(QvWscEventKind::wek_Error, aCause);
    fPump->Post(QvWscEventKind::wek_Disconnect);
    if (!fWantActive) return;
    if (wasClosing) {
      StartConnect();  // switched on again while closing
    } else {
      ScheduleWatchdog();
    }
  }

  std::unique_ptr<QvWscIoLoop> fLoop;
  std::shared_ptr<QvWscPoster> fPoster;
  std::shared_ptr<QvWscHandleTracker> fTracker;
  std::shared_ptr<QvWscEventPump> fPump;
  HINTERNET fWinHttp = nullptr;  // created on the loop at the first connect

  State fState = State::Idle;
  bool fWantActive = false;
  ClientConfig fActiveConfig;
  int fAttempts = 0;
  QvWscIoLoop::TimerId fWatchdogTimer = 0;
  std::shared_ptr<QvWscSession> fSession;
};

QvWebSocketClient::QvWebSocketClient() : fImpl(std::make_unique<Impl>()) {}
QvWebSocketClient::~QvWebSocketClient() = default;

void QvWebSocketClient::SetURL(const std::string& aURL) {
  std::lock_guard<std::mutex> lock(fImpl->fConfigLock);
  fImpl->fConfig.fURL = aURL;
}

std::string QvWebSocketClient::GetURL() const { return fImpl->Config().fURL; }

void QvWebSocketClient::SetCleanDisconnect(bool aValue) {
  std::lock_guard<std::mutex> lock(fImpl->fConfigLock);
  fImpl->fConfig.fCleanDisconnect = aValue;
}

void QvWebSocketClient::SetQueueTextMessages(bool aValue) {
  std::lock_guard<std::mutex> lock(fImpl->fConfigLock);
  fImpl->fConfig.fQueueText = aValue;
}

void QvWebSocketClient::SetWatchdog(const QvWscWatchdog& aWatchdog) {
  std::lock_guard<std::mutex> lock(fImpl->fConfigLock);
  fImpl->fConfig.fWatchdog = aWatchdog;
}

QvWscWatchdog QvWebSocketClient::GetWatchdog() const { return fImpl->Config().fWatchdog; }

// Trust lives in the Windows certificate store (see the top of this file).
void QvWebSocketClient::SetTrustedCertificateFile(const std::string&) {}

void QvWebSocketClient::SetReadMessageMax(std::size_t aBytes) {
  std::lock_guard<std::mutex> lock(fImpl->fConfigLock);
  fImpl->fConfig.fReadMessageMax = aBytes;
}

void QvWebSocketClient::SetOnConnect(NotifyEvent aHandler) {
  std::unique_lock<std::mutex> lock;
  fImpl->Pump().HandlersForUpdate(lock).fOnConnect = std::move(aHandler);
}

void QvWebSocketClient::SetOnDisconnect(NotifyEvent aHandler) {
  std::unique_lock<std::mutex> lock;
  fImpl->Pump().HandlersForUpdate(lock).fOnDisconnect = std::move(aHandler);
}

void QvWebSocketClient::SetOnMessage(TextEvent aHandler) {
  std::unique_lock<std::mutex> lock;
  fImpl->Pump().HandlersForUpdate(lock).fOnMessage = std::move(aHandler);
}

void QvWebSocketClient::SetOnError(TextEvent aHandler) {
  std::unique_lock<std::mutex> lock;
  fImpl->Pump().HandlersForUpdate(lock).fOnError = std::move(aHandler);
}

void QvWebSocketClient::SetOnException(ExceptionEvent aHandler) {
  std::unique_lock<std::mutex> lock;
  fImpl->Pump().HandlersForUpdate(lock).fOnException = std::move(aHandler);
}

void QvWebSocketClient::SetActive(bool aValue) { fImpl->SetActive(aValue); }
bool QvWebSocketClient::GetActive() const { return fImpl->fActive.load(); }
bool QvWebSocketClient::IsConnected() const { return fImpl->fConnected.load(); }
void QvWebSocketClient::WriteText(std::string aText) { fImpl->WriteText(std::move(aText)); }
void QvWebSocketClient::StopEvents() { fImpl->Pump().Stop(); }
