// The service's messages fed to the VEZOVO driver's exchange engine and the device's handlers in
// each state of an operation, over a transport of this target's own that connects at once and
// delivers nothing by itself (no network).
// The first byte picks the state the exchange is in when the first text arrives (Idle, awaiting
// the reply to one of the five plain requests, completed) and the request; the rest is one or
// more texts separated by NUL bytes, delivered in turn (later texts meet the state the earlier
// ones left).
//
// Properties after every text: an exchange awaiting its reply either still waits (the text was
// ignored) or has completed with a reply (a refusing one records -2 and its message), or with a
// listed error and its message (-1 handler failure, -3 closed by the user, -10 service error); one
// that is idle or completed is left exactly as it was, error included.
#include <cstdint>
#include <memory>
#include <string>

#include "base/uQV_Base.h"
#include "driver/uQVTF_VEZOVO_10.h"
#include "fuzz/FuzzCheck.h"
#include "host/uQvTaxFree.h"
#include "io/uQVIOHandler.h"

namespace {

using State = QvVezovoExchange::State;
using Outcome = QvVezovoExchange::Outcome;

// Connects at once; writes go nowhere; nothing arrives but what the target delivers.
class SilentTransport : public QvVezovoTransport {
public:
  void SetEvents(Events aEvents) override { fEvents = std::move(aEvents); }
  void Open() override { fEvents.OnConnect(); }
  void Close() override {}
  void WriteText(const std::string&) override {}
  void StopEvents() override {}

private:
  Events fEvents;
};

const char* const kRequests[] = {"GetStoreConfig", "ReprintTaxFree", "VoidTaxFree", "GetTaxFreeStatus", "GetSupport"};

kTaxFree_VEZOVO& Device() {
  static kTaxFree_VEZOVO* sDevice = [] {
    CreateApplication();
    kTaxFreeHandler handler;
    handler.Deserialize("<R><Driver>QVTF_VEZOVO_10</Driver><LogId>fuzz</LogId>"
                        "<Connection><Type>HTTP</Type><URL>wss://127.0.0.1:9/</URL></Connection>"
                        "<Parameters><MerchantId>M-1</MerchantId><VATNumber>IT01234567890</VATNumber>"
                        "<CountryCode>IT</CountryCode><ActivationCode>K-9</ActivationCode></Parameters></R>",
                        {dt_Open});
    // Lives for the process, as an open device would.
    auto* device = new kTaxFree_VEZOVO(handler, [] { return std::make_unique<SilentTransport>(); });
    device->Engine().Connect();
    return device;
  }();
  return *sDevice;
}

// Brings the engine from Idle to the state aChoice names, awaiting the reply to aRequest.
void Enter(QvVezovoExchange& aEngine, kIOHandler& aLog, uint8_t aChoice) {
  aLog.ResetCustomError();
  const int state = aChoice % 3;  // 0 Idle, 1 awaiting a reply, 2 completed
  if (state == 0) return;
  QV_FUZZ_CHECK(aEngine.Begin(kRequests[(aChoice / 3) % 5], "{}", 0), "Idle -> AwaitingReply refused");
  if (state == 1) return;
  QV_FUZZ_CHECK(aEngine.End(Outcome::TimedOut, -5, "Timeout on Waiting for Message"), "the ending was refused");
}

// Back to Idle whatever the texts left, as the operation and its send thread would.
void Leave(QvVezovoExchange& aEngine) {
  if (aEngine.CurrentState() == State::AwaitingReply) aEngine.End(Outcome::TimedOut, -5, "Timeout on Waiting for Message");
  aEngine.Release();
  QV_FUZZ_CHECK(aEngine.CurrentState() == State::Idle, "the exchange cannot return to Idle from %s",
                QvVezovoExchange::Name(aEngine.CurrentState()));
}

void Deliver(QvVezovoExchange& aEngine, kIOHandler& aLog, const std::string& aText) {
  const State before = aEngine.CurrentState();
  const int32_t codeBefore = aLog.ErrorCode();
  const std::string messageBefore = aLog.ErrorMessage();
  const Outcome outcomeBefore = aEngine.CurrentOutcome();

  aEngine.Deliver(aText);

  const State after = aEngine.CurrentState();
  const int32_t code = aLog.ErrorCode();
  const std::string message = aLog.ErrorMessage();
  if (before != State::AwaitingReply) {
    QV_FUZZ_CHECK(after == before && code == codeBefore && message == messageBefore &&
                      aEngine.CurrentOutcome() == outcomeBefore,
                  "a text in state %s changed it to %s, error %d '%s' (was %d '%s')", QvVezovoExchange::Name(before),
                  QvVezovoExchange::Name(after), code, message.c_str(), codeBefore, messageBefore.c_str());
    return;
  }
  QV_FUZZ_CHECK(after == State::AwaitingReply || after == State::Completed, "a text left the exchange in %s",
                QvVezovoExchange::Name(after));
  if (after == State::AwaitingReply) {
    QV_FUZZ_CHECK(code == 0, "an ignored text recorded error %d '%s'", code, message.c_str());
    return;
  }
  const Outcome outcome = aEngine.CurrentOutcome();
  switch (outcome) {
    case Outcome::Reply:
      // A reply the service uses to refuse (a reprint or void with an error code) records -2.
      QV_FUZZ_CHECK(code == 0 || (code == -2 && !message.empty()),
                    "a reply completed the exchange with error %d '%s'", code, message.c_str());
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
  QvVezovoExchange& engine = device.Engine();
  Enter(engine, *device.fIOHandler, aData[0]);
  const std::string rest(reinterpret_cast<const char*>(aData + 1), aSize - 1);
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = rest.find('\0', from);
    Deliver(engine, *device.fIOHandler, rest.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  Leave(engine);
  return 0;
}
