#pragma once
// The exchange engine of the VEZOVO driver: one request and its reply over the service connection,
// as one explicit state machine. The device (kTaxFree_VEZOVO) holds the protocol (request texts,
// reply handlers, the configuration cache, the voucher output) and registers its handlers here;
// this unit owns the exchange state and outcome, every wait, the send threads, the transport and
// its events, and the dispatch of incoming messages. It is the only writer of the exchange state.
//
// THREADING CONTRACT (the one place it is written down)
//
//   Host thread     The host's call, through the device: Connect, Disconnect, Exchange (Begin,
//                   Await, Release), construction and destruction. Starts every exchange
//                   (Idle -> AwaitingReply, or Idle -> AwaitingCommit for the commit's retry) and
//                   reads its result after Completed -> Idle. Results the handlers write on the
//                   device (its kept print result ..) are published to the host by this engine's
//                   lock: a handler writes them before its exchange completes, the host reads
//                   them after.
//   Send thread     One per request (TRTThread), joined by the engine: writes the request and, with
//                   a reply time-out, waits while the exchange awaits its reply. On the time-out it
//                   claims the ending, records -5, closes the connection, then completes.
//   Transport I/O   Inside the transport; calls the engine only to raise connect and disconnect
//                   when no earlier event waits (OnConnect and OnDisconnect never block: they
//                   take fLock, notify and log). Never a message.
//   Event thread    The transport's: raises the other events, and connect and disconnect when
//                   one is ahead of them, all in order. Messages are dispatched here to the
//                   device's handlers, which may block (the modal shopper form): later events
//                   wait their turn while I/O goes on.
//
//   On Linux the transport is the Beast client: its threads exist while a connection (or a
//   watchdog retry) does, plus a second; trust comes from the OpenSSL default verify paths. The
//   Windows client (WinHTTP) keeps its threads for its whole life, and its trust comes from the
//   system store. Neither difference reaches this unit.
//
//   fLock guards the state, the outcome, the request type in flight and the state the ending was
//   claimed from; every change notifies fChanged, so each wait wakes as soon as its condition
//   holds. A hand-over's Take runs under fLock, so what it moves changes hands in the same step as
//   the state. Every thread body of ours catches everything, logs it and ends the exchange in
//   flight with an error: nothing here may end the host's process.
//
// STATE MACHINE (the transitions live in Allowed() and nowhere else)
//
//   Idle ──(host: Begin)──> AwaitingReply
//   AwaitingReply ──(the first ending claims it)──> Ending ──(claimer done)──> Completed
//   Completed ──(host: Release)──> Idle
//   any ──(destructor)──> ShutDown (final; every wait returns, nothing new is sent)
//   Issuing adds two states, each reached by a hand-over route and left by the same endings:
//     AwaitingReply  -> ShopperForm    (SetTaxFree reply: the form takes the page)
//     ShopperForm    -> AwaitingCommit (TaxFreeRefund: CommitTaxFree kept and sent)
//     AwaitingCommit -> Ending         (CommitTaxFree reply)
//     Idle           -> AwaitingCommit (host: the one retry of the kept CommitTaxFree)
//
//   Endings: a reply (its route), a service Error or Close, a dropped connection, a handler's or
//   send thread's failure, the reply time-out, the bound of the operation's wait. Exactly one of
//   them claims each exchange (-> Ending) and only the claimer records an error, so a reply that
//   lands as its wait times out is dropped (logged) rather than mixed with the time-out. A drop
//   while the CommitTaxFree reply is awaited ends like that reply's time-out, at once, so that the
//   host retries the kept commit on a new connection. A message that finds the exchange in
//   another state than its route expects (late, out of order, the reply to another request) is
//   logged and dropped. Closing the connection after an exchange has completed never changes its
//   result: a slow close is logged.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/uQV_Base_Defs.h"

class kIOHandler;

// What the engine needs of a WebSocket client. Events are raised in order, never on the caller's
// thread: messages on one event thread of the transport, connect and disconnect there or on its
// I/O thread (see the contract above).
class QvVezovoTransport {
public:
  struct Events {
    std::function<void()> OnConnect;
    std::function<void()> OnDisconnect;
    std::function<void(const std::string&)> OnMessage;
    std::function<void(const std::string&)> OnError;  // for the log only
    // A connect attempt failed, with the reason ("Connection refused", a certificate that does
    // not verify ..).
    std::function<void(const std::string&)> OnConnectFailed;
  };
  virtual ~QvVezovoTransport() = default;
  // Set once, before the first Open.
  virtual void SetEvents(Events aEvents) = 0;
  // Starts connecting; OnConnect follows, or (after a failure) nothing. Returns at once.
  virtual void Open() = 0;
  // Starts the close; OnDisconnect follows. Returns at once.
  virtual void Close() = 0;
  // Sends one text in order with the others; raises the failure.
  virtual void WriteText(const std::string& aText) = 0;
  // No event is raised after it returns (it waits for a running handler, except from inside one).
  virtual void StopEvents() = 0;
};

class QvVezovoExchange {
public:
  enum class State { Idle, AwaitingReply, ShopperForm, AwaitingCommit, Ending, Completed, ShutDown };
  // How an exchange ended.
  enum class Outcome { None, Reply, ServiceError, Closed, TimedOut, ConnectionLost, HandlerFailed, Bound };

  // Time limits, in milliseconds.
  struct Limits {
    int32_t Connect = 5000;
    int32_t Disconnect = 5000;
    // The bound of an operation's wait for its exchange (which for issuing includes the shopper's
    // time at the form).
    int32_t Bound = 10 * 60 * 1000;
  };

  // How a message of one type is handled: the states it must find, and either the ending it
  // claims (its Run then fills the result and the exchange completes) or the state it hands the
  // exchange over to. A hand-over's Take runs under the lock with the move and takes what the
  // next step needs; with a FollowUpType, the text Take returns is that next request: the engine
  // keeps it, sends it, and sends it once more on a new connection when its reply does not come
  // (its time-out, or a drop while it is awaited). Run goes on from there and may end the
  // exchange with End.
  struct Route {
    std::vector<State> Expects;
    // In AwaitingReply, whether the message must be the reply to the request in flight (same
    // type); false for the messages that end any exchange (Error, Close).
    bool AnswersRequest = true;
    Outcome Ends = Outcome::Reply;      // the claim, for an ending route
    State HandsOverTo = State::Ending;  // another state: a hand-over route
    std::function<std::string()> Take;  // hand-over only, under the lock
    std::string FollowUpType;           // hand-over only: the request Take's text is
    uint32_t FollowUpTimeout = 0;       // its reply time-out
    std::function<void(const nlohmann::ordered_json& aDatas)> Run;
  };

  // What an exchange came to.
  struct Result {
    Outcome Ending = Outcome::None;
    State EndedIn = State::Idle;  // the state the ending was claimed from
  };

  using TransportFactory = std::function<std::unique_ptr<QvVezovoTransport>()>;

  // aLog records the errors and the log lines; aURL names the service in messages. The transport
  // is made at the first connect.
  QvVezovoExchange(kIOHandler& aLog, std::string aURL, TransportFactory aMakeTransport, Limits aLimits);
  // Every wait returns, the send threads are joined, the transport's events stop and it goes.
  ~QvVezovoExchange();
  QvVezovoExchange(const QvVezovoExchange&) = delete;
  QvVezovoExchange& operator=(const QvVezovoExchange&) = delete;

  // Registers the handler of a message type (before the first connect).
  void Handle(const std::string& aType, Route aRoute);
  // Called on the event thread for every message before its route, with its VezovoSocketID.
  void OnSocketId(std::function<void(const std::string&)> aHandler);

  // Host. Opens the connection and waits for it (the connect limit); false with -1 "Unable to
  // connect to WSS at <URL>: <reason>" recorded.
  bool Connect();
  // Host or send thread. Closes the connection and waits (the disconnect limit); a close that
  // does not finish is logged, never recorded as the operation's error.
  bool Disconnect();
  bool Connected() const { return fConnected.load(std::memory_order_acquire); }

  // Host. Sends aText and waits for its exchange to end: Begin, Await, Release; then, when a
  // kept follow-up's reply did not come, the one retry of it on a new connection.
  Result Exchange(const std::string& aType, const std::string& aText, uint32_t aReplyTimeout,
                  State aStart = State::AwaitingReply);
  // The three steps, for callers that act between them. Begin: Idle -> aStart and the send
  // thread started (false when the engine is shutting down; nothing is sent then).
  bool Begin(const std::string& aType, const std::string& aText, uint32_t aReplyTimeout,
             State aStart = State::AwaitingReply);
  // The follow-up request a hand-over kept in the exchange in flight or the last one ("" none).
  std::string KeptFollowUp() const;
  // Waits for Completed within the bound; a bound that passes ends the exchange (-5).
  void Await();
  // Completed -> Idle; the result of the exchange that completed.
  Result Release();

  // Any thread: sends aText for the exchange in flight on a send thread of its own that waits for
  // the reply (a hand-over route's next request). False when shutting down.
  bool Send(const std::string& aType, const std::string& aText, uint32_t aReplyTimeout);
  // Claims the ending of the exchange in flight, records aCode and aMessage, completes it. False
  // (nothing recorded) when another ending came first.
  bool End(Outcome aOutcome, int32_t aCode, const std::string& aMessage) noexcept;
  // The same, only while aExchange (Serial()) is the exchange in flight; 0 for any.
  bool EndIf(uint64_t aExchange, Outcome aOutcome, int32_t aCode, const std::string& aMessage) noexcept;
  // The number of the exchange in flight, or of the last one (counts from 1).
  uint64_t Serial() const;

  State CurrentState() const;
  // The outcome of the exchange in flight, or of the last one.
  Outcome CurrentOutcome() const;
  // Whether aFrom -> aTo is a transition of the machine.
  static bool Allowed(State aFrom, State aTo);
  static const char* Name(State aState);

  // The transport's message event: parses and dispatches aText (event thread). Public so that a
  // transport of a test can deliver without a connection; the engine's own transport calls it.
  void Deliver(const std::string& aText);

  // Deepest nesting of a service message accepted; a deeper one ends the exchange with an error
  // (the handlers convert values recursively).
  static constexpr int kMaxMessageDepth = 64;

private:
  class TRTThread;

  bool BeginLocked(const std::string& aType, State aStart);
  void StartSending(const std::string& aType, const std::string& aText, uint32_t aReplyTimeout);

  QvVezovoTransport& Transport();
  void OnConnect();
  void OnConnectFailed(const std::string& aReason);
  void OnDisconnect();
  // Under fLock: whether a message of aType with aRoute is what the exchange in flight awaits.
  bool Expected(const std::string& aType, const Route& aRoute) const;
  void Dispatch(const std::string& aType, const nlohmann::ordered_json& aDatas);
  void RunEnding(const std::string& aType, const Route& aRoute, const nlohmann::ordered_json& aDatas);
  void RunHandOver(const std::string& aType, const Route& aRoute, const nlohmann::ordered_json& aDatas);

  // Under fLock: moves to aTo when allowed; a claim (-> Ending) records the outcome and the state
  // it came from.
  bool MoveLocked(State aTo, Outcome aOutcome) noexcept;
  bool Move(State aTo, Outcome aOutcome = Outcome::None) noexcept;
  bool Claim(Outcome aOutcome) { return Move(State::Ending, aOutcome); }
  void Finish() noexcept { Move(State::Completed); }
  // Records a handler's or thread's failure as the ending (-1 and the text), then logs it.
  void Fail(const std::string& aWhere, const std::string& aWhat, uint64_t aExchange) noexcept;
  // The send thread's wait for the reply of aExchange; on the time-out it ends it (-5).
  void AwaitReply(int32_t aTimeout, uint64_t aExchange);
  template <class TPredicate>
  bool WaitFor(int32_t aTimeout, TPredicate aCondition);
  void SetConnected(bool aValue);

  kIOHandler& fLog;
  const std::string fURL;
  const TransportFactory fMakeTransport;
  const Limits fLimits;
  std::map<std::string, Route> fRoutes;
  std::function<void(const std::string&)> fOnSocketId;
  std::unique_ptr<QvVezovoTransport> fTransport;  // host thread makes it; send threads use it after

  std::atomic<bool> fConnected{false};
  std::atomic<bool> fClosing{false};  // we asked for the close ourselves

  mutable std::mutex fLock;
  std::condition_variable fChanged;
  State fState = State::Idle;            // under fLock
  Outcome fOutcome = Outcome::None;      // under fLock
  State fEndedIn = State::Idle;          // under fLock
  std::string fRequestType;              // under fLock: the request the exchange in flight sent
  uint64_t fExchange = 0;                // under fLock: its number
  std::string fConnectFailure;           // under fLock: why the connect in progress failed
  // Under fLock: the follow-up request of the exchange in flight, kept for its one retry, and the
  // state its reply is awaited in.
  std::string fKeptType;
  std::string fKeptText;
  uint32_t fKeptTimeout = 0;
  State fKeptState = State::Idle;

  struct SendThread {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Done;
  };
  std::mutex fThreadsLock;
  std::vector<SendThread> fSendThreads;
};
