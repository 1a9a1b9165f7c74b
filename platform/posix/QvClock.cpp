/*
 * Converts Unix seconds to local calendar parts with localtime_r, and gives test builds a clock
 * offset read from a file.
 */
#include "platform/QvClock.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

bool QvLocalTimeOf(int64_t aUnixSeconds, QvLocalTimeParts& aParts) {
  const std::time_t t = static_cast<std::time_t>(aUnixSeconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return false;
  aParts.Year = tm.tm_year + 1900;
  aParts.Month = tm.tm_mon + 1;
  aParts.Day = tm.tm_mday;
  aParts.Hour = tm.tm_hour;
  aParts.Minute = tm.tm_min;
  // A leap second, where tm_sec is 60, is clamped to 59.
  aParts.Second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  return true;
}

int64_t QvTestClockOffsetSeconds() {
#ifndef QV_TEST_HOOKS
  return 0;  // a shipped library keeps the system's clock, whatever the host's environment says
#else
  // The file's name is read from the environment once per process, but the file is read again on
  // each call, so a test can change the offset while the process runs. A missing or non-numeric
  // file gives 0.
  static const std::string file = [] {
    const char* value = std::getenv("QV_TEST_CLOCK_OFFSET_FILE");
    return std::string(value == nullptr ? "" : value);
  }();
  if (file.empty()) return 0;
  std::ifstream in(file);
  long long seconds = 0;
  return (in >> seconds) ? static_cast<int64_t>(seconds) : 0;
#endif
}
