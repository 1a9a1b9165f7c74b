#pragma once
// The threads of this process, as /proc lists them, for the tests that check which threads the
// library keeps.
#include <dirent.h>

#include <chrono>
#include <thread>

inline int QvThreadCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// Whether the process has aCount threads within aBound. Counts taken right after joins need it:
// a thread whose join has returned may still be listed for a moment, while the system finishes
// its exit.
inline bool QvWaitForThreadCount(int aCount, std::chrono::milliseconds aBound) {
  for (auto end = std::chrono::steady_clock::now() + aBound; std::chrono::steady_clock::now() < end;) {
    if (QvThreadCount() == aCount) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return QvThreadCount() == aCount;
}
