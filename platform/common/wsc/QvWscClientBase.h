#pragma once
// What the WebSocket client is on every platform: its settings, the two flags callers read, the
// event pump, and the connection's state machine on the I/O thread (switching on and off, writing,
// the keep-alive watchdog, what a session reports). A platform's client adds how work reaches its
// I/O thread, how a session is made, and the watchdog's timer (QvBeastWscClient on Linux,
// QvWinHttpWscClient on Windows); QvWebSocketClient is the front both share.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/QvWebSocketClient.h"
#include "platform/common/wsc/QvWscEventPump.h"
#include "platform/common/wsc/QvWscSession.h"
#include "platform/common/wsc/QvWscUrl.h"

struct QvWscClientConfig {
  std::string fURL;
  bool fCleanDisconnect = false;
  bool fQueueText = false;
  QvWscWatchdog fWatchdog;
  std::string fTrustFile;  // read by the platforms that keep trust in files
  std::size_t fReadMessageMax = 16u * 1024u * 1024u;
};

class QvWscClientBase : public QvWscSessionOwner {
public:
  QvWscClientBase();
  ~QvWscClientBase() override;

  // ---- caller side (any thread) ----
  QvWscClientConfig Config() const;
  // Changes the settings under their lock; read at the next switch on.
  template <class TChange>
  void ChangeConfig(TChange&& aChange) {
    std::lock_guard<std::mutex> lock(fConfigLock);
    aChange(fConfig);
  }
  void SetActive(bool aValue);
  bool Active() const { return fActive.load(); }
  bool Connected() const { return fConnected.load(); }
  void WriteText(std::string aText);
  QvWscEventPump& Pump() { return *fPump; }

protected:
  enum class State { Idle, Connecting, Open, Closing };

  // Hands aWork to the I/O thread. aStart says whether the work needs an I/O thread started when
  // none runs; otherwise a platform whose thread comes and goes drops it.
  virtual void PostIo(std::function<void()> aWork, bool aStart) = 0;
  // The session of one attempt to aUrl, not yet started; nullptr with aWhy set when it cannot be
  // made. I/O thread.
  virtual std::shared_ptr<QvWscSession> MakeSession(const QvWscUrl& aUrl, const QvWscClientConfig& aConfig,
                                                    std::string& aWhy) = 0;
  // The watchdog's one timer: when aDelay has passed, the I/O thread calls WatchdogFired. Starting
  // it again replaces a pending one. I/O thread.
  virtual void StartWatchdogTimer(std::chrono::seconds aDelay) = 0;
  virtual void CancelWatchdogTimer() = 0;
  void WatchdogFired();

  std::shared_ptr<QvWscEventPump> fPump;
  std::atomic<bool> fConnected{false};
  // I/O thread only.
  State fState = State::Idle;
  std::shared_ptr<QvWscSession> fSession;

private:
  void DoActivate(const QvWscClientConfig& aConfig);
  void DoDeactivate();
  void DoWrite(QvWscOutgoing aMessage);
  void StartConnect();
  void ConnectFailed(const std::string& aCause);
  void ScheduleWatchdog();

  void SessionOpened(QvWscSession* aSession) override;
  void SessionConnectFailed(QvWscSession* aSession, const std::string& aCause) override;
  void SessionMessage(QvWscSession* aSession, std::string aText) override;
  void SessionError(QvWscSession* aSession, const std::string& aText) override;
  void SessionEnded(QvWscSession* aSession, const std::string& aCause) override;

  mutable std::mutex fConfigLock;
  QvWscClientConfig fConfig;  // guarded by fConfigLock
  std::atomic<bool> fActive{false};

  // I/O thread only.
  bool fWantActive = false;
  QvWscClientConfig fActiveConfig;
  int fAttempts = 0;
};

// This platform's client.
std::unique_ptr<QvWscClientBase> QvWscMakePlatformClient();
