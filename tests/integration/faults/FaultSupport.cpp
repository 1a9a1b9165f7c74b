/*
 * Runs the fault probe under a time bound through a shell wrapper, blocking until it exits and
 * returning its combined output from a file in aWorkDir that each run overwrites. The other
 * helpers read what a run left behind: the regular files under a folder, the executable's folder,
 * today's date stamp and permission bits.
 */
#include "tests/integration/faults/FaultSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;
namespace fs = std::filesystem;

ProbeRun RunProbeScript(const std::string& aScript, const std::string& aUrl, const std::vector<std::string>& aArgs,
                        const std::string& aWorkDir, int aSeconds) {
  const std::string outFile = aWorkDir + "probe-output.txt";
  // The variables go in as positional arguments, so no path is ever re-read by the shell.
  const std::string wrapper = "PROBE=\"$1\" LIB=\"$2\" URL=\"$3\"; export PROBE LIB URL; shift 3; " + aScript;
  // timeout sends TERM after aSeconds and KILL 5 s later; "sh" becomes $0, so the probe, the
  // library and the URL are $1 to $3 for the wrapper, and aArgs follow them.
  std::vector<std::string> args = {"/usr/bin/timeout", "-k", "5", std::to_string(aSeconds), "/bin/sh", "-c", wrapper,
                                   "sh", QV_FAULT_PROBE_PATH, QVTF_VEZOVO_10_PATH, aUrl};
  args.insert(args.end(), aArgs.begin(), aArgs.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The file is opened on descriptor 1 first and then duplicated onto 2, so stdout and stderr
  // share it in the order they are written.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  ProbeRun run;
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  // Status stays -1 when spawning or waiting fails, or when the timeout process itself ends by a
  // signal.
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.Status = WEXITSTATUS(status);
  std::ifstream in(outFile, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  run.Output = text.str();
  return run;
}

std::vector<std::string> FilesUnder(const std::string& aFolder) {
  std::vector<std::string> files;
  std::error_code ec;
  // With the error_code overloads, a missing folder or an unreadable entry ends the walk early
  // instead of throwing.
  for (auto it = fs::recursive_directory_iterator(aFolder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path().string());
  return files;
}

std::string ExecutableFolder() {
  std::error_code ec;
  // A failed readlink gives an empty path, so the result is then "/".
  return fs::read_symlink("/proc/self/exe", ec).parent_path().string() + "/";
}

std::string TodayStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &tm);
  return text;
}

int ModeOf(const std::string& aPath) {
  struct stat st{};
  if (::stat(aPath.c_str(), &st) != 0) return -1;
  // Keeps the permission, setuid, setgid and sticky bits: a regular file's 0100644 gives 0644.
  return static_cast<int>(st.st_mode & 07777);
}
