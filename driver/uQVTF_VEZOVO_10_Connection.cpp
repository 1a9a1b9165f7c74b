// kTaxFree_VEZOVO: the exchange state machine, connecting, the waits, the client's events and the
// dispatch of incoming messages.
#include "base/QvError.h"
#include "base/uQV_Base.h"
#include "driver/QvWireJson.h"
#include "driver/uQVTF_VEZOVO_10.h"
#include "io/uQVIOHandler.h"
#include "platform/wsc/QvWebSocketClient.h"

// ---------------------------------------------------------------------------------------------
// The state machine. Every transition of the exchange goes through Allowed(); see the header.

bool kTaxFree_VEZOVO::Allowed(ExchangeState aFrom, ExchangeState aTo) {
  using S = ExchangeState;
  if (aFrom == S::ShutDown) return false;
  switch (aTo) {
    case S::AwaitingReply:
      return aFrom == S::Idle;
    case S::Ending:
      return aFrom == S::AwaitingReply;
    case S::Completed:
      return aFrom == S::Ending;
    case S::Idle:
      return aFrom == S::Completed;
    case S::ShutDown:
      return true;
  }
  return false;
}

kTaxFree_VEZOVO::ExchangeState kTaxFree_VEZOVO::State() const {
  std::lock_guard<std::mutex> lock(fWaitLock);
  return fExchangeState;
}

bool kTaxFree_VEZOVO::Transition(ExchangeState aTo, Outcome aOutcome) {
  std::lock_guard<std::mutex> lock(fWaitLock);
  if (!Allowed(fExchangeState, aTo)) return false;
  const bool ending = fExchangeState == ExchangeState::AwaitingReply || fExchangeState == ExchangeState::Ending;
  if (ending && aOutcome != Outcome::None) fOutcome = aOutcome;
  if (aTo == ExchangeState::AwaitingReply) fOutcome = Outcome::None;
  fExchangeState = aTo;
  fWaitChanged.notify_all();
  return true;
}

bool kTaxFree_VEZOVO::ClaimAction(Outcome aOutcome) { return Transition(ExchangeState::Ending, aOutcome); }

void kTaxFree_VEZOVO::FinishAction(Outcome aOutcome) { Transition(ExchangeState::Completed, aOutcome); }


bool kTaxFree_VEZOVO::EndAction(Outcome aOutcome, int32_t aCode, const std::string& aMessage) {
  if (!ClaimAction(aOutcome)) return false;
  try {
    fIOHandler->SetCustomError(aCode, aMessage);
  } catch (...) {
  }
  FinishAction();
  return true;
}

void kTaxFree_VEZOVO::LogQuietly(tQV_MessageType aType, const std::string& aTitle, const std::string& aText) noexcept {
  try {
    fIOHandler->WriteLog(aType, aTitle, aText);
  } catch (...) {
  }
}

void kTaxFree_VEZOVO::SetConnected(bool aValue) {
  std::lock_guard<std::mutex> lock(fWaitLock);
  fConnected.store(aValue, std::memory_order_release);
  fWaitChanged.notify_all();
}

void kTaxFree_VEZOVO::FailAction(const std::string& aWhere, const std::string& aWhat) noexcept {
  // Logging may be what failed: the ending comes first, and nothing here may throw again.
  EndAction(Outcome::HandlerFailed, -1, aWhat);
  LogQuietly(let_error, aWhere, aWhat);
}

// ---------------------------------------------------------------------------------------------
// Waits. One condition variable serves them all; every state change notifies it under the lock,
// so a waiter wakes at once. The clock is steady: midnight or a clock change does not move
// deadlines.

template <class TPredicate>
bool kTaxFree_VEZOVO::WaitFor(int32_t aTimeout, TPredicate aCondition) {
  if (aTimeout == 0) return true;
  const int32_t limit = aTimeout < 0 ? kUnlimitedWaitBound : aTimeout;
  // "Strictly more than the time-out" has passed once the deadline is behind us.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
  std::unique_lock<std::mutex> lock(fWaitLock);
  return fWaitChanged.wait_until(lock, deadline, [&] {
    return aCondition() || fExchangeState == ExchangeState::ShutDown;
  }) && aCondition();
}

bool kTaxFree_VEZOVO::WaitForConnected(int32_t aTimeout) {
  return WaitFor(aTimeout, [this] { return fConnected.load(std::memory_order_acquire); });
}

bool kTaxFree_VEZOVO::WaitForDisconnected(int32_t aTimeout) {
  return WaitFor(aTimeout, [this] { return !fConnected.load(std::memory_order_acquire); });
}

bool kTaxFree_VEZOVO::WaitForActionCompleted(int32_t aTimeout) {
  return WaitFor(aTimeout, [this] { return fExchangeState == ExchangeState::Completed; });
}

bool kTaxFree_VEZOVO::WaitForMessageReceived(int32_t aTimeout) {
  // Any ending (a reply, an error, a lost connection) leaves AwaitingReply.
  if (WaitFor(aTimeout, [this] { return fExchangeState != ExchangeState::AwaitingReply; })) return true;
  // The outcome is claimed before anything is recorded: a reply landing now finds the exchange
  // taken and is dropped, so the record and the outcome agree and only this thread disconnects.
  if (!ClaimAction(Outcome::TimedOut)) return true;
  fIOHandler->SetCustomError(-5, "Timeout on Waiting for Message");
  fIOHandler->WriteLog(let_error, "WaitForMessageReceived", "Timeout");
  // Close before releasing the operation, so that it never sends on a closing socket.
  DisconnectService();
  FinishAction();
  return false;
}

// ---------------------------------------------------------------------------------------------
// Connecting.

QvWebSocketClient& kTaxFree_VEZOVO::Client() {
  // Host thread only (connect, disconnect) and the send thread after the host made the client.
  if (!fWSC) {
    auto* http = dynamic_cast<kIOHandler_HTTP*>(fIOHandler.get());
    auto client = std::make_unique<QvWebSocketClient>();
    client->SetOnConnect([this] { OnWSCConnect(); });
    client->SetOnDisconnect([this] { OnWSCDisconnect(); });
    client->SetOnMessage([this](const std::string& aText) { OnWSCMessage(aText); });
    client->SetOnError([this](const std::string& aText) { OnWSCError(aText); });
    client->SetOnException([this](const EQvError& aError) { OnWSCException(aError); });
    client->SetCleanDisconnect(true);
    client->SetQueueTextMessages(true);
    client->SetURL(http != nullptr ? http->URL() : std::string());
    fWSC = std::move(client);
  }
  return *fWSC;
}

bool kTaxFree_VEZOVO::ConnectService() {
  fClosing.store(false, std::memory_order_release);
  QvWebSocketClient& client = Client();
  client.SetActive(true);
  // Read by the client at activation: in force from this device's next connection on.
  client.SetWatchdog(QvWscWatchdog{true, 5, 0});
  if (WaitForConnected(kConnectTimeout)) return true;
  const std::string message = "Unable to connect to WSS at " + URL() + ": " + fIOHandler->ErrorMessage();
  fIOHandler->SetCustomError(-1, message);
  fIOHandler->WriteLog(let_error, "WSS Connection Error", message);
  return false;
}

bool kTaxFree_VEZOVO::DisconnectService() {
  fClosing.store(true, std::memory_order_release);
  if (!fWSC) return true;  // never connected
  fWSC->SetActive(false);
  const bool done = WaitForDisconnected(kDisconnectTimeout);
  if (!done) {
    const std::string message = "Unable to disconnect to WSS at " + URL() + ": " + fIOHandler->ErrorMessage();
    fIOHandler->SetCustomError(-1, message);
    fIOHandler->WriteLog(let_error, "WSS Disconnection Error", message);
  }
  return done;
}

// ---------------------------------------------------------------------------------------------
// Client events, all on the client's event thread. The pump catches what escapes a handler; each
// handler here catches first, so the exchange in flight still ends with the failure.

void kTaxFree_VEZOVO::OnWSCConnect() {
  SetConnected(true);
  LogQuietly(let_info, "WSC Connected", "");
}

void kTaxFree_VEZOVO::OnWSCDisconnect() {
  SetConnected(false);
  try {
    fIOHandler->WriteLog(let_info, "WSC Disconnected", "");
  } catch (...) {
  }
  // A drop while an operation waits for its reply ends the operation now: no reply can come over
  // this connection, and the watchdog's new one would not carry it either.
  if (fClosing.load(std::memory_order_acquire)) return;
  const std::string message = "Connection to WSS at " + URL() + " lost";
  if (EndAction(Outcome::ConnectionLost, -1, message)) LogQuietly(let_error, "WSS Connection Lost", message);
}

void kTaxFree_VEZOVO::OnWSCError(const std::string& aText) { LogQuietly(let_info, "WSC Error", aText); }

void kTaxFree_VEZOVO::OnWSCException(const EQvError& aError) { LogQuietly(let_info, "WSC Exception", aError.what()); }

void kTaxFree_VEZOVO::OnWSCMessage(const std::string& aText) {
  std::string type;
  try {
    fIOHandler->WriteLog(let_info, "WSC Message Received", aText);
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
    {
      std::lock_guard<std::mutex> lock(fConfigLock);
      fVezovoSocketID = stringMember("VezovoSocketID");
    }
    nlohmann::ordered_json datas = nlohmann::ordered_json::object();
    if (type != "Close") {
      auto it = message.find("Datas");
      if (it != message.end() && it->is_object()) datas = std::move(*it);
    }
    Dispatch(type, datas);
  } catch (const std::exception& e) {
    // The handler stopped before it finished the exchange: end it with the handler's error, so
    // the waiting operation reports that instead of waiting for a time-out.
    FailAction(type + " Handler Error", e.what());
  } catch (...) {
    FailAction(type + " Handler Error", "Unknown error");
  }
}

void kTaxFree_VEZOVO::Dispatch(const std::string& aType, const nlohmann::ordered_json& aDatas) {
  // The handlers of the issuing replies arrive with that operation; until then their types are
  // logged (above) and ignored like any unknown type.
  if (aType == "Close") {
    HandleClose();
  } else if (aType == "ReprintTaxFree") {
    HandleReprintTaxFree(aDatas);
  } else if (aType == "VoidTaxFree") {
    HandleVoidTaxFree(aDatas);
  } else if (aType == "GetTaxFreeStatus") {
    HandleGetTaxFreeStatus(aDatas);
  } else if (aType == "GetStoreConfig") {
    HandleGetStoreConfig(aDatas);
  } else if (aType == "GetSupport") {
    HandleGetSupport(aDatas);
  } else if (aType == "Error") {
    HandleError(aDatas);
  }
}

void kTaxFree_VEZOVO::HandleClose() {
  const std::string message = "User aborted Tax Free processing";
  if (EndAction(Outcome::Closed, -3, message)) fIOHandler->WriteLog(let_error, message, message);
}

void kTaxFree_VEZOVO::HandleError(const nlohmann::ordered_json& aDatas) {
  const nlohmann::json datas(aDatas);
  const std::string code = tQV_JSONUtils::GetString(datas, "code");
  const std::string description = tQV_JSONUtils::GetString(datas, "description");
  EndAction(Outcome::ServiceError, -10, description + "[" + code + "]");
}
