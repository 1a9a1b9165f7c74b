// kTaxFree_VEZOVO: connecting, the waits, the client's events and the dispatch of incoming messages.
#include "base/QvError.h"
#include "base/uQV_Base.h"
#include "driver/uQVTF_VEZOVO_10.h"
#include "io/uQVIOHandler.h"
#include "platform/wsc/QvWebSocketClient.h"

// ---------------------------------------------------------------------------------------------
// Waits. One condition variable serves them all; every flag change notifies it under the lock, so
// a waiter wakes at once. The clock is steady: midnight or a clock change does not move deadlines.

template <class TPredicate>
bool kTaxFree_VEZOVO::WaitFor(int32_t aTimeout, TPredicate aCondition) {
  if (aTimeout == 0) return true;
  const int32_t limit = aTimeout < 0 ? kUnlimitedWaitBound : aTimeout;
  // "Strictly more than the time-out" has passed once the deadline is behind us.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
  std::unique_lock<std::mutex> lock(fWaitLock);
  return fWaitChanged.wait_until(lock, deadline, [&] {
    return aCondition() || fShutdown.load(std::memory_order_acquire);
  }) && aCondition();
}

void kTaxFree_VEZOVO::Signal(std::atomic<bool>& aFlag, bool aValue) {
  std::lock_guard<std::mutex> lock(fWaitLock);
  aFlag.store(aValue, std::memory_order_release);
  fWaitChanged.notify_all();
}

void kTaxFree_VEZOVO::CompleteAction(Outcome aOutcome) {
  std::lock_guard<std::mutex> lock(fWaitLock);
  if (!fActionCompleted.load(std::memory_order_acquire)) fOutcome.store(static_cast<int>(aOutcome));
  fMessageReceived.store(true, std::memory_order_release);
  fActionCompleted.store(true, std::memory_order_release);
  fWaitChanged.notify_all();
}

bool kTaxFree_VEZOVO::WaitForConnected(int32_t aTimeout) {
  return WaitFor(aTimeout, [this] { return fConnected.load(std::memory_order_acquire); });
}

bool kTaxFree_VEZOVO::WaitForDisconnected(int32_t aTimeout) {
  return WaitFor(aTimeout, [this] { return !fConnected.load(std::memory_order_acquire); });
}

bool kTaxFree_VEZOVO::WaitForActionCompleted(int32_t aTimeout) {
  return WaitFor(aTimeout, [this] { return fActionCompleted.load(std::memory_order_acquire); });
}

bool kTaxFree_VEZOVO::WaitForMessageReceived(int32_t aTimeout) {
  // A lost connection has already ended the exchange; there is no reply to wait for.
  if (WaitFor(aTimeout, [this] {
        return fMessageReceived.load(std::memory_order_acquire) || fConnectionLost.load(std::memory_order_acquire);
      })) {
    return true;
  }
  if (fShutdown.load(std::memory_order_acquire) || fConnectionLost.load(std::memory_order_acquire)) return false;
  fIOHandler->SetCustomError(-5, "Timeout on Waiting for Message");
  fIOHandler->WriteLog(let_error, "WaitForMessageReceived", "Timeout");
  // Close before releasing the operation, so that it never sends on a closing socket.
  DisconnectService();
  CompleteAction(Outcome::TimedOut);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Connecting.

bool kTaxFree_VEZOVO::ConnectService() {
  fClosing.store(false, std::memory_order_release);
  fWSC->SetActive(true);
  // Read by the client at activation: in force from this device's next connection on.
  fWSC->SetWatchdog(QvWscWatchdog{true, 5, 0});
  if (WaitForConnected(kConnectTimeout)) return true;
  const std::string message = "Unable to connect to WSS at " + URL() + ": " + fIOHandler->ErrorMessage();
  fIOHandler->SetCustomError(-1, message);
  fIOHandler->WriteLog(let_error, "WSS Connection Error", message);
  return false;
}

bool kTaxFree_VEZOVO::DisconnectService() {
  fClosing.store(true, std::memory_order_release);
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
// Client events, all on the client's event thread.

void kTaxFree_VEZOVO::OnWSCConnect() {
  fIOHandler->WriteLog(let_info, "WSC Connected", "");
  Signal(fConnected, true);
}

void kTaxFree_VEZOVO::OnWSCDisconnect() {
  fIOHandler->WriteLog(let_info, "WSC Disconnected", "");
  Signal(fConnected, false);
  // A drop while an operation waits for its reply ends the operation now: no reply can come over
  // this connection, and the watchdog's new one would not carry it either.
  if (fClosing.load(std::memory_order_acquire) || !fExchangeActive.load(std::memory_order_acquire) ||
      fActionCompleted.load(std::memory_order_acquire)) {
    return;
  }
  const std::string message = "Connection to WSS at " + URL() + " lost";
  fIOHandler->SetCustomError(-1, message);
  fIOHandler->WriteLog(let_error, "WSS Connection Lost", message);
  Signal(fConnectionLost, true);
  CompleteAction(Outcome::ConnectionLost);
}

void kTaxFree_VEZOVO::OnWSCError(const std::string& aText) { fIOHandler->WriteLog(let_info, "WSC Error", aText); }

void kTaxFree_VEZOVO::OnWSCException(const EQvError& aError) {
  fIOHandler->WriteLog(let_info, "WSC Exception", aError.what());
}

void kTaxFree_VEZOVO::OnWSCMessage(const std::string& aText) {
  fIOHandler->WriteLog(let_info, "WSC Message Received", aText);
  nlohmann::ordered_json message = nlohmann::ordered_json::parse(aText, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return;

  auto stringMember = [&](const char* aName) {
    auto it = message.find(aName);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string type = stringMember("Type");
  {
    std::lock_guard<std::mutex> lock(fConfigLock);
    fVezovoSocketID = stringMember("VezovoSocketID");
  }
  nlohmann::ordered_json datas = nlohmann::ordered_json::object();
  if (type != "Close") {
    auto it = message.find("Datas");
    if (it != message.end() && it->is_object()) datas = std::move(*it);
  }
  try {
    Dispatch(type, datas);
  } catch (const std::exception& e) {
    // The handler stopped before it finished the exchange: end it with the handler's error, so
    // the waiting operation reports that instead of waiting for a time-out.
    fIOHandler->SetCustomError(-1, e.what());
    fIOHandler->WriteLog(let_error, type + " Handler Error", e.what());
    CompleteAction(Outcome::HandlerFailed);
  }
}

void kTaxFree_VEZOVO::Dispatch(const std::string& aType, const nlohmann::ordered_json& aDatas) {
  // The handlers of the issuing, reprint, void, status and support replies arrive with those
  // operations; until then their types are logged (above) and ignored like any unknown type.
  if (aType == "Close") {
    HandleClose();
  } else if (aType == "GetStoreConfig") {
    HandleGetStoreConfig(aDatas);
  } else if (aType == "Error") {
    HandleError(aDatas);
  }
}

void kTaxFree_VEZOVO::HandleClose() {
  fIOHandler->SetCustomError(-3, "User aborted Tax Free processing");
  fIOHandler->WriteLog(let_error, "User aborted Tax Free processing", fIOHandler->ErrorMessage());
  CompleteAction(Outcome::Closed);
}

void kTaxFree_VEZOVO::HandleError(const nlohmann::ordered_json& aDatas) {
  const nlohmann::json datas(aDatas);
  const std::string code = tQV_JSONUtils::GetString(datas, "code");
  const std::string description = tQV_JSONUtils::GetString(datas, "description");
  fIOHandler->SetCustomError(-10, description + "[" + code + "]");
  CompleteAction(Outcome::ServiceError);
}
