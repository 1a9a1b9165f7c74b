// Command-line switches, standard folders and the message-or-log helper.
#include <cstdio>

#include "base/uQV_Base.h"
#include "platform/QvMessageBox.h"
#include "platform/QvPaths.h"

// The first argument equal to the name, or starting with the name and then ':' or '=', wins,
// ignoring case. For example, "/Port:COM3" with name "/port" gives "COM3", and "/port" alone gives
// "". With aWhole the argument comes back whole, in its own case.
std::string GetCommandLineSwitch(const std::vector<std::string>& aArguments, const std::string& aName, bool aWhole) {
  std::string name = AsciiLower(aName);
  for (const std::string& arg : aArguments) {
    std::string lower = AsciiLower(arg);
    bool matches = lower == name || lower.rfind(name + ":", 0) == 0 || lower.rfind(name + "=", 0) == 0;
    if (!matches) continue;
    if (aWhole) return arg;
    return arg.size() > aName.size() ? arg.substr(aName.size() + 1) : std::string();
  }
  return {};
}

std::string GetCommandLineSwitch(const std::string& aName, bool aWhole) {
  std::vector<std::string> args = QvCommandLineArgs();
  // Without this, a program whose name matched the switch would be taken as one.
  if (!args.empty()) args.erase(args.begin());  // the program name
  return GetCommandLineSwitch(args, aName, aWhole);
}

std::string GetApplicationDir() { return QvExecutableDir(); }

namespace {
struct LogFilesPlace {
  std::string fDir;
  std::string fNotice;
};

// The choice is made once per process; a folder that later becomes writable or read-only does not
// move the logs. The folder beside the executable comes first, then the state folder. When neither
// can be written, fDir still names the first, so the log writer's appends there fail and their
// lines are lost. The notice goes to standard error only on that first call.
const LogFilesPlace& ChosenLogFilesPlace() {
  static const LogFilesPlace place = [] {
    LogFilesPlace p;
    const std::string folder = std::string("LogFiles") + kQvPathDelim;
    const std::string beside = GetApplicationDir() + folder;
    p.fDir = beside;
    if (QvCanWriteDirectory(beside)) return p;
    const std::string state = QvStateDir();
    if (!state.empty() && QvCanWriteDirectory(state + folder)) {
      p.fDir = state + folder;
      p.fNotice = "LogFiles: " + beside + " cannot be written; logs go to " + p.fDir;
    } else {
      p.fNotice = "LogFiles: neither " + beside + " nor the state folder can be written; logs are lost";
    }
    std::fprintf(stderr, "%s\n", p.fNotice.c_str());
    return p;
  }();
  return place;
}
}  // namespace

std::string GetLogFilesDir() { return ChosenLogFilesPlace().fDir; }
std::string GetLogFilesNotice() { return ChosenLogFilesPlace().fNotice; }

std::string GetApplicationName() { return QvExecutableName(); }

std::string GetTempDirectory() { return QvTempDir(); }

void ShowMessageOrLog(tQV_MessageType aEntryType, const std::string& aMessage) {
  tQV_Application* app = gApplication;
  // In batch mode nothing is shown: the text only goes to the log.
  if (app && app->IsBatch()) {
    app->Log(aEntryType, aMessage);
    return;
  }
  // Without a desktop box the text has gone to standard error; keep it in the log as well.
  if (!QvShowMessageBox(aEntryType == let_error, aMessage) && app) app->Log(aEntryType, aMessage);
}
