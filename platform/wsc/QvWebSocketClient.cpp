#include "platform/wsc/QvWebSocketClient.h"
#include "platform/QvFaultInjection.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/wsc/QvWscEventPump.h"
#include "platform/wsc/QvWscSession.h"
#include "platform/wsc/QvWscTls.h"
#include "platform/wsc/QvWscUrl.h"

namespace net = boost::asio;

namespace {
// How long an unqueued WriteText waits for its text to go out.
constexpr std::chrono::seconds kUnqueuedWriteTimeout{10};
// How long the threads of a client that has nothing left to do wait for more before they end: an
// operation that follows at once reuses them, an idle client has none after this.
constexpr std::chrono::milliseconds kIdleLinger{1000};

struct ClientConfig {
  std::string fURL;
  bool fCleanDisconnect = false;
  bool fQueueText = false;
  QvWscWatchdog fWatchdog;
  std::string fTrustFile;
  std::size_t fReadMessageMax = 16u * 1024u * 1024u;
};
// What one use of the client runs on: created with the I/O thread, destroyed by that thread as it
// ends (with the resolver's own thread, if a name was looked up).
struct IoPeriod {
  net::io_context fIo;  // first member: destroyed last, after everything that refers to it
  net::steady_timer fWatchdogTimer{fIo};
  std::uint64_t fPosted = 0;  // operations handed to fIo by callers; guarded by the client's fIoLock
  std::uint64_t fRan = 0;     // of those, started by the I/O thread; I/O thread only
};
}  // namespace

class QvWebSocketClient::Impl final : public QvWscSessionOwner {
public:
  Impl() : fPump(QvWscEventPump::Create()) {}

  ~Impl() override {
    // Pending operations are destroyed with the period, which closes their sockets: the
    // connection is dropped without a close handshake and without events.
    std::thread io;
    {
      std::lock_guard<std::mutex> lock(fIoLock);
      fShutDown = true;
      if (fPeriod) fPeriod->fIo.stop();
      io = std::move(fIoThread);
    }
    fIoWork.notify_one();
    if (io.joinable()) io.join();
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
      PostIo([this, cfg = Config()] { DoActivate(cfg); }, true);
    } else {
      // Without an I/O thread there is no connection, attempt or retry to stop.
      PostIo([this] { DoDeactivate(); }, false);
    }
  }

  void WriteText(std::string aText) {
    if (Config().fQueueText) {
      PostIo([this, text = std::move(aText)]() mutable { DoWrite(QvWscOutgoing{std::move(text), nullptr}); }, true);
      return;
    }
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> sent = done->get_future();
    PostIo([this, m = QvWscOutgoing{std::move(aText), done}]() mutable { DoWrite(std::move(m)); }, true);
    sent.wait_for(kUnqueuedWriteTimeout);
  }

  QvWscEventPump& Pump() { return *fPump; }

private:
  enum class State { Idle, Connecting, Open, Closing };

  // Hands aWork to the I/O thread. When none runs, aStart says whether the work needs one: the
  // thread (and the event thread) start for it; otherwise the work is dropped.
  template <class TWork>
  void PostIo(TWork&& aWork, bool aStart) {
    std::lock_guard<std::mutex> lock(fIoLock);
    if (fShutDown) return;
    if (!fPeriod) {
      if (!aStart) return;
      // The thread of the previous use has ended its period and takes the lock no more.
      if (fIoThread.joinable()) fIoThread.join();
      auto period = std::make_unique<IoPeriod>();
      fPump->Hold();
      try {
        QV_FAULT_THREAD_START();
        fIoThread = std::thread([this, p = period.get()] { RunIo(*p); });
      } catch (...) {
        fPump->Release();
        throw;
      }
      fPeriod = std::move(period);
    }
    ++fPeriod->fPosted;
    net::post(fPeriod->fIo, [this, work = std::forward<TWork>(aWork)]() mutable {
      ++fCurrent->fRan;
      work();
    });
    fIoWork.notify_one();
  }

  // The I/O thread: runs its period until nothing is left to do, then ends it. Nothing leaves it.
  void RunIo(IoPeriod& aPeriod) noexcept {
    std::unique_lock<std::mutex> lock(fIoLock);
    fCurrent = &aPeriod;
    for (;;) {
      lock.unlock();
      RunUntilIdle(aPeriod.fIo);
      lock.lock();
      // Idle: kept a moment for a use that follows at once (the next operation), then ended.
      fIoWork.wait_for(lock, kIdleLinger, [&] { return fShutDown || aPeriod.fPosted != aPeriod.fRan; });
      if (fShutDown || aPeriod.fPosted == aPeriod.fRan) break;
      // Handed over as the context ran dry or while it waited: run that too.
      aPeriod.fIo.restart();
    }
    // From now on a caller starts a new period.
    std::unique_ptr<IoPeriod> ended = std::move(fPeriod);
    lock.unlock();
    // What is bound to the context goes before it; a connection still here (the client is going)
    // is dropped.
    fSession.reset();
    fState = State::Idle;
    fConnected.store(false);
    fCurrent = nullptr;
    ended.reset();
    fPump->Release();
  }

  void RunUntilIdle(net::io_context& aIo) noexcept {
    for (;;) {
      try {
        aIo.run();
        return;
      } catch (const std::exception& e) {
        fPump->Post(QvWscEventKind::wek_Error, std::string("Internal error on the I/O thread: ") + e.what());
      } catch (...) {
        fPump->Post(QvWscEventKind::wek_Error, "Internal error on the I/O thread");
      }
    }
  }

  // ---- I/O thread only ----
  void DoActivate(const ClientConfig& aConfig) {
    fWantActive = true;
    fActiveConfig = aConfig;
    fAttempts = 0;
    if (fState == State::Idle) {
      fCurrent->fWatchdogTimer.cancel();
      StartConnect();
    }
    // Connecting or open: nothing to do. Closing: reconnects when the close has finished.
  }

  void DoDeactivate() {
    fWantActive = false;
    fCurrent->fWatchdogTimer.cancel();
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

  void StartConnect() {
    QvWscSessionOptions options;
    std::string why;
    if (!ParseWscUrl(fActiveConfig.fURL, options.fUrl, why)) return ConnectFailed(why);
    options.fReadMessageMax = fActiveConfig.fReadMessageMax;
    if (options.fUrl.fSecure) {
      try {
        options.fTls = fActiveConfig.fTrustFile.empty() ? QvWscDefaultTlsContext()
                                                        : QvWscMakeTlsContext(fActiveConfig.fTrustFile);
      } catch (const std::exception& e) {
        return ConnectFailed(e.what());
      }
    }
    fSession = QvWscMakeSession(fCurrent->fIo, *this, options);
    fState = State::Connecting;
    fSession->Start();
  }

  void ConnectFailed(const std::string& aCause) {
    fState = State::Idle;
    fPump->Post(QvWscEventKind::wek_Exception, aCause);
    if (fWantActive) ScheduleWatchdog();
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
    fCurrent->fWatchdogTimer.expires_after(std::chrono::seconds(std::max(1, w.fIntervalSeconds)));
    fCurrent->fWatchdogTimer.async_wait([this](const boost::system::error_code& ec) {
      if (ec || !fWantActive || fState != State::Idle) return;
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
    fSession.reset();  // the reporting handler still holds the session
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

  std::shared_ptr<QvWscEventPump> fPump;

  std::mutex fIoLock;
  std::condition_variable fIoWork;    // an idle I/O thread waits on it for new work
  std::unique_ptr<IoPeriod> fPeriod;  // guarded by fIoLock; exists while an I/O thread runs it
  std::thread fIoThread;              // guarded by fIoLock
  bool fShutDown = false;             // guarded by fIoLock

  // I/O thread only (each period's thread in turn; the lock and the join order them).
  IoPeriod* fCurrent = nullptr;
  State fState = State::Idle;
  bool fWantActive = false;
  ClientConfig fActiveConfig;
  int fAttempts = 0;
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

void QvWebSocketClient::SetTrustedCertificateFile(const std::string& aFile) {
  std::lock_guard<std::mutex> lock(fImpl->fConfigLock);
  fImpl->fConfig.fTrustFile = aFile;
}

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
