#pragma once
// Starting other programs.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

// The desktop's "open" action on a file, started detached; failures are ignored. The opener is
// the program named by QV_OPEN_COMMAND when that variable is set and not empty (tests watch the
// hand-over through it), else xdg-open.
void QvShellOpen(const std::string& aPath);
inline constexpr const char* kQvOpenCommandVariable = "QV_OPEN_COMMAND";

// How a child's wait ended.
enum class QvChildEnd { Exited, Signalled, TimedOut, Cancelled };

// A helper program run as a child: arguments passed as they are (no shell), standard input (unless
// StartWithInput) and output on /dev/null, standard error captured for the caller's log. The child
// leads its own process group, so ending it also ends what it started. The destructor kills and
// reaps a child that still runs: no child outlives its owner.
class QvChildProcess {
public:
  QvChildProcess() = default;
  ~QvChildProcess();
  QvChildProcess(const QvChildProcess&) = delete;
  QvChildProcess& operator=(const QvChildProcess&) = delete;

  // False with aError set when the program cannot be started.
  bool Start(const std::string& aPath, const std::vector<std::string>& aArgs, std::string& aError);
  // As Start, but the child's standard input comes from us: it stays open, with nothing to read,
  // until SendInput; the child reads end of file then (or when we end first).
  bool StartWithInput(const std::string& aPath, const std::vector<std::string>& aArgs, std::string& aError);
  // Writes aText to the child's standard input and closes it (an empty text only closes it).
  // Never blocks for long (a child that reads nothing for 5 s fails it) and never raises SIGPIPE;
  // false with aError set when the child has gone or does not read.
  bool SendInput(const std::string& aText, std::string& aError);
  // Waits until the child ends, aBound passes, or aCancelled (checked at least every 50 ms)
  // returns true; in the last two cases the child's group is killed and reaped before returning.
  QvChildEnd Wait(std::chrono::milliseconds aBound, const std::function<bool()>& aCancelled = {});
  // Kills the child's group and reaps the child; nothing when none runs.
  void Kill();

  bool Running() const { return fPid > 0; }
  // After Exited: the exit status; after Signalled: the signal number.
  int ExitCode() const { return fExitCode; }
  // What the child wrote to standard error (the first 64 KiB).
  const std::string& StdErr() const { return fStdErr; }

private:
  void DrainStdErr(bool aUntilEnd);
  void CloseDescriptors();

  // The process id, its pidfd and the standard-error pipe; on Windows the process handle, its
  // job object and the pipe, as HandleToLong gives them.
  int fPid = -1;
  int fPidFd = -1;
  int fErrFd = -1;
  int fInFd = -1;  // our end of the child's standard input (StartWithInput), until SendInput
  int fExitCode = 0;
  std::string fStdErr;
};
