// kTaxFree_VEZOVO: the send thread, the envelope and store block, the one-time text and its hash.
#include <charconv>

#include "base/QvUtf.h"
#include "base/uQV_Base.h"
#include "driver/QvWireJson.h"
#include "driver/uQVTF_VEZOVO_10.h"
#include "io/uQVIOHandler.h"
#include "platform/QvDigest.h"
#include "platform/QvPaths.h"
#include "platform/QvThreadEnd.h"
#include "platform/wsc/QvWebSocketClient.h"

namespace {

int32_t ReplyTimeoutOverride() {
#ifndef QV_TEST_HOOKS
  return 0;  // a shipped library keeps its reply time-outs, whatever the host's environment says
#else
  static const int32_t value = [] {
    const std::string text = QvEnvironmentValue(kReplyTimeoutTestVariable);
    int32_t ms = 0;
    if (text.empty()) return 0;
    const std::string_view view(text);
    auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), ms);
    return ec == std::errc() && end == view.data() + view.size() && ms > 0 ? ms : 0;
  }();
  return value;
#endif
}

}  // namespace

int32_t EffectiveReplyTimeout(int32_t aTimeout) {
  if (aTimeout == 0) return 0;
  const int32_t custom = ReplyTimeoutOverride();
  return custom > 0 ? custom : aTimeout;
}

std::string MakeOneTimeText() {
  // The text is the nonce the support request's security hash covers, so it comes from the
  // operating system's cryptographic generator. Bytes of 201 and above are dropped (201 = 3 x 67),
  // so every character of the set is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kOneTimeCharacters.size();
  std::string text;
  text.reserve(20);
  unsigned char bytes[32];
  while (text.size() < 20) {
    QvRandomBytes(bytes, sizeof bytes);
    for (unsigned char b : bytes) {
      if (b < kLimit && text.size() < 20) text += kOneTimeCharacters[b % kOneTimeCharacters.size()];
    }
  }
  QvSecureWipe(bytes, sizeof bytes);
  return text;
}

std::string kTaxFree_VEZOVO::ComputeOtpHash(const std::string& aOtp) const {
  const std::string joined = ToAsciiQuestion(fMerchantId + fVATNumber + fCountryCode + fActivationCode + aOtp);
  return QvSha256Hex(joined);
}

nlohmann::ordered_json kTaxFree_VEZOVO::StoreBlock(const std::string& aTerminal, const std::string& aOperatorId) const {
  nlohmann::ordered_json store = nlohmann::ordered_json::object();
  store["merchantId"] = fMerchantId;
  store["vatNumber"] = fVATNumber;
  store["country"] = fCountryCode;
  store["posVersion"] = gApplication != nullptr ? gApplication->Info().Version() : std::string();
  store["terminal"] = aTerminal;
  store["operatorId"] = aOperatorId;
  return store;
}

std::string kTaxFree_VEZOVO::BuildGetStoreConfig() const {
  nlohmann::ordered_json message = nlohmann::ordered_json::object();
  message["Type"] = "GetStoreConfig";
  message["Datas"] = nlohmann::ordered_json::object();
  message["Datas"]["store"] = StoreBlock("", "");
  message["VezovoSocketID"] = "";
  return WireJson(message);
}

void TRTThread::Execute() {
  // Runs on the send thread, inside the host's process: whatever fails ends this exchange with the
  // error instead of leaving the thread.
  try {
    ftaxfree->fIOHandler->WriteLog(let_info, MessageType + " Sending", Content);
    ftaxfree->Client().WriteText(Content);
    if (Timeout != 0) ftaxfree->WaitForMessageReceived(static_cast<int32_t>(Timeout));
  } catch (const std::exception& e) {
    ftaxfree->FailAction(MessageType + " Send Error", e.what());
  } catch (...) {
    ftaxfree->FailAction(MessageType + " Send Error", "Unknown error");
  }
}

bool kTaxFree_VEZOVO::SendRequest(const std::string& aType, const std::string& aText, uint32_t aTimeout) {
  auto sender = std::make_shared<TRTThread>();
  sender->MessageType = aType;
  sender->Content = aText;
  sender->Timeout = aTimeout;
  sender->ftaxfree = this;
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(fThreadsLock);
  if (State() == ExchangeState::ShutDown) return false;
  // Finished senders are joined here, so the list stays as short as the requests in flight.
  for (auto it = fSendThreads.begin(); it != fSendThreads.end();) {
    if (it->fDone->load(std::memory_order_acquire) && it->fThread.get_id() != std::this_thread::get_id()) {
      it->fThread.join();
      it = fSendThreads.erase(it);
    } else {
      ++it;
    }
  }
  fSendThreads.push_back(SendThread{std::thread([sender, done] {
                                      sender->Execute();
                                      done->store(true, std::memory_order_release);
                                      QvLeaveThreadIfUnloading();
                                    }),
                                    done});
  return true;
}

kTaxFree_VEZOVO::Outcome kTaxFree_VEZOVO::Exchange(const std::string& aType, const std::string& aText,
                                                   uint32_t aTimeout, ExchangeState aStart) {
  if (!Transition(aStart)) throw EQvError("The device is closing");
  // Client() before the send thread starts: that thread only uses the client the host made.
  Client();
  bool sent = false;
  try {
    sent = SendRequest(aType, aText, aTimeout);
  } catch (const std::exception& e) {
    FailAction(aType + " Send Error", e.what());
  }
  if (!sent) EndAction(Outcome::HandlerFailed, -1, "The device is closing");
  if (!WaitForActionCompleted(-1) && EndAction(Outcome::Bound, -5, "Timeout on Waiting for Message")) {
    fIOHandler->WriteLog(let_error, "WaitForActionCompleted", "Timeout");
  }
  std::lock_guard<std::mutex> lock(fWaitLock);
  const Outcome outcome = fExchangeState == ExchangeState::Completed ? fOutcome : Outcome::Bound;
  if (Allowed(fExchangeState, ExchangeState::Idle)) {
    fExchangeState = ExchangeState::Idle;
    fWaitChanged.notify_all();
  }
  return outcome;
}
