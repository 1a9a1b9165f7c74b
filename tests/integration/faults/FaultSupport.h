#pragma once
// What the fault tests share: running the fault probe (through /bin/sh, so that a test can put
// it in a private mount namespace first) and reading what a process left behind.
#include <string>
#include <vector>

struct ProbeRun {
  int Status = -1;     // exit status, or -1 when it did not exit normally (a crash, the time bound)
  std::string Output;  // stdout and stderr
};

// Runs the shell script aScript with $PROBE, $LIB and $URL set and aArgs as $1 ...; every run
// ends within aSeconds (then it is killed).
ProbeRun RunProbeScript(const std::string& aScript, const std::string& aUrl, const std::vector<std::string>& aArgs,
                        const std::string& aWorkDir, int aSeconds = 60);

// Every regular file under aFolder (recursively).
std::vector<std::string> FilesUnder(const std::string& aFolder);
// The folder the test executable (and the library) run from: its LogFiles/TaxFree holds the logs.
std::string ExecutableFolder();
// Today's local date as yyyymmdd, as the log file names carry it.
std::string TodayStamp();
// Permission bits of a path (-1 when it does not exist).
int ModeOf(const std::string& aPath);
