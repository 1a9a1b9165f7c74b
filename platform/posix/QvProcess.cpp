#include "platform/QvProcess.h"
#include "platform/QvFaultInjection.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

extern char** environ;

namespace {

std::mutex gChildLock;
std::vector<pid_t> gChildren;

constexpr size_t kMaxStdErr = 64 * 1024;
constexpr auto kCancelCheck = std::chrono::milliseconds(50);
constexpr int kInputBoundMs = 5000;

// Collects the opener processes that have ended, so none stays behind as a zombie.
void ReapEnded() {
  for (auto it = gChildren.begin(); it != gChildren.end();) {
    pid_t r = waitpid(*it, nullptr, WNOHANG);
    it = r == 0 ? it + 1 : gChildren.erase(it);
  }
}

int PidFdOpen(pid_t aPid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, aPid, 0));
#else
  (void)aPid;
  return -1;
#endif
}

struct Spawned {
  pid_t Pid = -1;
  int ErrFd = -1;  // our end of the child's standard error
  int InFd = -1;   // our end of the child's standard input, when asked for
};

// Starts aPath with standard error on a pipe and standard input from /dev/null or, with aInput,
// from a channel of ours. Pid -1 with aError set when it cannot.
Spawned SpawnChild(const std::string& aPath, const std::vector<std::string>& aArgs, bool aInput, std::string& aError) {
  int pipeFds[2];
  if (QV_FAULT("pipe create") ? (errno = EMFILE, true) : ::pipe2(pipeFds, O_CLOEXEC) != 0) {
    aError = std::string("Cannot create a pipe: ") + std::strerror(errno);
    return {};
  }
  // The input is a socket pair rather than a pipe: writing to a child that has gone fails with
  // EPIPE instead of raising SIGPIPE in the host's process (send with MSG_NOSIGNAL).
  int inFds[2] = {-1, -1};
  if (aInput && (QV_FAULT("pipe create") ? (errno = EMFILE, true) : ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inFds) != 0)) {
    aError = std::string("Cannot create the input channel: ") + std::strerror(errno);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return {};
  }
  if (aInput) ::shutdown(inFds[1], SHUT_WR);  // the child only reads
  std::vector<std::string> args;
  args.reserve(aArgs.size() + 1);
  args.push_back(aPath);
  args.insert(args.end(), aArgs.begin(), aArgs.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (aInput)
    posix_spawn_file_actions_adddup2(&actions, inFds[1], 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawnattr_setpgroup(&attr, 0);
  // The host may ignore or block signals; the helper starts with the defaults.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = QV_FAULT("process start") ? EAGAIN : posix_spawn(&pid, aPath.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipeFds[1]);
  if (aInput) ::close(inFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    if (aInput) ::close(inFds[0]);
    aError = "Cannot start " + aPath + ": " + std::strerror(rc);
    return {};
  }
  return Spawned{pid, pipeFds[0], aInput ? inFds[0] : -1};
}

}  // namespace

void QvShellOpen(const std::string& aPath) {
  if (aPath.empty()) return;
  // A name starting with '-' must not read as an option of the opener.
  std::string target = aPath.front() == '-' ? "./" + aPath : aPath;
  const char* configured = std::getenv(kQvOpenCommandVariable);
  std::string opener = configured && *configured ? configured : "xdg-open";
  char* argv[] = {opener.data(), target.data(), nullptr};
  std::lock_guard<std::mutex> lock(gChildLock);
  ReapEnded();
  pid_t pid = 0;
  if (!QV_FAULT("process start") && posix_spawnp(&pid, opener.c_str(), nullptr, nullptr, argv, environ) == 0)
    gChildren.push_back(pid);
}

QvChildProcess::~QvChildProcess() { Kill(); }

bool QvChildProcess::Start(const std::string& aPath, const std::vector<std::string>& aArgs, std::string& aError) {
  Kill();
  fStdErr.clear();
  fExitCode = 0;
  const Spawned child = SpawnChild(aPath, aArgs, false, aError);
  fPid = child.Pid;
  fErrFd = child.ErrFd;
  fPidFd = child.Pid > 0 ? PidFdOpen(child.Pid) : -1;
  return child.Pid > 0;
}

bool QvChildProcess::StartWithInput(const std::string& aPath, const std::vector<std::string>& aArgs,
                                    std::string& aError) {
  Kill();
  fStdErr.clear();
  fExitCode = 0;
  const Spawned child = SpawnChild(aPath, aArgs, true, aError);
  fPid = child.Pid;
  fErrFd = child.ErrFd;
  fInFd = child.InFd;
  fPidFd = child.Pid > 0 ? PidFdOpen(child.Pid) : -1;
  return child.Pid > 0;
}

bool QvChildProcess::SendInput(const std::string& aText, std::string& aError) {
  if (fInFd < 0) {
    aError = "The child's input is not open";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kInputBoundMs);
  size_t sent = 0;
  bool ok = true;
  while (sent < aText.size()) {
    const ssize_t n = QV_FAULT("pipe write") ? (errno = EPIPE, -1)
                                              : ::send(fInFd, aText.data() + sent, aText.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      using std::chrono::duration_cast;
      const auto left = duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fInFd, POLLOUT, 0};
      if (left.count() > 0 && (::poll(&p, 1, static_cast<int>(left.count())) >= 0 || errno == EINTR)) continue;
      aError = "The child does not read its input";
    } else {
      aError = std::string("Cannot write to the child: ") + std::strerror(n < 0 ? errno : EPIPE);
    }
    ok = false;
    break;
  }
  ::close(fInFd);
  fInFd = -1;
  return ok;
}

void QvChildProcess::DrainStdErr(bool aUntilEnd) {
  if (fErrFd < 0) return;
  char buffer[4096];
  for (;;) {
    if (!aUntilEnd) {
      pollfd p{fErrFd, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return;
    }
    const ssize_t n = QV_FAULT("pipe read") ? (errno = EIO, -1) : ::read(fErrFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fErrFd);
      fErrFd = -1;
      return;
    }
    const size_t room = kMaxStdErr > fStdErr.size() ? kMaxStdErr - fStdErr.size() : 0;
    fStdErr.append(buffer, std::min(room, static_cast<size_t>(n)));
  }
}

QvChildEnd QvChildProcess::Wait(std::chrono::milliseconds aBound, const std::function<bool()>& aCancelled) {
  if (fPid <= 0) return QvChildEnd::Exited;
  const auto deadline = std::chrono::steady_clock::now() + aBound;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(fPid, &status, WNOHANG);
    if (r < 0 && errno == ECHILD) {
      // A host that ignores SIGCHLD has its children reaped by the system: the child is gone and
      // its status with it.
      fPid = -1;
      DrainStdErr(false);
      CloseDescriptors();
      fExitCode = -1;
      return QvChildEnd::Exited;
    }
    if (r == fPid) {
      fPid = -1;
      // The helper's own children may still hold the pipe; read what is there without waiting.
      DrainStdErr(false);
      CloseDescriptors();
      if (WIFSIGNALED(status)) {
        fExitCode = WTERMSIG(status);
        return QvChildEnd::Signalled;
      }
      fExitCode = WEXITSTATUS(status);
      return QvChildEnd::Exited;
    }
    if (aCancelled && aCancelled()) {
      Kill();
      return QvChildEnd::Cancelled;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      Kill();
      return QvChildEnd::TimedOut;
    }
    auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (aCancelled && slice > kCancelCheck) slice = kCancelCheck;
    if (slice > std::chrono::milliseconds(1000)) slice = std::chrono::milliseconds(1000);
    // Sleep until the child ends (its pidfd turns readable), it writes, or the slice passes.
    pollfd fds[2];
    nfds_t count = 0;
    if (fPidFd >= 0) fds[count++] = pollfd{fPidFd, POLLIN, 0};
    if (fErrFd >= 0) fds[count++] = pollfd{fErrFd, POLLIN, 0};
    int timeout = static_cast<int>(slice.count());
    if (fPidFd < 0 && timeout > 50) timeout = 50;  // no pidfd: look again soon
    if (::poll(fds, count, timeout) > 0) DrainStdErr(false);
  }
}

void QvChildProcess::Kill() {
  if (fPid > 0) {
    ::kill(-fPid, SIGKILL);
    ::kill(fPid, SIGKILL);
    int status = 0;
    while (::waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
    }
    fPid = -1;
    fExitCode = SIGKILL;
  }
  DrainStdErr(false);
  CloseDescriptors();
}

void QvChildProcess::CloseDescriptors() {
  if (fPidFd >= 0) ::close(fPidFd);
  fPidFd = -1;
  if (fErrFd >= 0) ::close(fErrFd);
  fErrFd = -1;
  if (fInFd >= 0) ::close(fInFd);
  fInFd = -1;
}
