#pragma once
// Test-only seam into the VEZOVO driver's message handling: hands a text to a device as if its
// WebSocket client had delivered it, and moves the exchange state machine the way the operation
// and its send thread do, so a fuzz target can feed service messages in each state of an
// operation without a connection. Nothing of the library calls it.
#include <string>

#include "driver/uQVTF_VEZOVO_10.h"

namespace vezovo_seam {

using State = kTaxFree_VEZOVO::ExchangeState;
using Outcome = kTaxFree_VEZOVO::Outcome;

// The client's message event (OnWSCMessage), on the calling thread.
void DeliverMessage(kTaxFree_VEZOVO& aDevice, const std::string& aText);
// A request sent: Idle -> AwaitingReply. False when the machine is elsewhere.
bool StartExchange(kTaxFree_VEZOVO& aDevice);
// The send thread's reply time-out claiming the ending (AwaitingReply -> Ending), without
// finishing it yet; FinishEnding then records -5 and completes, as the send thread does.
bool ClaimTimeOut(kTaxFree_VEZOVO& aDevice);
void FinishTimeOut(kTaxFree_VEZOVO& aDevice);
// The operation reading its outcome: Completed -> Idle. Returns the outcome it read.
Outcome ReleaseExchange(kTaxFree_VEZOVO& aDevice);
// How the exchange in flight (or the last one) ended.
Outcome CurrentOutcome(const kTaxFree_VEZOVO& aDevice);

}  // namespace vezovo_seam
