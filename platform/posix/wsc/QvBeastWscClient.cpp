// The WebSocket client on Beast over Asio: an I/O thread that comes for a use and goes when the
// client has nothing left to do, and the event thread of the shared front (QvWscClientBase).
#include "platform/common/wsc/QvWscClientBase.h"
#include "platform/QvFaultInjection.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/posix/wsc/QvBeastWscSession.h"
#include "platform/posix/wsc/QvWscTls.h"

namespace net = boost::asio;

namespace {
// How long the threads of a client that has nothing left to do wait for more before they end: an
// operation that follows at once reuses them, an idle client has none after this.
constexpr std::chrono::milliseconds kIdleLinger{1000};

// What one use of the client runs on: created with the I/O thread, destroyed by that thread as it
// ends (with the resolver's own thread, if a name was looked up).
struct IoPeriod {
  net::io_context fIo;  // first member: destroyed last, after everything that refers to it
  net::steady_timer fWatchdogTimer{fIo};
  std::uint64_t fPosted = 0;  // operations handed to fIo by callers; guarded by the client's fIoLock
  std::uint64_t fRan = 0;     // of those, started by the I/O thread; I/O thread only
};

class QvBeastWscClient final : public QvWscClientBase {
public:
  ~QvBeastWscClient() override {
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

private:
  // When no I/O thread runs, work that needs one starts it (and the event thread); other work is
  // dropped.
  void PostIo(std::function<void()> aWork, bool aStart) override {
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
    net::post(fPeriod->fIo, [this, work = std::move(aWork)]() mutable {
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

  std::shared_ptr<QvWscSession> MakeSession(const QvWscUrl& aUrl, const QvWscClientConfig& aConfig,
                                            std::string& aWhy) override {
    QvBeastWscSessionOptions options;
    options.fUrl = aUrl;
    options.fReadMessageMax = aConfig.fReadMessageMax;
    if (options.fUrl.fSecure) {
      try {
        options.fTls = aConfig.fTrustFile.empty() ? QvWscDefaultTlsContext() : QvWscMakeTlsContext(aConfig.fTrustFile);
      } catch (const std::exception& e) {
        aWhy = e.what();
        return nullptr;
      }
    }
    return QvBeastMakeWscSession(fCurrent->fIo, *this, options);
  }

  void StartWatchdogTimer(std::chrono::seconds aDelay) override {
    fCurrent->fWatchdogTimer.expires_after(aDelay);
    fCurrent->fWatchdogTimer.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) WatchdogFired();
    });
  }

  void CancelWatchdogTimer() override { fCurrent->fWatchdogTimer.cancel(); }

  std::mutex fIoLock;
  std::condition_variable fIoWork;    // an idle I/O thread waits on it for new work
  std::unique_ptr<IoPeriod> fPeriod;  // guarded by fIoLock; exists while an I/O thread runs it
  std::thread fIoThread;              // guarded by fIoLock
  bool fShutDown = false;             // guarded by fIoLock
  IoPeriod* fCurrent = nullptr;       // I/O thread only (each period's thread in turn)
};

}  // namespace

std::unique_ptr<QvWscClientBase> QvWscMakePlatformClient() { return std::make_unique<QvBeastWscClient>(); }
