#pragma once
// Scenarios: how the simulator misbehaves, chosen on its command line.
//   [Type=]action[/count][:args]
// Type limits the scenario to requests of that type (default: every request); count limits how
// many times it applies (default: always). Actions:
//   error:CODE:DESCRIPTION  answer with an Error message
//   close                   answer with a Close message
//   delay:MS                the normal answer, MS milliseconds later
//   noreply                 no answer
//   drop                    close TCP without a close frame, no answer
//   nonjson[:TEXT]          a text that is not JSON, then the normal answer
//   refuse                  reject WebSocket upgrades with HTTP 503 (connection level; no Type)
#include <optional>
#include <string>
#include <vector>

enum class SimAction { sa_Error, sa_Close, sa_Delay, sa_NoReply, sa_Drop, sa_NonJson, sa_Refuse };

struct SimScenario {
  std::string fType;  // empty: every request
  SimAction fAction = SimAction::sa_NoReply;
  int fRemaining = -1;  // -1: unlimited
  std::string fCode;
  std::string fDescription;
  int fDelayMs = 0;
  std::string fText;
};

// Reads one scenario text; false with the reason in aWhy when it is malformed.
bool ParseSimScenario(const std::string& aSpec, SimScenario& aScenario, std::string& aWhy);

// The scenarios in force. Single-threaded: the simulator runs one I/O thread.
class SimScenarioBook {
public:
  void Add(const SimScenario& aScenario) { fList.push_back(aScenario); }
  // The scenario for a request of aType, counted as used: a typed one before an untyped one.
  std::optional<SimScenario> TakeForMessage(const std::string& aType);
  // Whether this upgrade is to be refused, counted as used.
  bool TakeRefuse();

private:
  std::optional<SimScenario> Take(bool aRefuse, const std::string* aType);
  std::vector<SimScenario> fList;
};
