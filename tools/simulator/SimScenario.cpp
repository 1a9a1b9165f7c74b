#include "tools/simulator/SimScenario.h"

#include <cctype>
#include <cstdlib>

namespace {
bool ParseCount(const std::string& aText, int& aValue) {
  if (aText.empty() || aText.size() > 9) return false;
  for (char c : aText) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  aValue = std::atoi(aText.c_str());
  return true;
}
}  // namespace

bool ParseSimScenario(const std::string& aSpec, SimScenario& aScenario, std::string& aWhy) {
  SimScenario s;
  std::string rest = aSpec;
  std::size_t colon = rest.find(':');
  std::size_t eq = rest.find('=');
  if (eq != std::string::npos && eq < colon) {
    s.fType = rest.substr(0, eq);
    rest = rest.substr(eq + 1);
    if (s.fType.empty()) {
      aWhy = "scenario '" + aSpec + "': empty message type";
      return false;
    }
  }
  colon = rest.find(':');
  std::string head = rest.substr(0, colon);
  std::string args = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
  bool hasArgs = colon != std::string::npos;
  std::size_t slash = head.find('/');
  std::string action = head.substr(0, slash);
  if (slash != std::string::npos) {
    if (!ParseCount(head.substr(slash + 1), s.fRemaining) || s.fRemaining == 0) {
      aWhy = "scenario '" + aSpec + "': bad count";
      return false;
    }
  }
  for (char& c : action) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (action == "error") {
    s.fAction = SimAction::sa_Error;
    std::size_t sep = args.find(':');
    s.fCode = hasArgs ? args.substr(0, sep) : "E99";
    s.fDescription = sep == std::string::npos ? "Simulated error" : args.substr(sep + 1);
  } else if (action == "close") {
    s.fAction = SimAction::sa_Close;
  } else if (action == "delay") {
    s.fAction = SimAction::sa_Delay;
    if (!ParseCount(args, s.fDelayMs)) {
      aWhy = "scenario '" + aSpec + "': delay needs milliseconds, as in delay:1500";
      return false;
    }
  } else if (action == "noreply") {
    s.fAction = SimAction::sa_NoReply;
  } else if (action == "drop") {
    s.fAction = SimAction::sa_Drop;
  } else if (action == "nonjson") {
    s.fAction = SimAction::sa_NonJson;
    s.fText = hasArgs ? args : "this is not JSON {";
  } else if (action == "refuse") {
    s.fAction = SimAction::sa_Refuse;
    if (!s.fType.empty()) {
      aWhy = "scenario '" + aSpec + "': refuse applies to connections, not to a message type";
      return false;
    }
  } else {
    aWhy = "scenario '" + aSpec + "': unknown action '" + action + "'";
    return false;
  }
  if (hasArgs && (s.fAction == SimAction::sa_Close || s.fAction == SimAction::sa_NoReply ||
                  s.fAction == SimAction::sa_Drop || s.fAction == SimAction::sa_Refuse)) {
    aWhy = "scenario '" + aSpec + "': " + action + " takes no arguments";
    return false;
  }
  aScenario = s;
  return true;
}

std::optional<SimScenario> SimScenarioBook::Take(bool aRefuse, const std::string* aType) {
  auto usable = [&](const SimScenario& s, bool typed) {
    if (s.fRemaining == 0 || (s.fAction == SimAction::sa_Refuse) != aRefuse) return false;
    return typed ? (aType != nullptr && !s.fType.empty() && s.fType == *aType) : s.fType.empty();
  };
  for (bool typed : {true, false}) {
    for (SimScenario& s : fList) {
      if (!usable(s, typed)) continue;
      if (s.fRemaining > 0) --s.fRemaining;
      return s;
    }
  }
  return std::nullopt;
}

std::optional<SimScenario> SimScenarioBook::TakeForMessage(const std::string& aType) { return Take(false, &aType); }

bool SimScenarioBook::TakeRefuse() { return Take(true, nullptr).has_value(); }
