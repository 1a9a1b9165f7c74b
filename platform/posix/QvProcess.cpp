#include "platform/QvProcess.h"

#include <spawn.h>
#include <sys/wait.h>

#include <mutex>
#include <vector>

extern char** environ;

namespace {

std::mutex gChildLock;
std::vector<pid_t> gChildren;

// Collects the opener processes that have ended, so none stays behind as a zombie.
void ReapEnded() {
  for (auto it = gChildren.begin(); it != gChildren.end();) {
    pid_t r = waitpid(*it, nullptr, WNOHANG);
    it = r == 0 ? it + 1 : gChildren.erase(it);
  }
}

}  // namespace

void QvShellOpen(const std::string& aPath) {
  if (aPath.empty()) return;
  // A name starting with '-' must not read as an option of the opener.
  std::string target = aPath.front() == '-' ? "./" + aPath : aPath;
  char arg0[] = "xdg-open";
  char* argv[] = {arg0, target.data(), nullptr};
  std::lock_guard<std::mutex> lock(gChildLock);
  ReapEnded();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) == 0) gChildren.push_back(pid);
}
