// The WebSocket client on WinHTTP in asynchronous mode, with the same threads and events as on
// Linux: an I/O loop of ours runs the connection (WinHTTP completes operations on its own threads
// and they are posted to the loop), and the event thread raises the events in order.
//
// TLS is Windows' own: the server's certificate must verify through the Windows certificate store
// for the host name asked for, TLS 1.2 at least, with the system's proxy settings.
// SetTrustedCertificateFile has no effect here: Windows keeps trust in its store, so an extra
// certificate (a test server's) is added to the user's Root store instead.
#include "platform/common/wsc/QvWscClientBase.h"

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <future>

#include "platform/win32/http/QvWinHttp.h"
#include "platform/win32/wsc/QvWinHttpWscSession.h"
#include "platform/win32/wsc/QvWscIoLoop.h"
#include "platform/win32/wsc/QvWscTeardown.h"

namespace {
// How long the destructor waits for the connection to be dropped and WinHTTP to let go of it.
constexpr std::chrono::seconds kTeardownTimeout{5};
// How long an unload waits for WinHTTP's callbacks into us that have already begun.
constexpr std::chrono::seconds kCallbackDrainTimeout{1};

class QvWinHttpWscClient final : public QvWscClientBase {
public:
  QvWinHttpWscClient()
      : fLoop(std::make_unique<QvWscIoLoop>()), fPoster(std::make_shared<QvWscPoster>(fLoop.get())),
        fTracker(std::make_shared<QvWscHandleTracker>()) {
    // Here the client keeps its event thread for its whole life, as it keeps its I/O loop.
    fPump->Hold();
  }

  ~QvWinHttpWscClient() override {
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

private:
  // Unloading or exiting: our threads finish their work and are let go, and WinHTTP is told to
  // call back no more; the connection itself is left to the process's end (closing it here may
  // wait for WinHTTP's threads, which cannot run now).
  void TeardownUnderLoaderLock() {
    fPoster->Detach();
    fLoop.reset();
    // Every session of this client is a WinHTTP one.
    if (fSession) static_cast<QvWinHttpWscSession&>(*fSession).Forsake();
    if (fWinHttp != nullptr) WinHttpSetStatusCallback(fWinHttp, nullptr, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
    // A callback WinHTTP had already begun runs our code on its thread: let it return first.
    QvWscCallbacksFinished(kCallbackDrainTimeout);
    fPump->Stop();
  }

  // The loop lives as long as the client, so nothing needs starting.
  void PostIo(std::function<void()> aWork, bool) override { fPoster->Post(std::move(aWork)); }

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

  std::shared_ptr<QvWscSession> MakeSession(const QvWscUrl& aUrl, const QvWscClientConfig& aConfig,
                                            std::string& aWhy) override {
    QvWinHttpWscSessionOptions options;
    options.fUrl = aUrl;
    options.fReadMessageMax = aConfig.fReadMessageMax;
    if (!EnsureWinHttp(aWhy)) return nullptr;
    options.fWinHttp = fWinHttp;
    return QvWinHttpMakeWscSession(*fLoop, fPoster, fTracker, *this, options);
  }

  void StartWatchdogTimer(std::chrono::seconds aDelay) override {
    CancelWatchdogTimer();
    fWatchdogTimer = fLoop->RunAfter(aDelay, [this] {
      fWatchdogTimer = 0;
      WatchdogFired();
    });
  }

  void CancelWatchdogTimer() override {
    if (fWatchdogTimer != 0) fLoop->Cancel(fWatchdogTimer);
    fWatchdogTimer = 0;
  }

  std::unique_ptr<QvWscIoLoop> fLoop;
  std::shared_ptr<QvWscPoster> fPoster;
  std::shared_ptr<QvWscHandleTracker> fTracker;
  HINTERNET fWinHttp = nullptr;  // created on the loop at the first connect
  QvWscIoLoop::TimerId fWatchdogTimer = 0;
};

}  // namespace

bool QvWscInitTls() { return true; }  // Windows' TLS needs no set-up of ours

// The trusted certificates live in the Windows store, which WinHTTP reads itself, and the system
// keeps TLS sessions across connections itself: nothing to load or open ahead of the first
// connect, and nothing to wait for.
void QvWscPrepareTls(const std::string&) {}
void QvWscFinishTlsPreparation() {}

std::unique_ptr<QvWscClientBase> QvWscMakePlatformClient() { return std::make_unique<QvWinHttpWscClient>(); }
