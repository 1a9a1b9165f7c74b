/*
 * Runs the connection's state machine that every platform shares. Calls on the caller's side copy
 * what they need and hand work to the I/O thread through PostIo; there DoActivate, DoDeactivate
 * and DoWrite act on fState, and the session reports back through the Session callbacks. fState
 * goes Idle, Connecting, Open, Closing and back to Idle; a failed connect or an unrequested end
 * returns to Idle and, while fWantActive, schedules the watchdog. The owner hears of all this only
 * through fPump->Post. Only fActive and fConnected are read off the I/O thread.
 */
#include "platform/common/wsc/QvWscClientBase.h"

#include <algorithm>
#include <future>

namespace {
// How long an unqueued WriteText waits for its text to go out.
constexpr std::chrono::seconds kUnqueuedWriteTimeout{10};
}  // namespace

QvWscClientBase::QvWscClientBase() : fPump(QvWscEventPump::Create()) {}
QvWscClientBase::~QvWscClientBase() = default;

QvWscClientConfig QvWscClientBase::Config() const {
  std::lock_guard<std::mutex> lock(fConfigLock);
  return fConfig;
}

// fActive is stored before the post, so GetActive shows the request at once. Config() is copied
// here, on the caller's thread, so the attempt uses the settings as they were at this call.
void QvWscClientBase::SetActive(bool aValue) {
  fActive.store(aValue);
  if (aValue) {
    PostIo([this, cfg = Config()] { DoActivate(cfg); }, true);
  } else {
    // Without an I/O thread there is no connection, attempt or retry to stop.
    PostIo([this] { DoDeactivate(); }, false);
  }
}

void QvWscClientBase::WriteText(std::string aText) {
  if (Config().fQueueText) {
    PostIo([this, text = std::move(aText)]() mutable { DoWrite(QvWscOutgoing{std::move(text), nullptr}); }, true);
    return;
  }
  // The promise travels with the message: DoWrite, or the session once sent, sets it. The outcome
  // is not returned; the wait only holds the caller back, for 10 s at most, and a text still
  // queued then may go out later.
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> sent = done->get_future();
  PostIo([this, m = QvWscOutgoing{std::move(aText), done}]() mutable { DoWrite(std::move(m)); }, true);
  sent.wait_for(kUnqueuedWriteTimeout);
}

// ---- I/O thread only ----

void QvWscClientBase::DoActivate(const QvWscClientConfig& aConfig) {
  fWantActive = true;
  fActiveConfig = aConfig;
  // Each switch on restarts the watchdog's count of attempts.
  fAttempts = 0;
  if (fState == State::Idle) {
    // A pending retry is cancelled so that its timer cannot start a second attempt beside this
    // one.
    CancelWatchdogTimer();
    StartConnect();
  }
  // Connecting or open: nothing to do. Closing: reconnects when the close has finished.
}

void QvWscClientBase::DoDeactivate() {
  fWantActive = false;
  CancelWatchdogTimer();
  if (fState == State::Connecting) {
    // Never connected, so there is nothing to report.
    fSession->Abort();
    fSession.reset();
    fState = State::Idle;
  } else if (fState == State::Open) {
    fState = State::Closing;
    // Unlike the URL, the clean-disconnect setting is read live, as it stands at switch off.
    // SessionEnded later brings fState back to Idle.
    fSession->Close(Config().fCleanDisconnect);
  }
}

void QvWscClientBase::DoWrite(QvWscOutgoing aMessage) {
  if (fState == State::Open && fSession) {
    fSession->Send(std::move(aMessage));
    return;
  }
  std::size_t bytes = aMessage.fText.size();
  // Setting false releases a waiting WriteText at once instead of after its timeout.
  if (aMessage.fDone) aMessage.fDone->set_value(false);
  fPump->Post(QvWscEventKind::wek_Error, "Not connected: text message of " + std::to_string(bytes) + " bytes discarded");
}

void QvWscClientBase::StartConnect() {
  QvWscUrl url;
  std::string why;
  // Both failures go through ConnectFailed, which leaves fState Idle with no session made.
  if (!ParseWscUrl(fActiveConfig.fURL, url, why)) return ConnectFailed(why);
  std::shared_ptr<QvWscSession> session = MakeSession(url, fActiveConfig, why);
  if (!session) return ConnectFailed(why);
  fSession = std::move(session);
  fState = State::Connecting;
  fSession->Start();
}

void QvWscClientBase::ConnectFailed(const std::string& aCause) {
  fState = State::Idle;
  fPump->Post(QvWscEventKind::wek_Exception, aCause);
  if (fWantActive) ScheduleWatchdog();
}

void QvWscClientBase::ScheduleWatchdog() {
  const QvWscWatchdog& w = fActiveConfig.fWatchdog;
  if (!w.fEnabled) return;
  // With fMaxAttempts 3, three failures schedule retries (fAttempts 1, 2, 3); the fourth failure
  // finds 3 >= 3, posts this error and starts no timer. An interval of 0 or less becomes 1 s.
  if (w.fMaxAttempts > 0 && fAttempts >= w.fMaxAttempts) {
    fPump->Post(QvWscEventKind::wek_Error, "Watchdog stopped after " + std::to_string(fAttempts) + " reconnect attempts");
    return;
  }
  ++fAttempts;
  StartWatchdogTimer(std::chrono::seconds(std::max(1, w.fIntervalSeconds)));
}

void QvWscClientBase::WatchdogFired() {
  // A timer firing after switch off, or once an attempt is already running, does nothing.
  if (!fWantActive || fState != State::Idle) return;
  StartConnect();
}

void QvWscClientBase::SessionOpened(QvWscSession* aSession) {
  // The pointer check drops late reports from a session that was aborted or replaced.
  if (aSession != fSession.get()) return;
  fState = State::Open;
  // A successful open resets the count, so a later drop gets the full number of retries.
  fAttempts = 0;
  fConnected.store(true);
  fPump->Post(QvWscEventKind::wek_Connect);
}

void QvWscClientBase::SessionConnectFailed(QvWscSession* aSession, const std::string& aCause) {
  if (aSession != fSession.get()) return;
  fSession.reset();  // the reporting handler still holds the session
  ConnectFailed(aCause);
}

void QvWscClientBase::SessionMessage(QvWscSession* aSession, std::string aText) {
  if (aSession != fSession.get()) return;
  fPump->Post(QvWscEventKind::wek_Message, std::move(aText));
}

void QvWscClientBase::SessionError(QvWscSession* aSession, const std::string& aText) {
  if (aSession != fSession.get()) return;
  fPump->Post(QvWscEventKind::wek_Error, aText);
}

void QvWscClientBase::SessionEnded(QvWscSession* aSession, const std::string& aCause) {
  if (aSession != fSession.get()) return;
  fSession.reset();
  // Closing means DoDeactivate asked for it. If fWantActive is set again, DoActivate ran during
  // the close and waited, so the reconnect starts here at once; an unrequested drop goes to the
  // watchdog instead. The cause is posted before Disconnect, so the owner sees it first.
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
