#pragma once
// The machine's processes as /proc lists them, for the tests and benchmarks that follow the
// shopper form helper and the browser processes it starts (which join the helper's process group).
#include <dirent.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

struct QvProcessEntry {
  pid_t Pid = 0;
  pid_t Parent = 0;
  pid_t Group = 0;
  char State = 0;  // 'Z': ended, not reaped yet
  std::string Name;
};

// Every process there now, the ended but unreaped ones included.
inline std::vector<QvProcessEntry> QvProcessTable() {
  std::vector<QvProcessEntry> all;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return all;
  while (const dirent* e = ::readdir(proc)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name may hold blanks and parentheses: it ends at the last ')'.
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    QvProcessEntry entry;
    int parent = 0, group = 0;
    if (open == std::string::npos || close == std::string::npos ||
        std::sscanf(line.c_str() + close + 1, " %c %d %d", &entry.State, &parent, &group) != 3)
      continue;
    entry.Pid = pid;
    entry.Parent = parent;
    entry.Group = group;
    entry.Name = line.substr(open + 1, close - open - 1);
    all.push_back(std::move(entry));
  }
  ::closedir(proc);
  return all;
}

// The shopper form helpers this process started and has not reaped (ended ones too when asked).
inline std::vector<pid_t> QvChildHelpers(bool aWithEnded) {
  std::vector<pid_t> found;
  for (const QvProcessEntry& p : QvProcessTable())
    if (p.Parent == ::getpid() && p.Name == "qvshopperform" && (aWithEnded || p.State != 'Z')) found.push_back(p.Pid);
  return found;
}
