#include "platform/QvFaultInjection.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct FaultSettings {
  bool Active = false;
  unsigned long FailAt = 0;
  int TraceFd = -1;
};

// Read once, from the environment the process was started with (nobody sets it meanwhile).
const FaultSettings& Settings() {
  static const FaultSettings settings = [] {
    FaultSettings s;
    const char* module = std::getenv("QV_FAULT_MODULE");
    Dl_info info{};
    // Every module linking the platform layer has its own counter: only the named one counts.
    if (!module || !*module || dladdr(reinterpret_cast<void*>(&QvFaultInjected), &info) == 0 || !info.dli_fname ||
        std::strstr(info.dli_fname, module) == nullptr)
      return s;
    s.Active = true;
    if (const char* failAt = std::getenv("QV_FAULT_FAIL_AT")) s.FailAt = std::strtoul(failAt, nullptr, 10);
    if (const char* trace = std::getenv("QV_FAULT_TRACE"))
      s.TraceFd = ::open(trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    return s;
  }();
  return settings;
}

std::atomic<unsigned long> gCalls{0};

void TraceLine(const std::string& aLine) {
  const int fd = Settings().TraceFd;
  if (fd >= 0 && ::write(fd, aLine.data(), aLine.size()) < 0) {
    // The trace is the test's instrument; a lost line shows as a gap in the indices.
  }
}

}  // namespace

bool QvFaultInjected(const char* aPoint) {
  const FaultSettings& s = Settings();
  if (!s.Active) return false;
  const unsigned long index = gCalls.fetch_add(1) + 1;
  const bool fail = index == s.FailAt;
  TraceLine(std::to_string(index) + " " + aPoint + (fail ? " FAILED\n" : "\n"));
  return fail;
}

void QvFaultTraceNote(const char* aText) {
  if (Settings().Active) TraceLine(std::string("# ") + aText + "\n");
}
