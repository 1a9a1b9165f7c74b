// The service's messages fed to the VEZOVO driver's message handling in each state of an
// operation, through the seam (as if the WebSocket client delivered them; no connection).
// The first byte picks the state the exchange is in when the first text arrives (Idle, waiting
// for its reply, its ending claimed by the time-out, completed); the rest is one or more texts
// separated by NUL bytes, delivered in turn (later texts meet the state the earlier ones left).
//
// Properties after every text: an exchange waiting for its reply either still waits (the text was
// ignored) or has completed with a reply (a refusing one records -2 and its message), or with a
// listed error and its message (-1 handler failure, -3 closed by the user, -10 service error); one that is idle, being ended or completed
// is left exactly as it was, error included.
#include <cstdint>
#include <memory>
#include <string>

#include "base/uQV_Base.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/VezovoSeam.h"
#include "host/uQvTaxFree.h"
#include "io/uQVIOHandler.h"

namespace {

using vezovo_seam::Outcome;
using vezovo_seam::State;

const char* StateName(State aState) {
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

kTaxFree_VEZOVO& Device() {
  static kTaxFree_VEZOVO* sDevice = [] {
    CreateApplication();
    kTaxFreeHandler handler;
    handler.Deserialize("<R><Driver>QVTF_VEZOVO_10</Driver><LogId>fuzz</LogId>"
                        "<Connection><Type>HTTP</Type><URL>wss://127.0.0.1:9/</URL></Connection>"
                        "<Parameters><MerchantId>M-1</MerchantId><VATNumber>IT01234567890</VATNumber>"
                        "<CountryCode>IT</CountryCode><ActivationCode>K-9</ActivationCode></Parameters></R>",
                        {dt_Open});
    return new kTaxFree_VEZOVO(handler);  // lives for the process, as an open device would
  }();
  return *sDevice;
}

// Brings the machine to aState from Idle.
void Enter(kTaxFree_VEZOVO& aDevice, State aState) {
  aDevice.fIOHandler->ResetCustomError();
  if (aState == State::Idle) return;
  QV_FUZZ_CHECK(vezovo_seam::StartExchange(aDevice), "Idle -> AwaitingReply refused");
  if (aState == State::AwaitingReply) return;
  QV_FUZZ_CHECK(vezovo_seam::ClaimTimeOut(aDevice), "AwaitingReply -> Ending refused");
  if (aState == State::Ending) return;
  vezovo_seam::FinishTimeOut(aDevice);
}

// Back to Idle whatever the texts left, as the operation and its send thread would.
void Leave(kTaxFree_VEZOVO& aDevice) {
  if (aDevice.State() == State::AwaitingReply) vezovo_seam::ClaimTimeOut(aDevice);
  if (aDevice.State() == State::Ending) vezovo_seam::FinishTimeOut(aDevice);
  if (aDevice.State() == State::Completed) vezovo_seam::ReleaseExchange(aDevice);
  QV_FUZZ_CHECK(aDevice.State() == State::Idle, "the exchange cannot return to Idle from %s",
                StateName(aDevice.State()));
}

void Deliver(kTaxFree_VEZOVO& aDevice, const std::string& aText) {
  const State before = aDevice.State();
  const int32_t codeBefore = aDevice.fIOHandler->ErrorCode();
  const std::string messageBefore = aDevice.fIOHandler->ErrorMessage();
  const Outcome outcomeBefore = vezovo_seam::CurrentOutcome(aDevice);

  vezovo_seam::DeliverMessage(aDevice, aText);

  const State after = aDevice.State();
  const int32_t code = aDevice.fIOHandler->ErrorCode();
  const std::string message = aDevice.fIOHandler->ErrorMessage();
  if (before != State::AwaitingReply) {
    QV_FUZZ_CHECK(after == before && code == codeBefore && message == messageBefore &&
                      vezovo_seam::CurrentOutcome(aDevice) == outcomeBefore,
                  "a text in state %s changed it to %s, error %d '%s' (was %d '%s')", StateName(before),
                  StateName(after), code, message.c_str(), codeBefore, messageBefore.c_str());
    return;
  }
  QV_FUZZ_CHECK(after == State::AwaitingReply || after == State::Completed,
                "a text left the exchange in %s", StateName(after));
  if (after == State::AwaitingReply) {
    QV_FUZZ_CHECK(code == 0, "an ignored text recorded error %d '%s'", code, message.c_str());
    return;
  }
  const Outcome outcome = vezovo_seam::CurrentOutcome(aDevice);
  switch (outcome) {
    case Outcome::Reply:
      // A reply the service uses to refuse (a reprint or void with an error code) records -2.
      QV_FUZZ_CHECK(code == 0 || (code == -2 && !message.empty()), "a reply completed the exchange with error %d '%s'",
                    code, message.c_str());
      break;
    case Outcome::HandlerFailed:
    case Outcome::Closed:
    case Outcome::ServiceError: {
      const int32_t expected = outcome == Outcome::HandlerFailed ? -1 : outcome == Outcome::Closed ? -3 : -10;
      QV_FUZZ_CHECK(code == expected && !message.empty(), "outcome %d ended with error %d '%s'",
                    static_cast<int>(outcome), code, message.c_str());
      break;
    }
    default:
      QV_FUZZ_CHECK(false, "a text ended the exchange with outcome %d", static_cast<int>(outcome));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, std::size_t aSize) {
  if (aSize == 0) return 0;
  kTaxFree_VEZOVO& device = Device();
  static const State kStates[] = {State::Idle, State::AwaitingReply, State::Ending, State::Completed};
  Enter(device, kStates[aData[0] % 4]);
  const std::string rest(reinterpret_cast<const char*>(aData + 1), aSize - 1);
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = rest.find('\0', from);
    Deliver(device, rest.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  Leave(device);
  return 0;
}
