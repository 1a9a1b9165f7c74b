// QvVezovoExchange: the state machine, its waits, the send threads, the transport's events and
// the dispatch of incoming messages. See the header for the threading contract.
#include "driver/QvVezovoExchange.h"

#include <algorithm>
#include <chrono>

#include "core/QvError.h"
#include "driver/QvWireJson.h"
#include "io/uQVIOHandler.h"
#include "platform/QvThreadEnd.h"

namespace {

const char* const kReplyTimeoutText = "Timeout on Waiting for Message";

}  // namespace

// The sender of one request: writes it, then (with a reply time-out) waits for its reply. Its
// thread belongs to the engine, which joins it.
class QvVezovoExchange::TRTThread {
public:
  std::string MessageType;
  std::string Content;
  uint32_t Timeout = 0;
  uint64_t Exchange = 0;  // the exchange it serves: a late sender never ends a later one
  QvVezovoExchange* Engine = nullptr;

  void Execute() {
    // Inside the host's process: whatever fails ends this exchange instead of leaving the thread.
    try {
      Engine->fLog.WriteLog(let_info, MessageType + " Sending", Content);
      Engine->fTransport->WriteText(Content);
      if (Timeout != 0) Engine->AwaitReply(static_cast<int32_t>(Timeout), Exchange);
    } catch (const std::exception& e) {
      Engine->Fail(MessageType + " Send Error", e.what(), Exchange);
    } catch (...) {
      Engine->Fail(MessageType + " Send Error", "Unknown error", Exchange);
    }
  }
};

QvVezovoExchange::QvVezovoExchange(kIOHandler& aLog, std::string aURL, TransportFactory aMakeTransport,
                                   Limits aLimits)
    : fLog(aLog), fURL(std::move(aURL)), fMakeTransport(std::move(aMakeTransport)), fLimits(aLimits) {}

QvVezovoExchange::~QvVezovoExchange() {
  // Every wait returns (ShutDown); the send threads, which use the transport, are joined; then
  // the transport's events stop (a running handler finishes first) and only then it goes.
  std::vector<SendThread> threads;
  {
    std::lock_guard<std::mutex> lock(fThreadsLock);
    Move(State::ShutDown);
    threads.swap(fSendThreads);
  }
  for (auto& t : threads) {
    if (QvCanJoinThreads()) {
      t.Thread.join();
      continue;
    }
    // The library is being unloaded (no thread can end now) or the process is ending (the system
    // has ended them): wait, bounded, only for a sender that may still finish.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!QvOtherThreadsEnded() && !t.Done->load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QvLetThreadGo(t.Thread);
  }
  if (fTransport) {
    fTransport->StopEvents();
    fTransport.reset();
  }
}

void QvVezovoExchange::Handle(const std::string& aType, Route aRoute) { fRoutes[aType] = std::move(aRoute); }

void QvVezovoExchange::OnSocketId(std::function<void(const std::string&)> aHandler) {
  fOnSocketId = std::move(aHandler);
}

// ---------------------------------------------------------------------------------------------
// The state machine.

bool QvVezovoExchange::Allowed(State aFrom, State aTo) {
  using S = State;
  if (aFrom == S::ShutDown) return false;
  switch (aTo) {
    case S::AwaitingReply:
      return aFrom == S::Idle;
    case S::ShopperForm:
      return aFrom == S::AwaitingReply;
    case S::AwaitingCommit:
      return aFrom == S::ShopperForm || aFrom == S::Idle;
    case S::Ending:
      return aFrom == S::AwaitingReply || aFrom == S::ShopperForm || aFrom == S::AwaitingCommit;
    case S::Completed:
      return aFrom == S::Ending;
    case S::Idle:
      return aFrom == S::Completed;
    case S::ShutDown:
      return true;
  }
  return false;
}

const char* QvVezovoExchange::Name(State aState) {
  switch (aState) {
    case State::Idle: return "Idle";
    case State::AwaitingReply: return "AwaitingReply";
    case State::ShopperForm: return "ShopperForm";
    case State::AwaitingCommit: return "AwaitingCommit";
    case State::Ending: return "Ending";
    case State::Completed: return "Completed";
    case State::ShutDown: return "ShutDown";
  }
  return "?";
}

QvVezovoExchange::State QvVezovoExchange::CurrentState() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fState;
}

uint64_t QvVezovoExchange::Serial() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fExchange;
}

QvVezovoExchange::Outcome QvVezovoExchange::CurrentOutcome() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fOutcome;
}

bool QvVezovoExchange::MoveLocked(State aTo, Outcome aOutcome) noexcept {
  if (!Allowed(fState, aTo)) return false;
  if (aTo == State::Ending) fEndedIn = fState;
  if (aOutcome != Outcome::None && (aTo == State::Ending || aTo == State::Completed)) fOutcome = aOutcome;
  fState = aTo;
  fChanged.notify_all();
  return true;
}

bool QvVezovoExchange::Move(State aTo, Outcome aOutcome) noexcept {
  std::lock_guard<std::mutex> lock(fLock);
  return MoveLocked(aTo, aOutcome);
}

bool QvVezovoExchange::End(Outcome aOutcome, int32_t aCode, const std::string& aMessage) noexcept {
  return EndIf(0, aOutcome, aCode, aMessage);
}

bool QvVezovoExchange::EndIf(uint64_t aExchange, Outcome aOutcome, int32_t aCode, const std::string& aMessage) noexcept {
  {
    std::lock_guard<std::mutex> lock(fLock);
    if (aExchange != 0 && aExchange != fExchange) return false;
    if (!MoveLocked(State::Ending, aOutcome)) return false;
  }
  fLog.SetCustomError(aCode, aMessage);
  Finish();
  return true;
}

void QvVezovoExchange::Fail(const std::string& aWhere, const std::string& aWhat, uint64_t aExchange) noexcept {
  // The ending comes first, so that the waiting operation hears of it whatever the log does.
  if (!EndIf(aExchange, Outcome::HandlerFailed, -1, aWhat)) return;
  fLog.WriteLog(let_error, aWhere, aWhat);
}

// ---------------------------------------------------------------------------------------------
// Waits. One condition variable serves them all; every change notifies it under the lock, so a
// waiter wakes at once. The clock is steady: midnight or a clock change does not move deadlines.

template <class TPredicate>
bool QvVezovoExchange::WaitFor(int32_t aTimeout, TPredicate aCondition) {
  if (aTimeout == 0) return true;
  const int32_t limit = aTimeout < 0 ? fLimits.Bound : aTimeout;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
  std::unique_lock<std::mutex> lock(fLock);
  return fChanged.wait_until(lock, deadline, [&] { return aCondition() || fState == State::ShutDown; }) &&
         aCondition();
}

void QvVezovoExchange::AwaitReply(int32_t aTimeout, uint64_t aExchange) {
  // Any ending (a reply, an error, a lost connection) leaves the awaiting states; so does a
  // later exchange, which this sender never touches.
  if (WaitFor(aTimeout, [&] {
        return fExchange != aExchange || (fState != State::AwaitingReply && fState != State::AwaitingCommit);
      }))
    return;
  // Claimed before anything is recorded: a reply landing now finds the exchange taken and is
  // dropped, so the record and the outcome agree and only this thread closes the connection.
  {
    std::lock_guard<std::mutex> lock(fLock);
    if (fExchange != aExchange || !MoveLocked(State::Ending, Outcome::TimedOut)) return;
  }
  fLog.SetCustomError(-5, kReplyTimeoutText);
  fLog.WriteLog(let_error, "WaitForMessageReceived", "Timeout");
  // Closed before the operation is released, so that it never sends on a closing socket.
  Disconnect();
  Finish();
}

void QvVezovoExchange::SetConnected(bool aValue) {
  std::lock_guard<std::mutex> lock(fLock);
  fConnected.store(aValue, std::memory_order_release);
  if (aValue) fConnectFailure.clear();
  fChanged.notify_all();
}

// ---------------------------------------------------------------------------------------------
// The connection.

QvVezovoTransport& QvVezovoExchange::Transport() {
  // Host thread only; the send threads and events use the transport it made.
  if (!fTransport) {
    auto transport = fMakeTransport();
    if (!transport) throw EQvError("No connection to the service can be made");
    transport->SetEvents(QvVezovoTransport::Events{
        [this] { OnConnect(); }, [this] { OnDisconnect(); }, [this](const std::string& aText) { Deliver(aText); },
        [this](const std::string& aText) { fLog.WriteLog(let_info, "WSC Error", aText); },
        [this](const std::string& aText) { OnConnectFailed(aText); }});
    fTransport = std::move(transport);
  }
  return *fTransport;
}

bool QvVezovoExchange::Connect() {
  fClosing.store(false, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(fLock);
    fConnectFailure.clear();
  }
  Transport().Open();
  // The wait ends as soon as the transport knows: connected, or the attempt failed.
  std::string reason;
  const bool connected = WaitFor(fLimits.Connect, [&] {
    reason = fConnectFailure;
    return fConnected.load(std::memory_order_acquire) || !reason.empty();
  }) && fConnected.load(std::memory_order_acquire);
  if (connected) return true;
  if (reason.empty()) reason = fLog.ErrorMessage();
  if (reason.empty()) reason = "not connected within " + std::to_string(fLimits.Connect) + " ms";
  const std::string message = "Unable to connect to WSS at " + fURL + ": " + reason;
  fLog.SetCustomError(-1, message);
  fLog.WriteLog(let_error, "WSS Connection Error", message);
  return false;
}

bool QvVezovoExchange::Disconnect() {
  fClosing.store(true, std::memory_order_release);
  if (!fTransport) return true;  // never connected
  fTransport->Close();
  if (WaitFor(fLimits.Disconnect, [this] { return !fConnected.load(std::memory_order_acquire); })) return true;
  // The exchange is over by now (or has recorded its own error): a slow close costs the socket
  // the transport's own close guard ends, never the operation's result.
  fLog.WriteLog(let_error, "WSS Disconnection Error", "Unable to disconnect to WSS at " + fURL + ": no close within " +
                                                std::to_string(fLimits.Disconnect) + " ms");
  return false;
}

void QvVezovoExchange::OnConnect() {
  SetConnected(true);
  fLog.WriteLog(let_info, "WSC Connected", "");
}

void QvVezovoExchange::OnConnectFailed(const std::string& aReason) {
  fLog.WriteLog(let_info, "WSC Exception", aReason);
  std::lock_guard<std::mutex> lock(fLock);
  if (fConnected.load(std::memory_order_acquire)) return;  // not about connecting
  fConnectFailure = aReason.empty() ? "the connection failed" : aReason;
  fChanged.notify_all();
}

void QvVezovoExchange::OnDisconnect() {
  SetConnected(false);
  fLog.WriteLog(let_info, "WSC Disconnected", "");
  if (fClosing.load(std::memory_order_acquire)) return;
  // No reply can come over a dropped connection, and the watchdog's new one would not carry it
  // either: the exchange in flight ends now. While the CommitTaxFree reply is awaited this is
  // that reply's time-out, at once: the host sends the kept commit again on a new connection.
  const std::string message = "Connection to WSS at " + fURL + " lost";
  if (EndIf(0, Outcome::ConnectionLost, -1, message)) fLog.WriteLog(let_error, "WSS Connection Lost", message);
}

// ---------------------------------------------------------------------------------------------
// Exchanges (host thread).

QvVezovoExchange::Result QvVezovoExchange::Exchange(const std::string& aType, const std::string& aText,
                                                    uint32_t aReplyTimeout, State aStart) {
  if (!Begin(aType, aText, aReplyTimeout, aStart)) throw EQvError("The device is closing");
  Await();
  const Result result = Release();

  // A kept follow-up whose reply did not come (its time-out, or a drop while it was awaited: the
  // service may have acted on it already) goes out once more, on a new connection; the second
  // ending is final.
  std::string type, text;
  uint32_t timeout = 0;
  State state = State::Idle;
  {
    std::lock_guard<std::mutex> lock(fLock);
    const bool lost = result.Ending == Outcome::TimedOut || result.Ending == Outcome::ConnectionLost;
    if (!lost || fKeptText.empty() || result.EndedIn != fKeptState) return result;
    type = fKeptType;
    text = fKeptText;
    timeout = fKeptTimeout;
    state = fKeptState;
  }
  fLog.ResetCustomError();
  if (!Connected() && !Connect()) return Result{Outcome::ConnectionLost, state};
  fLog.WriteLog(let_info, type, "Retry " + type);
  {
    std::lock_guard<std::mutex> lock(fLock);
    if (!BeginLocked(type, state)) return result;
  }
  StartSending(type, text, timeout);
  Await();
  return Release();
}

bool QvVezovoExchange::BeginLocked(const std::string& aType, State aStart) {
  if (fState != State::Idle || !Allowed(fState, aStart)) return false;
  fRequestType = aType;
  fOutcome = Outcome::None;
  fEndedIn = State::Idle;
  ++fExchange;
  fState = aStart;
  fChanged.notify_all();
  return true;
}

bool QvVezovoExchange::Begin(const std::string& aType, const std::string& aText, uint32_t aReplyTimeout,
                             State aStart) {
  {
    std::lock_guard<std::mutex> lock(fLock);
    if (!BeginLocked(aType, aStart)) return false;
    // A new request: nothing of an earlier exchange's follow-up may be retried with it.
    fKeptType.clear();
    fKeptText.clear();
    fKeptTimeout = 0;
    fKeptState = State::Idle;
  }
  StartSending(aType, aText, aReplyTimeout);
  return true;
}

void QvVezovoExchange::StartSending(const std::string& aType, const std::string& aText, uint32_t aReplyTimeout) {
  // A text written without a connection is discarded by the transport and no reply can come: the
  // exchange ends now instead of at its time-out or the bound. (A drop the transport has not
  // reported yet ends it when it does.)
  if (!Connected()) {
    const std::string message = "Connection to WSS at " + fURL + " lost";
    if (EndIf(0, Outcome::ConnectionLost, -1, message)) fLog.WriteLog(let_error, "WSS Connection Lost", message);
    return;
  }
  try {
    // Made here, on the host thread: the send thread only uses it.
    Transport();
    if (!Send(aType, aText, aReplyTimeout)) End(Outcome::HandlerFailed, -1, "The device is closing");
  } catch (const std::exception& e) {
    Fail(aType + " Send Error", e.what(), 0);
  }
}

std::string QvVezovoExchange::KeptFollowUp() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fKeptText;
}

void QvVezovoExchange::Await() {
  if (!WaitFor(-1, [this] { return fState == State::Completed; }) &&
      End(Outcome::Bound, -5, kReplyTimeoutText))
    fLog.WriteLog(let_error, "WaitForActionCompleted", "Timeout");
}

QvVezovoExchange::Result QvVezovoExchange::Release() {
  std::lock_guard<std::mutex> lock(fLock);
  const Result result{fState == State::Completed ? fOutcome : Outcome::Bound, fEndedIn};
  MoveLocked(State::Idle, Outcome::None);
  return result;
}

bool QvVezovoExchange::Send(const std::string& aType, const std::string& aText, uint32_t aReplyTimeout) {
  auto sender = std::make_shared<TRTThread>();
  sender->MessageType = aType;
  sender->Content = aText;
  sender->Timeout = aReplyTimeout;
  sender->Engine = this;
  {
    std::lock_guard<std::mutex> lock(fLock);
    if (fState == State::ShutDown || !fTransport) return false;
    sender->Exchange = fExchange;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(fThreadsLock);
  if (CurrentState() == State::ShutDown) return false;
  // Finished senders are joined here, so the list stays as short as the requests in flight.
  for (auto it = fSendThreads.begin(); it != fSendThreads.end();) {
    if (it->Done->load(std::memory_order_acquire) && it->Thread.get_id() != std::this_thread::get_id()) {
      it->Thread.join();
      it = fSendThreads.erase(it);
    } else {
      ++it;
    }
  }
  QvBeforeThreadStart();
  fSendThreads.push_back(SendThread{std::thread([sender, done] {
                                      sender->Execute();
                                      done->store(true, std::memory_order_release);
                                      QvLeaveThreadIfUnloading();
                                    }),
                                    done});
  return true;
}

// ---------------------------------------------------------------------------------------------
// Incoming messages (event thread). The transport's pump catches what escapes; each step here
// catches first, so the exchange in flight still ends with the failure.

void QvVezovoExchange::Deliver(const std::string& aText) {
  std::string type;
  try {
    fLog.WriteLog(let_info, "WSC Message Received", aText);
    // Parsing and freeing a value do not recurse; the handlers' conversions do. A message nested
    // deeper than any real one ends the exchange before a handler sees it.
    nlohmann::ordered_json message = nlohmann::ordered_json::parse(aText, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return;
    if (JsonNestingExceeds(aText, kMaxMessageDepth)) {
      throw EQvError("Service message is nested too deeply (more than " + std::to_string(kMaxMessageDepth) +
                     " levels)");
    }
    auto stringMember = [&](const char* aName) {
      auto it = message.find(aName);
      return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    type = stringMember("Type");
    if (fOnSocketId) fOnSocketId(stringMember("VezovoSocketID"));
    nlohmann::ordered_json datas = nlohmann::ordered_json::object();
    if (type != "Close") {
      auto it = message.find("Datas");
      if (it != message.end() && it->is_object()) datas = std::move(*it);
    }
    Dispatch(type, datas);
  } catch (const std::exception& e) {
    Fail(type + " Handler Error", e.what(), 0);
  } catch (...) {
    Fail(type + " Handler Error", "Unknown error", 0);
  }
}

void QvVezovoExchange::Dispatch(const std::string& aType, const nlohmann::ordered_json& aDatas) {
  const auto it = fRoutes.find(aType);
  if (it == fRoutes.end()) return;  // a message this driver does not use
  if (it->second.HandsOverTo == State::Ending) {
    RunEnding(aType, it->second, aDatas);
  } else {
    RunHandOver(aType, it->second, aDatas);
  }
}

bool QvVezovoExchange::Expected(const std::string& aType, const Route& aRoute) const {
  if (std::find(aRoute.Expects.begin(), aRoute.Expects.end(), fState) == aRoute.Expects.end()) return false;
  return fState != State::AwaitingReply || !aRoute.AnswersRequest || fRequestType == aType;
}

void QvVezovoExchange::RunEnding(const std::string& aType, const Route& aRoute, const nlohmann::ordered_json& aDatas) {
  bool claimed = false;
  {
    std::lock_guard<std::mutex> lock(fLock);
    claimed = Expected(aType, aRoute) && MoveLocked(State::Ending, aRoute.Ends);
  }
  if (!claimed) {
    fLog.WriteLog(let_info, aType, "not awaited by the exchange in flight (late, or out of order); ignored");
    return;
  }
  // The exchange is ours from here: whatever happens, it completes now.
  std::string failure;
  try {
    if (aRoute.Run) aRoute.Run(aDatas);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "Unknown error";
  }
  if (failure.empty()) {
    Finish();
    return;
  }
  fLog.SetCustomError(-1, failure);
  Move(State::Completed, Outcome::HandlerFailed);
  fLog.WriteLog(let_error, aType + " Handler Error", failure);
}

void QvVezovoExchange::RunHandOver(const std::string& aType, const Route& aRoute,
                                   const nlohmann::ordered_json& aDatas) {
  uint64_t exchange = 0;
  bool taken = false;
  std::string followUp;
  {
    std::lock_guard<std::mutex> lock(fLock);
    if (Expected(aType, aRoute) && Allowed(fState, aRoute.HandsOverTo)) {
      if (aRoute.Take) followUp = aRoute.Take();
      if (!aRoute.FollowUpType.empty()) {
        fKeptType = aRoute.FollowUpType;
        fKeptText = followUp;
        fKeptTimeout = aRoute.FollowUpTimeout;
        fKeptState = aRoute.HandsOverTo;
      }
      MoveLocked(aRoute.HandsOverTo, Outcome::None);
      exchange = fExchange;
      taken = true;
    }
  }
  if (!taken) {
    fLog.WriteLog(let_info, aType, "not awaited by the exchange in flight (late, or out of order); ignored");
    return;
  }
  try {
    if (!aRoute.FollowUpType.empty() && !Send(aRoute.FollowUpType, followUp, aRoute.FollowUpTimeout))
      EndIf(exchange, Outcome::HandlerFailed, -1, "The device is closing");
    if (aRoute.Run) aRoute.Run(aDatas);
  } catch (const std::exception& e) {
    Fail(aType + " Handler Error", e.what(), exchange);
  } catch (...) {
    Fail(aType + " Handler Error", "Unknown error", exchange);
  }
}
