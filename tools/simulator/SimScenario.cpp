/*
 * Turns --scenario texts into SimScenario records and picks them out of the book as the run goes.
 * A spec reads [Type=]action[/count][:args]; the action is case-insensitive, and each action
 * checks its own arguments. Actions fall into misbehaviours, connection-level ones (refuse,
 * closedelay) and shaping ones that change an answer's content, and each Take* asks for one kind.
 * A scenario typed for the message is preferred over an untyped one, and a positive count is used
 * up one call at a time.
 */
#include "tools/simulator/SimScenario.h"

#include <cctype>
#include <cstdlib>

namespace {
// Digits only, at most nine, so atoi cannot overflow an int (999999999 fits); a sign, a space or
// an empty text fails.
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
  // An '=' counts only before the first ':', so in "error:E1:a=b" it belongs to the arguments and
  // the scenario stays untyped.
  if (eq != std::string::npos && eq < colon) {
    s.fType = rest.substr(0, eq);
    rest = rest.substr(eq + 1);
    if (s.fType.empty()) {
      aWhy = "scenario '" + aSpec + "': empty message type";
      return false;
    }
  }
  // Searched again, because the type prefix may have been cut off.
  colon = rest.find(':');
  std::string head = rest.substr(0, colon);
  std::string args = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
  bool hasArgs = colon != std::string::npos;
  std::size_t slash = head.find('/');
  std::string action = head.substr(0, slash);
  if (slash != std::string::npos) {
    // A count of zero is refused, so "drop/0" fails rather than making a scenario that never
    // fires.
    if (!ParseCount(head.substr(slash + 1), s.fRemaining) || s.fRemaining == 0) {
      aWhy = "scenario '" + aSpec + "': bad count";
      return false;
    }
  }
  for (char& c : action) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (action == "error") {
    s.fAction = SimAction::sa_Error;
    std::size_t sep = args.find(':');
    // "error:E12:Bad thing" gives code E12 with that description; "error:E12" keeps "Simulated
    // error"; plain "error" gives E99.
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
  } else if (action == "dropreply") {
    s.fAction = SimAction::sa_DropReply;
  } else if (action == "nonjson") {
    s.fAction = SimAction::sa_NonJson;
    s.fText = hasArgs ? args : "this is not JSON {";
  } else if (action == "huge") {
    s.fAction = SimAction::sa_Huge;
    // huge keeps a size in bytes in fDelayMs: 17 MiB, 17825792 bytes, by default.
    s.fDelayMs = 17 * 1024 * 1024;
    if (hasArgs && !ParseCount(args, s.fDelayMs)) {
      aWhy = "scenario '" + aSpec + "': huge takes a size in bytes, as in huge:20000000";
      return false;
    }
  } else if (action == "trickle") {
    s.fAction = SimAction::sa_Trickle;
    s.fDelayMs = 5;
    if (hasArgs && !ParseCount(args, s.fDelayMs)) {
      aWhy = "scenario '" + aSpec + "': trickle takes milliseconds, as in trickle:20";
      return false;
    }
  } else if (action == "reset") {
    s.fAction = SimAction::sa_Reset;
  } else if (action == "refuse") {
    s.fAction = SimAction::sa_Refuse;
    // refuse and closedelay act on whole connections, so a Type= prefix is refused for them.
    if (!s.fType.empty()) {
      aWhy = "scenario '" + aSpec + "': refuse applies to connections, not to a message type";
      return false;
    }
  } else if (action == "closedelay") {
    s.fAction = SimAction::sa_CloseDelay;
    if (!s.fType.empty()) {
      aWhy = "scenario '" + aSpec + "': closedelay applies to connections, not to a message type";
      return false;
    }
    if (!ParseCount(args, s.fDelayMs)) {
      aWhy = "scenario '" + aSpec + "': closedelay needs milliseconds, as in closedelay:8000";
      return false;
    }
  } else if (action == "autosubmit") {
    s.fAction = SimAction::sa_AutoSubmit;
    if (!ParseCount(args, s.fDelayMs)) {
      aWhy = "scenario '" + aSpec + "': autosubmit needs milliseconds, as in autosubmit:500";
      return false;
    }
  } else if (action == "voucher") {
    s.fAction = SimAction::sa_Voucher;
    s.fText = args;
    // Arguments are not lower-cased like the action, so "voucher:PDF" fails.
    if (s.fText != "pdf" && s.fText != "text") {
      aWhy = "scenario '" + aSpec + "': voucher takes pdf or text";
      return false;
    }
  } else if (action == "nodob") {
    s.fAction = SimAction::sa_NoDateOfBirth;
  } else if (action == "deny") {
    s.fAction = SimAction::sa_Deny;
    std::size_t sep = args.find(':');
    // Same split as error: "deny:E41:No" gives E41 and "No"; plain "deny" gives E40 and "Operation
    // refused".
    s.fCode = hasArgs ? args.substr(0, sep) : "E40";
    s.fDescription = sep == std::string::npos ? "Operation refused" : args.substr(sep + 1);
  } else if (action == "nofile") {
    s.fAction = SimAction::sa_NoFile;
  } else if (action == "nodates") {
    s.fAction = SimAction::sa_NoDates;
  } else if (action == "baddate") {
    s.fAction = SimAction::sa_BadDate;
    s.fText = hasArgs ? args : "31/12/2024 10:00";
  } else if (action == "nourl") {
    s.fAction = SimAction::sa_NoUrl;
  } else if (action == "nolinecount") {
    s.fAction = SimAction::sa_NoLineCount;
  } else if (action == "fileformat") {
    s.fAction = SimAction::sa_FileFormat;
    s.fText = args;
    // Only a missing ':' fails; "fileformat:" is accepted and sets an empty format.
    if (!hasArgs) {
      aWhy = "scenario '" + aSpec + "': fileformat needs the format, as in fileformat:HTML";
      return false;
    }
  } else {
    aWhy = "scenario '" + aSpec + "': unknown action '" + action + "'";
    return false;
  }
  // Flag-like actions refuse any ':' suffix, even an empty one, so "close:" fails.
  if (hasArgs && (s.fAction == SimAction::sa_Close || s.fAction == SimAction::sa_NoReply ||
                  s.fAction == SimAction::sa_Drop || s.fAction == SimAction::sa_DropReply ||
                  s.fAction == SimAction::sa_Refuse || s.fAction == SimAction::sa_Reset ||
                  s.fAction == SimAction::sa_NoDateOfBirth || s.fAction == SimAction::sa_NoFile ||
                  s.fAction == SimAction::sa_NoDates || s.fAction == SimAction::sa_NoUrl ||
                  s.fAction == SimAction::sa_NoLineCount)) {
    aWhy = "scenario '" + aSpec + "': " + action + " takes no arguments";
    return false;
  }
  aScenario = s;
  return true;
}

// Shaping actions change what an answer contains and are found only through TakeShaping; the cases
// listed misbehave on delivery. Any action not listed counts as shaping.
bool SimIsShaping(SimAction aAction) {
  switch (aAction) {
    case SimAction::sa_Error:
    case SimAction::sa_Close:
    case SimAction::sa_Delay:
    case SimAction::sa_NoReply:
    case SimAction::sa_Drop:
    case SimAction::sa_DropReply:
    case SimAction::sa_NonJson:
    case SimAction::sa_Refuse:
    case SimAction::sa_CloseDelay:
    case SimAction::sa_Huge:
    case SimAction::sa_Trickle:
    case SimAction::sa_Reset:
      return false;
    default:
      return true;
  }
}

bool SimIsConnectionLevel(SimAction aAction) {
  return aAction == SimAction::sa_Refuse || aAction == SimAction::sa_CloseDelay;
}

// Two passes: first scenarios whose type equals *aType, then, when aUntyped is set, untyped ones;
// within a pass the first in fList order wins. A count of 0 means used up, a positive count is
// decremented, and a negative one is never touched, so it never runs out. With aType null the
// typed pass finds nothing.
std::optional<SimScenario> SimScenarioBook::Take(const std::string* aType, bool aUntyped,
                                                 const std::function<bool(SimAction)>& aWanted) {
  auto usable = [&](const SimScenario& s, bool typed) {
    if (s.fRemaining == 0 || !aWanted(s.fAction)) return false;
    return typed ? (aType != nullptr && !s.fType.empty() && s.fType == *aType) : s.fType.empty();
  };
  for (bool typed : {true, false}) {
    if (!typed && !aUntyped) break;
    for (SimScenario& s : fList) {
      if (!usable(s, typed)) continue;
      if (s.fRemaining > 0) --s.fRemaining;
      return s;
    }
  }
  return std::nullopt;
}

std::optional<SimScenario> SimScenarioBook::TakeForMessage(const std::string& aType) {
  // A request's answer can meet misbehaviours typed for it or untyped.
  return Take(&aType, true, [](SimAction a) { return !SimIsConnectionLevel(a) && !SimIsShaping(a); });
}

std::optional<SimScenario> SimScenarioBook::TakeForPush(const std::string& aType) {
  // Pushes look only at scenarios typed for the pushed message; untyped ones are left for answers
  // to requests.
  return Take(&aType, false, [](SimAction a) { return !SimIsConnectionLevel(a) && !SimIsShaping(a); });
}

std::optional<SimScenario> SimScenarioBook::TakeAfterDelay(const std::string& aType) {
  // After a delay has run, another misbehaviour for the type may follow, but never a second delay.
  return Take(&aType, false, [](SimAction a) {
    return !SimIsConnectionLevel(a) && a != SimAction::sa_Delay && !SimIsShaping(a);
  });
}

std::optional<SimScenario> SimScenarioBook::TakeShaping(const std::string& aType, SimAction aAction) {
  // One exact shaping action, typed first, then untyped; each call that finds one uses up a count,
  // so a caller should ask only when the shaping would take effect.
  return Take(&aType, true, [aAction](SimAction a) { return a == aAction; });
}

bool SimScenarioBook::TakeRefuse() {
  // Connection-level actions are untyped by construction, so only the untyped pass can match here.
  return Take(nullptr, true, [](SimAction a) { return a == SimAction::sa_Refuse; }).has_value();
}

std::optional<SimScenario> SimScenarioBook::TakeCloseDelay() {
  return Take(nullptr, true, [](SimAction a) { return a == SimAction::sa_CloseDelay; });
}
