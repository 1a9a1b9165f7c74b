#pragma once
// Scenarios: how the simulator misbehaves, chosen on its command line.
//   [Type=]action[/count][:args]
// Type limits the scenario to requests of that type (default: every request); count limits how
// many times it applies (default: always). Actions:
//   error:CODE:DESCRIPTION  answer with an Error message
//   close                   answer with a Close message
//   delay:MS                the normal answer, MS milliseconds later (a typed delay followed by
//                           another typed reply action for that Type: that action, MS ms later)
//   noreply                 no answer
//   drop                    close TCP without a close frame, no answer
//   dropreply               handle the request as usual (a commit issues its voucher), then close
//                           TCP without a close frame instead of answering
//   nonjson[:TEXT]          a text that is not JSON, then the normal answer
//   huge[:BYTES]            a text message of BYTES bytes (default 17 MiB), then the normal answer
//   trickle[:MS]            the normal answer in one-byte WebSocket frames, MS ms apart (default 5)
//   reset                   half of the normal answer's frame, then a TCP reset
//   refuse                  reject WebSocket upgrades with HTTP 503 (connection level; no Type)
//   closedelay:MS           answer the client's close frame MS milliseconds late (connection
//                           level; no Type; counted per close handshake)
// Shaping actions change what the normal answer holds instead of replacing it:
//   autosubmit:MS           the shopper page submits itself MS ms after loading (SetTaxFree)
//   voucher:pdf|text        the voucher's format (CommitTaxFree, ReprintTaxFree, VoidTaxFree)
//   nodob                   no shopper.dateOfBirth in the CommitTaxFree reply
//   nolinecount             a text voucher without its total_number_of_lines (CommitTaxFree)
//   fileformat:FORMAT       the voucher's file.format is FORMAT, its buffer unchanged (CommitTaxFree)
//   deny:CODE:DESCRIPTION   refuse a reprint or void with that code and description
//   nofile                  a reprint or void reply without its file
//   nodates                 a status reply without any date
//   baddate[:TEXT]          a status reply whose Last_update does not parse
//   nourl                   a GetSupport reply without url
// A Type of a message the simulator sends on its own (TaxFreeRefund) takes the reply actions
// above in place of that message.
#include <functional>
#include <optional>
#include <string>
#include <vector>

enum class SimAction {
  sa_Error, sa_Close, sa_Delay, sa_NoReply, sa_Drop, sa_DropReply, sa_NonJson, sa_Refuse, sa_CloseDelay, sa_Huge,
  sa_Trickle, sa_Reset,
  // shaping actions
  sa_AutoSubmit, sa_Voucher, sa_NoDateOfBirth, sa_Deny, sa_NoFile, sa_NoDates, sa_BadDate, sa_NoUrl, sa_NoLineCount,
  sa_FileFormat
};

// Whether the action changes the content of the normal answer rather than replacing it.
bool SimIsShaping(SimAction aAction);
// Whether the action applies to a connection rather than to a message (refuse, closedelay).
bool SimIsConnectionLevel(SimAction aAction);

struct SimScenario {
  std::string fType;  // empty: every request
  SimAction fAction = SimAction::sa_NoReply;
  int fRemaining = -1;  // -1: unlimited
  std::string fCode;
  std::string fDescription;
  int fDelayMs = 0;  // delay, closedelay, autosubmit and trickle milliseconds; huge: the size in bytes
  std::string fText;  // nonjson text; voucher format ("pdf" or "text"); baddate text; fileformat format
};

// Reads one scenario text; false with the reason in aWhy when it is malformed.
bool ParseSimScenario(const std::string& aSpec, SimScenario& aScenario, std::string& aWhy);

// The scenarios in force. Single-threaded: the simulator runs one I/O thread.
class SimScenarioBook {
public:
  void Add(const SimScenario& aScenario) { fList.push_back(aScenario); }
  // The reply scenario for a request of aType, counted as used: a typed one before an untyped one.
  std::optional<SimScenario> TakeForMessage(const std::string& aType);
  // The reply scenario for a message the simulator sends on its own: typed ones only.
  std::optional<SimScenario> TakeForPush(const std::string& aType);
  // What a delay of aType ends in: another typed reply action for aType (counted as used), or
  // nothing for the normal answer.
  std::optional<SimScenario> TakeAfterDelay(const std::string& aType);
  // The shaping scenario with aAction for a request of aType, counted as used.
  std::optional<SimScenario> TakeShaping(const std::string& aType, SimAction aAction);
  // Whether this upgrade is to be refused, counted as used.
  bool TakeRefuse();
  // How late this close handshake is answered (closedelay), counted as used; nothing: at once.
  std::optional<SimScenario> TakeCloseDelay();

private:
  std::optional<SimScenario> Take(const std::string* aType, bool aUntyped,
                                  const std::function<bool(SimAction)>& aWanted);
  std::vector<SimScenario> fList;
};
