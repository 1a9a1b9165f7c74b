// The seam reaches private members of kTaxFree_VEZOVO without changing the class: an explicit
// template instantiation may name a private member (access is not checked there), and the
// friend function it defines hands the member pointer out. Used by the fuzz target only.
#include "fuzz/VezovoSeam.h"

#include "io/uQVIOHandler.h"

namespace {

template <class TTag, typename TTag::type TMember>
struct Expose {
  friend typename TTag::type Member(TTag) { return TMember; }
};

using K = kTaxFree_VEZOVO;

struct OnMessageTag {
  using type = void (K::*)(const std::string&);
  friend type Member(OnMessageTag);
};
struct TransitionTag {
  using type = bool (K::*)(K::ExchangeState, K::Outcome);
  friend type Member(TransitionTag);
};
struct OutcomeTag {
  using type = K::Outcome K::*;
  friend type Member(OutcomeTag);
};

template struct Expose<OnMessageTag, &K::OnWSCMessage>;
template struct Expose<TransitionTag, &K::Transition>;
template struct Expose<OutcomeTag, &K::fOutcome>;

}  // namespace

namespace vezovo_seam {

void DeliverMessage(kTaxFree_VEZOVO& aDevice, const std::string& aText) { (aDevice.*Member(OnMessageTag{}))(aText); }

bool StartExchange(kTaxFree_VEZOVO& aDevice) {
  return (aDevice.*Member(TransitionTag{}))(State::AwaitingReply, Outcome::None);
}

bool ClaimTimeOut(kTaxFree_VEZOVO& aDevice) {
  return (aDevice.*Member(TransitionTag{}))(State::Ending, Outcome::TimedOut);
}

void FinishTimeOut(kTaxFree_VEZOVO& aDevice) {
  aDevice.fIOHandler->SetCustomError(-5, "Timeout on Waiting for Message");
  (aDevice.*Member(TransitionTag{}))(State::Completed, Outcome::None);
}

Outcome ReleaseExchange(kTaxFree_VEZOVO& aDevice) {
  const Outcome outcome = CurrentOutcome(aDevice);
  (aDevice.*Member(TransitionTag{}))(State::Idle, Outcome::None);
  return outcome;
}

// Single-threaded use: no other thread runs while the fuzz target reads it.
Outcome CurrentOutcome(const kTaxFree_VEZOVO& aDevice) { return aDevice.*Member(OutcomeTag{}); }

}  // namespace vezovo_seam
