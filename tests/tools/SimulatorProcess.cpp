/*
 * Starts tfsimulator as a child process with stdin and stdout on pipes, and blocks until it prints
 * its URL, CERT and KEY header lines, taking the port from the URL. After that a drain thread
 * appends the rest of the output, line by line, to fLines under fLock and wakes WaitForOutput
 * callers. "--port 0" is added unless the caller passes --port. Sharing instances reuse one
 * certificate that the first of them generated into a process-wide folder; the others each get
 * their own folder, which the destructor removes. Stop sends SIGTERM and escalates to SIGKILL
 * after 5 s, and the destructor stops the child before joining the thread and closing the pipes.
 */
#include "tests/tools/SimulatorProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace {

constexpr std::chrono::seconds kStartTimeout{30};  // sanitizer builds start slowly
constexpr std::chrono::seconds kStopTimeout{5};

// mkdtemp rewrites the XXXXXX in place through data(), so the returned string is the created
// folder.
std::string MakeTempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tfsim-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a folder like " + pattern);
  return pattern;
}

// Removes only the two PEM files; rmdir fails and leaves the folder when anything else is in it.
void RemoveCertFolder(const std::string& aDir) {
  if (aDir.empty()) return;
  std::remove((aDir + "/cert.pem").c_str());
  std::remove((aDir + "/key.pem").c_str());
  ::rmdir(aDir.c_str());
}

// The certificate every sharing simulator of this process serves.
struct SharedCertificate {
  std::mutex fLock;
  std::string fDir, fCert, fKey;
  ~SharedCertificate() { RemoveCertFolder(fDir); }
};
// A function-local static, so the shared folder is removed once, at process exit.
SharedCertificate& Shared() {
  static SharedCertificate s;
  return s;
}

}  // namespace

// The environment variable wins when it is set and non-empty; otherwise the build-time path is
// used, and without one the call throws.
std::string SimulatorProcess::Executable() {
  const char* env = std::getenv("QV_TFSIMULATOR");
  if (env != nullptr && *env != '\0') return env;
#ifdef QV_TFSIMULATOR_PATH
  return QV_TFSIMULATOR_PATH;
#else
  throw std::runtime_error("tfsimulator location unknown: set QV_TFSIMULATOR");
#endif
}

SimulatorProcess::SimulatorProcess(std::vector<std::string> aArgs, bool aShareCertificate) {
  // When sharing, the lock is held for the rest of the constructor, so a second sharing instance
  // waits until the first has read its header and stored the CERT and KEY paths below.
  std::unique_lock<std::mutex> shareLock(Shared().fLock, std::defer_lock);
  std::vector<std::string> args{Executable(), "--stdin-stop"};
  bool hasPort = false;
  for (const std::string& a : aArgs) hasPort = hasPort || a == "--port";
  if (!hasPort) args.insert(args.end(), {"--port", "0"});
  if (aShareCertificate) {
    shareLock.lock();  // the first one generates; the others wait for it and reuse
    if (!Shared().fCert.empty()) {
      args.insert(args.end(), {"--cert", Shared().fCert, "--key", Shared().fKey});
    } else {
      Shared().fDir = MakeTempFolder();
      args.insert(args.end(), {"--cert-dir", Shared().fDir});
    }
  } else {
    fOwnCertDir = MakeTempFolder();
    args.insert(args.end(), {"--cert-dir", fOwnCertDir});
  }
  args.insert(args.end(), aArgs.begin(), aArgs.end());

  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> argv;
  // argv points into args' strings, which stay alive until after the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = ::posix_spawn(&fPid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  fStdin = in[1];
  fStdout = out[0];
  if (rc != 0) {
    ::close(fStdin);
    ::close(fStdout);
    fPid = -1;
    throw std::runtime_error("cannot start " + args[0] + ": " + std::string(std::strerror(rc)));
  }

  // Header lines: URL, CERT, KEY.
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  // Loops until a "\nKEY " line is present together with the newline that ends it, so the KEY path
  // is complete.
  while (text.find("\nKEY ") == std::string::npos || text.find('\n', text.find("\nKEY ") + 1) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fStdout, POLLIN, 0};
    char buf[4096];
    // -2 marks a time-out or a failed poll, keeping it apart from 0 (the child closed its output)
    // and -1 (a read error).
    ssize_t n = left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) > 0 ? ::read(fStdout, buf, sizeof buf) : -2;
    if (n == -1 && errno == EINTR) continue;
    if (n <= 0) {
      // Stopping the child first records its exit status, which the message then reports.
      Stop();
      ::close(fStdin);
      ::close(fStdout);
      throw std::runtime_error("tfsimulator did not start (" + std::string(n == -2 ? "time-out" : "exited") +
                               ", exit status " + std::to_string(fExitStatus) + "); output: " + text);
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) {
      // An unterminated tail is kept so that Drain continues the same line.
      fPartial = text.substr(pos);
      break;
    }
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.rfind("URL ", 0) == 0) {
      fUrl = line.substr(4);
    } else if (line.rfind("CERT ", 0) == 0) {
      fCertFile = line.substr(5);
    } else if (line.rfind("KEY ", 0) == 0) {
      fKeyFile = line.substr(4);
    } else {
      fLines.push_back(line);
    }
  }
  std::size_t colon = fUrl.rfind(':');
  fPort = colon == std::string::npos ? 0 : std::atoi(fUrl.c_str() + colon + 1);
  if (aShareCertificate && Shared().fCert.empty()) {
    Shared().fCert = fCertFile;
    Shared().fKey = fKeyFile;
  }
  // Started last: until now only this thread touches fLines and fPartial, so they were written
  // without the lock.
  fDrain = std::thread([this] { Drain(); });
}

SimulatorProcess::~SimulatorProcess() {
  Stop();
  if (fDrain.joinable()) fDrain.join();
  if (fStdin >= 0) ::close(fStdin);
  if (fStdout >= 0) ::close(fStdout);
  RemoveCertFolder(fOwnCertDir);
}

void SimulatorProcess::Drain() {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fStdout, buf, sizeof buf);
    if (n == -1 && errno == EINTR) continue;
    // EOF, when the child closes its output, or a read error ends the thread.
    if (n <= 0) return;
    std::lock_guard<std::mutex> lock(fLock);
    fPartial.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = fPartial.find('\n')) != std::string::npos) {
      fLines.push_back(fPartial.substr(0, nl));
      fPartial.erase(0, nl + 1);
    }
    fChanged.notify_all();
  }
}

std::vector<std::string> SimulatorProcess::OutputLines() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fLines;
}

bool SimulatorProcess::WaitForOutput(const std::string& aNeedle, std::chrono::milliseconds aTimeout) const {
  std::unique_lock<std::mutex> lock(fLock);
  // The predicate rescans every line, so a line captured before this call matches at once.
  return fChanged.wait_for(lock, aTimeout, [&] {
    for (const std::string& l : fLines) {
      if (l.find(aNeedle) != std::string::npos) return true;
    }
    return false;
  });
}

int SimulatorProcess::WaitExit(std::chrono::milliseconds aTimeout) {
  auto deadline = std::chrono::steady_clock::now() + aTimeout;
  for (;;) {
    int status = 0;
    // Polls every 5 ms without blocking; after reaping, fPid becomes -1 so that Stop will not
    // signal the process again.
    pid_t r = ::waitpid(fPid, &status, WNOHANG);
    if (r == fPid) {
      fPid = -1;
      fExitStatus = status;
      return status;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int SimulatorProcess::Stop() {
  // Once the child has been reaped, this returns the stored status without sending a signal.
  if (fPid <= 0) return fExitStatus;
  ::kill(fPid, SIGTERM);
  if (WaitExit(kStopTimeout) == -1 && fPid > 0) {
    ::kill(fPid, SIGKILL);
    ::waitpid(fPid, nullptr, 0);
    fPid = -1;
  }
  return fExitStatus;
}

int SimulatorProcess::CloseStdinAndWait() {
  // Closing the write end gives the child EOF on its stdin; the call then waits up to 5 s and
  // returns -1 when the child has not exited.
  if (fStdin >= 0) {
    ::close(fStdin);
    fStdin = -1;
  }
  if (fPid <= 0) return fExitStatus;
  return WaitExit(kStopTimeout);
}
