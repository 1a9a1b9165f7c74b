#include "platform/QvClock.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/QvPaths.h"
#include "platform/win32/QvWide.h"

namespace {

// 100-ns intervals between 1601-01-01 (FILETIME's epoch) and 1970-01-01.
constexpr int64_t kEpochDifferenceSeconds = 11644473600LL;
// FileTimeToSystemTime accepts FILETIMEs below 0x8000000000000000 (years up to 30827).
constexpr int64_t kMaxFileTimeSeconds = INT64_MAX / 10000000LL;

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
  // The zone's rules for that year (daylight-saving dates change over the years), else this
  // year's rules.
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  TIME_ZONE_INFORMATION rules{};
  const bool haveRules = GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID &&
                         GetTimeZoneInformationForYear(utc.wYear, &zone, &rules);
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
  static const std::string file = QvEnvironmentValue("QV_TEST_CLOCK_OFFSET_FILE");
  if (file.empty()) return 0;
  std::ifstream in(std::filesystem::path(QvWiden(file)));
  long long seconds = 0;
  return (in >> seconds) ? static_cast<int64_t>(seconds) : 0;
}
