/*
 * Runs a private CUPS scheduler whose configuration, spool, cache, state, log and temp paths all
 * sit inside one temporary root. The constructor creates the folders, writes cupsd.conf and
 * cups-files.conf for a loopback port, exports CUPS_SERVER, spawns cupsd in the foreground and
 * polls until it accepts connections, exits, or 15 s pass. Every setup failure is stored in
 * fFailure instead of thrown, so Running() and Failure() report it. The destructor stops the
 * scheduler if it is still owned. Run and AddQueue start client programs such as lpadmin against
 * it, with their output captured in a temporary file.
 */
#include "tests/io/TestCupsServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/io/TestTcpPeer.h"

// Passed to posix_spawnp so each child gets this process's environment, including the CUPS_SERVER
// set in the constructor.
extern char** environ;

namespace {

constexpr const char* kCupsd = "/usr/sbin/cupsd";

bool Accepts(uint16_t aPort) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(aPort);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// The argv pointers point into aArgs' strings, with a terminating null. A non-negative aOutFd
// becomes the child's stdout and stderr. posix_spawnp searches PATH, so a bare "lpadmin" works.
// Returns -1 when the spawn fails.
pid_t Spawn(const std::vector<std::string>& aArgs, int aOutFd) {
  std::vector<char*> argv;
  for (const auto& a : aArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (aOutFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, aOutFd, 1);
    posix_spawn_file_actions_adddup2(&actions, aOutFd, 2);
  }
  pid_t pid = -1;
  // posix_spawnp reports failure through its return value, so pid is forced to -1 and callers only
  // need to test pid <= 0.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

TestCupsServer::TestCupsServer() {
  // Filters and backends run as the scheduler's user (lp when we are root): they must be able to
  // walk into the private folders.
  chmod(fRoot.Path().c_str(), 0755);
  // These are the folders cups-files.conf points at. mkdir errors are not checked.
  for (const char* dir : {"conf", "spool", "cache", "state", "log", "tmp"}) {
    const std::string path = fRoot / dir;
    mkdir(path.c_str(), 0755);
  }
  // A port that had no listener a moment ago; cupsd binds it later from cupsd.conf.
  fPort = ClosedLoopbackPort();
  {
    std::ofstream conf(fRoot / "conf/cupsd.conf");
    // Listens only on the loopback port, with browsing, authentication and the web interface off,
    // and lets every client perform every operation and see job and subscription values.
    conf << "Listen 127.0.0.1:" << fPort << "\n"
         << "LogLevel info\nBrowsing No\nDefaultAuthType None\nWebInterface No\nMaxJobs 0\n"
         << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
         << "<Policy default>\n  JobPrivateAccess all\n  JobPrivateValues none\n"
         << "  SubscriptionPrivateAccess all\n  SubscriptionPrivateValues none\n"
         << "  <Limit All>\n    Order allow,deny\n    Allow all\n  </Limit>\n</Policy>\n";
  }
  {
    std::ofstream files(fRoot / "conf/cups-files.conf");
    // Every writable location is inside fRoot, while ServerBin and DataDir stay on the installed
    // system paths so the stock filters and backends are used.
    files << "ServerRoot " << fRoot / "conf" << "\nRequestRoot " << fRoot / "spool" << "\nCacheDir " << fRoot / "cache"
          << "\nStateDir " << fRoot / "state" << "\nTempDir " << fRoot / "tmp" << "\nErrorLog " << fRoot / "log/error_log"
          << "\nAccessLog " << fRoot / "log/access_log" << "\nPageLog " << fRoot / "log/page_log"
          << "\nPrintcap " << fRoot / "conf/printcap" << "\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n";
    // As root the scheduler runs filters and backends as lp; as anyone else it cannot change
    // users, so it is told to stay who it is.
    if (getuid() != 0) {
      // When a lookup fails, that line is left out.
      if (const passwd* pw = getpwuid(getuid())) files << "User " << pw->pw_name << "\n";
      if (const group* gr = getgrgid(getgid())) files << "Group " << gr->gr_name << "\n";
    }
  }
  // Set before cupsd and any Run child start, so they inherit it through environ; an existing
  // value is overwritten.
  setenv("CUPS_SERVER", Server().c_str(), 1);

  // Without cupsd, fPid stays -1, so Running() is false and the destructor does nothing.
  if (access(kCupsd, X_OK) != 0) {
    fFailure = std::string(kCupsd) + " is not installed (scripts/setup.sh installs the cups package)";
    return;
  }
  const std::string out = fRoot / "log/cupsd.out";
  // cupsd's own stdout and stderr go here for the failure message. If open fails (-1), Spawn skips
  // redirection. The parent's copy is closed right after spawning.
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // -f keeps cupsd in the foreground, so fPid is the scheduler itself and can be waited on and
  // signalled.
  fPid = Spawn({kCupsd, "-f", "-c", fRoot / "conf/cupsd.conf", "-s", fRoot / "conf/cups-files.conf"}, outFd);
  if (outFd >= 0) ::close(outFd);
  if (fPid <= 0) {
    fFailure = "cannot start " + std::string(kCupsd);
    return;
  }
  // Every 50 ms (about 300 rounds in 15 s), first checks whether the child has exited, then
  // whether the port accepts. An early exit is reaped and fPid is reset, so the destructor does
  // not signal a dead pid.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(fPid, &status, WNOHANG) == fPid) {
      fPid = -1;
      fFailure = "cupsd exited at start:\n" + ReadWholeFile(out) + ErrorLogTail();
      return;
    }
    if (Accepts(fPort)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // On timeout fPid stays positive, so the destructor still terminates the process, and Running()
  // is false because fFailure is non-empty.
  fFailure = "cupsd did not listen on " + Server() + " within 15 s:\n" + ErrorLogTail();
}

TestCupsServer::~TestCupsServer() {
  if (fPid <= 0) return;
  kill(fPid, SIGTERM);
  // 100 rounds of 50 ms give cupsd 5 s to exit after SIGTERM before it is killed.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(fPid, nullptr, WNOHANG) == fPid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(fPid, SIGKILL);
  // The blocking wait reaps the killed child so no zombie remains.
  waitpid(fPid, nullptr, 0);
}

std::string TestCupsServer::ErrorLogTail() const {
  const std::string log = ReadWholeFile(fRoot / "log/error_log");
  // Keeps only the last 3000 bytes: a 10000-byte log yields bytes 7000 to 9999.
  return log.size() > 3000 ? log.substr(log.size() - 3000) : log;
}

// Waits for the child to finish. stdout and stderr share one file, read back into aOutput. Returns
// -1 both when the program cannot start and when it dies from a signal; aOutput tells the two
// apart.
int TestCupsServer::Run(const std::vector<std::string>& aArgs, std::string& aOutput) {
  TempFolder tmp;
  const std::string out = tmp / "out";
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = Spawn(aArgs, fd);
  ::close(fd);
  if (pid <= 0) {
    aOutput = "cannot start " + aArgs[0];
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  aOutput = ReadWholeFile(out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string TestCupsServer::AddQueue(const std::string& aName, const std::string& aDeviceUri,
                                     const std::map<std::string, std::string>& aDefaults) {
  // -E enables the queue and makes it accept jobs. No model or driver is given, so the queue is
  // raw. Each default becomes its own "-o name=value", in key order because the map is sorted.
  std::vector<std::string> args = {"lpadmin", "-p", aName, "-v", aDeviceUri, "-E"};
  for (const auto& [name, value] : aDefaults) {
    args.push_back("-o");
    args.push_back(name + "=" + value);
  }
  std::string output;
  const int rc = Run(args, output);
  // Empty string means success; otherwise the exit code and lpadmin's combined output.
  return rc == 0 ? std::string() : "lpadmin failed (" + std::to_string(rc) + "): " + output;
}
