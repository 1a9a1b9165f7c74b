#pragma once
// A private CUPS scheduler for the spooler tests: its own configuration, spool, cache and log
// folders and a free loopback port; started with the suite, stopped at its end. The process's
// CUPS clients (ours and lpadmin) are pointed at it through CUPS_SERVER.
#include <sys/types.h>

#include <map>
#include <string>

#include "tests/base/TempFolder.h"

class TestCupsServer {
public:
  TestCupsServer();
  ~TestCupsServer();
  TestCupsServer(const TestCupsServer&) = delete;
  TestCupsServer& operator=(const TestCupsServer&) = delete;

  bool Running() const { return fPid > 0 && fFailure.empty(); }
  // Why the scheduler is not running (with the end of its error log).
  const std::string& Failure() const { return fFailure; }
  std::string Server() const { return "127.0.0.1:" + std::to_string(fPort); }
  // The scheduler's page log: one line per printed page, with the job's name.
  std::string PageLog() const { return ReadWholeFile(fRoot / "log/page_log"); }

  // Adds an enabled queue printing to aDeviceUri (a raw queue: no driver), with job defaults
  // such as printer-resolution-default=600dpi. Returns lpadmin's complaint, empty on success.
  std::string AddQueue(const std::string& aName, const std::string& aDeviceUri,
                       const std::map<std::string, std::string>& aDefaults = {});

  // Runs a program with the scheduler's address in its environment; its output and exit status.
  static int Run(const std::vector<std::string>& aArgs, std::string& aOutput);

private:
  std::string ErrorLogTail() const;

  TempFolder fRoot;
  uint16_t fPort = 0;
  pid_t fPid = -1;
  std::string fFailure;
};
