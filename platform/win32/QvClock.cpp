#include "platform/QvClock.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/QvPaths.h"
#include "platform/win32/QvWide.h"

namespace {

// 100-ns intervals between 1601-01-01 (FILETIME's epoch) and 1970-01-01.
constexpr int64_t kEpochDifferenceSeconds = 11644473600LL;
// FileTimeToSystemTime accepts FILETIMEs below 0x8000000000000000 (years up to 30827).
constexpr int64_t kMaxFileTimeSeconds = INT64_MAX / 10000000LL;

// The zone's rules for a year (daylight-saving dates change over the years). Reading them takes
// the registry, and every log line asks: the last answer is kept for a minute, so a change of the
// system's zone is still seen soon.
bool RulesForYear(WORD aYear, TIME_ZONE_INFORMATION& aRules) {
  static std::mutex lock;
  static WORD cachedYear = 0;
  static ULONGLONG cachedAt = 0;
  static TIME_ZONE_INFORMATION cached{};
  const ULONGLONG now = GetTickCount64();
  std::lock_guard<std::mutex> guard(lock);
  if (cachedYear == aYear && now - cachedAt < 60000) {
    aRules = cached;
    return true;
  }
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID || !GetTimeZoneInformationForYear(aYear, &zone, &aRules))
    return false;
  cachedYear = aYear;
  cachedAt = now;
  cached = aRules;
  return true;
}

}  // namespace

bool QvLocalTimeOf(int64_t aUnixSeconds, QvLocalTimeParts& aParts) {
  if (aUnixSeconds < -kEpochDifferenceSeconds || aUnixSeconds > kMaxFileTimeSeconds - kEpochDifferenceSeconds)
    return false;
  const uint64_t ticks = static_cast<uint64_t>(aUnixSeconds + kEpochDifferenceSeconds) * 10000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME utc, local;
  if (!FileTimeToSystemTime(&ft, &utc)) return false;
  TIME_ZONE_INFORMATION rules{};
  const bool haveRules = RulesForYear(utc.wYear, rules);
  if (!SystemTimeToTzSpecificLocalTime(haveRules ? &rules : nullptr, &utc, &local)) return false;
  aParts.Year = local.wYear;
  aParts.Month = local.wMonth;
  aParts.Day = local.wDay;
  aParts.Hour = local.wHour;
  aParts.Minute = local.wMinute;
  aParts.Second = local.wSecond > 59 ? 59 : local.wSecond;
  return true;
}

int64_t QvTestClockOffsetSeconds() {
#ifndef QV_TEST_HOOKS
  return 0;  // a shipped library keeps the system's clock, whatever the host's environment says
#else
  static const std::string file = QvEnvironmentValue("QV_TEST_CLOCK_OFFSET_FILE");
  if (file.empty()) return 0;
  std::ifstream in(std::filesystem::path(QvWiden(file)));
  long long seconds = 0;
  return (in >> seconds) ? static_cast<int64_t>(seconds) : 0;
#endif
}
