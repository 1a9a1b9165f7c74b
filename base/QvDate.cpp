/*
 * Converts between calendar parts, TDateTime values and ISO or compact text. Encoding counts days
 * from 0001-01-01 with DayNumber and subtracts kDelta, so 1899-12-30 becomes 0; DecodeDateTime
 * adds kDelta back, clamps to years 1 to 9999 and inverts the count with DayNumberToDate. The ISO
 * readers pick digits at fixed character positions with Field and validate them through the
 * encoders. Local now and file times come from the platform as local parts; NowLocal and
 * TodayLocal encode them with the checked encoders, while LocalDateTimeOfUnixMs uses the
 * unrestricted DaysSince1899.
 */
#include "base/QvDate.h"

#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstdio>

#include "core/QvError.h"
#include "platform/QvClock.h"
#include "platform/QvFiles.h"

namespace {

constexpr int64_t kMsPerDay = 86400000;

// Gregorian rule: 1900 is not a leap year (divisible by 100), 2000 is (divisible by 400).
constexpr bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr int DaysInMonth(int y, int m) {
  // m must be 1 to 12 because it indexes kDays unchecked; IsValidDate tests the month before
  // calling this.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 0001-01-01 (day 1) to the given date, proleptic Gregorian.
constexpr int64_t DayNumber(int y, int m, int d) {
  int64_t yy = y - 1;
  // Days in all full years before y; for y = 2001, yy = 2000 gives 730000 + 500 - 20 + 5 = 730485.
  int64_t days = yy * 365 + yy / 4 - yy / 100 + yy / 400;
  for (int k = 1; k < m; ++k) days += DaysInMonth(y, k);
  // Days are 1-based, so 0001-01-01 gives 0 + 1 = 1.
  return days + d;
}

// Constant-initialised, so it is valid for statics of other units that run at load.
constexpr int64_t kDelta = DayNumber(1899, 12, 30);

// Days from 1899-12-30 to a proleptic Gregorian date of any year (civil-from-days inverted): the
// calendar date of a file's time may lie outside the years a TDateTime is checked for.
int64_t DaysSince1899(int aYear, unsigned aMonth, unsigned aDay) {
  // Years are counted from March, so January and February belong to the previous year and the leap
  // day falls last.
  int64_t y = static_cast<int64_t>(aYear) - (aMonth <= 2);
  // Floor division into 400-year eras, also for negative years.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year from March 1: March maps to index 0 and gives aDay - 1; January maps to index
  // 10 and gives (1530 + 2) / 5 = 306 plus aDay - 1.
  unsigned doy = (153 * (aMonth + (aMonth > 2 ? -3 : 9)) + 2) / 5 + aDay - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t daysSinceUnixEpoch = era * 146097 + static_cast<int64_t>(doe) - 719468;
  return daysSinceUnixEpoch + 25569;  // 1899-12-30 is 25569 days before 1970-01-01
}

void DayNumberToDate(int64_t n, int& y, int& m, int& d) {
  // n counts from 0001-01-01 = 1.
  int64_t t = n - 1;
  // 146097 days fill a 400-year cycle and 36524 a century; the cycle's last day, t = 146096, would
  // give y100 = 4, so it is clamped to 3 to land on December 31 of the leap year 400.
  int64_t y400 = t / 146097; t %= 146097;
  int64_t y100 = t / 36524; if (y100 == 4) y100 = 3; t -= y100 * 36524;
  int64_t y4 = t / 1461; t %= 1461;
  // Same clamp for the last day of a four-year block, t = 1460, which is December 31 of its leap
  // year.
  int64_t y1 = t / 365; if (y1 == 4) y1 = 3; t -= y1 * 365;
  y = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
  m = 1;
  // t is now the 0-based day of the year; subtracting month lengths leaves the 0-based day of the
  // month.
  while (t >= DaysInMonth(y, m)) { t -= DaysInMonth(y, m); ++m; }
  d = static_cast<int>(t) + 1;
}

// Integer field of an ISO text by 1-based character position; nullopt when absent or not digits.
std::optional<int> Field(std::string_view s, size_t from, size_t len) {
  // from is 1-based; a field reaching past the text's end yields nullopt rather than a partial
  // number.
  if (s.size() < from - 1 + len) return std::nullopt;
  int v = 0;
  for (size_t i = from - 1; i < from - 1 + len; ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

bool IsValidDate(int aYear, int aMonth, int aDay) {
  return aYear >= 1 && aYear <= 9999 && aMonth >= 1 && aMonth <= 12 && aDay >= 1 && aDay <= DaysInMonth(aYear, aMonth);
}

bool IsValidTime(int aHour, int aMinute, int aSecond, int aMilliSecond) {
  return aHour >= 0 && aHour < 24 && aMinute >= 0 && aMinute < 60 && aSecond >= 0 && aSecond < 60 && aMilliSecond >= 0 &&
         aMilliSecond < 1000;
}

std::optional<TDateTime> TryEncodeDate(int aYear, int aMonth, int aDay) {
  if (!IsValidDate(aYear, aMonth, aDay)) return std::nullopt;
  // 1899-12-30 encodes as 0, 1900-01-01 as 2.
  return static_cast<double>(DayNumber(aYear, aMonth, aDay) - kDelta);
}

std::optional<TDateTime> TryEncodeDateTime(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond,
                                           int aMilliSecond) {
  auto date = TryEncodeDate(aYear, aMonth, aDay);
  if (!date || !IsValidTime(aHour, aMinute, aSecond, aMilliSecond)) return std::nullopt;
  // 12:00 gives 43200000 / 86400000 = 0.5.
  double time = ((aHour * 3600.0 + aMinute * 60.0 + aSecond) * 1000.0 + aMilliSecond) / kMsPerDay;
  // Before 1899-12-30 the fraction still counts forward from midnight (the host's convention).
  return *date >= 0 ? *date + time : *date - time;
}

QvDateParts DecodeDateTime(TDateTime aValue) {
  QvDateParts p;
  // NaN and infinities decode as 1899-12-30 00:00.
  if (!std::isfinite(aValue)) aValue = 0;
  int64_t days;
  int64_t ms;
  if (aValue >= 0) {
    // Rounding to whole milliseconds first lets a time of 23:59:59.9996 roll into the next day
    // instead of producing ms = 86400000.
    int64_t total = std::llround(aValue * kMsPerDay);
    days = total / kMsPerDay;
    ms = total % kMsPerDay;
  } else {
    // The truncated integer part is the day and the fraction's magnitude the time: -1.25 gives
    // days -1 and ms = 0.25 * 86400000 = 21600000, that is 06:00; the clamp keeps rounding from
    // reaching a full day.
    days = static_cast<int64_t>(std::trunc(aValue));
    ms = std::llround((static_cast<double>(days) - aValue) * kMsPerDay);
    if (ms >= kMsPerDay) ms = kMsPerDay - 1;
  }
  int64_t n = days + kDelta;
  // Out-of-range values decode to 0001-01-01 or 9999-12-31, keeping their time of day.
  if (n < 1) n = 1;
  if (n > DayNumber(9999, 12, 31)) n = DayNumber(9999, 12, 31);
  DayNumberToDate(n, p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(ms / 3600000);
  p.Minute = static_cast<int>(ms / 60000 % 60);
  p.Second = static_cast<int>(ms / 1000 % 60);
  p.MilliSecond = static_cast<int>(ms % 1000);
  return p;
}

QvDateParts NowLocalParts() {
  using namespace std::chrono;
  auto now = system_clock::now();
  // One clock reading, shifted by the test offset, supplies both the local breakdown and the
  // milliseconds.
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() + QvTestClockOffsetSeconds() * 1000;
  QvLocalTimeParts local;
  if (!QvLocalTimeOf(ms / 1000, local)) throw EQvError("Local time is not available");
  QvDateParts p;
  p.Year = local.Year;
  p.Month = local.Month;
  p.Day = local.Day;
  p.Hour = local.Hour;
  p.Minute = local.Minute;
  p.Second = local.Second;
  p.MilliSecond = static_cast<int>(ms % 1000);
  return p;
}

TDateTime NowLocal() {
  QvDateParts p = NowLocalParts();
  return *TryEncodeDateTime(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.MilliSecond);
}

TDateTime TodayLocal() {
  QvDateParts p = NowLocalParts();
  return *TryEncodeDate(p.Year, p.Month, p.Day);
}

std::string DateToISO(TDateTime aValue) {
  QvDateParts p = DecodeDateTime(aValue);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  return buf;
}

std::string DateTimeToISO(bool aWithMilliseconds, TDateTime aValue) {
  QvDateParts p = DecodeDateTime(aValue);
  char buf[40];
  if (aWithMilliseconds)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                  p.Second, p.MilliSecond);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                  p.Second);
  return buf;
}

TDateTime ISOToDate(std::string_view aText) {
  // yyyy-mm-dd by position: year at characters 1-4, month 6-7, day 9-10; characters 5 and 8 are
  // ignored.
  auto y = Field(aText, 1, 4), m = Field(aText, 6, 2), d = Field(aText, 9, 2);
  if (y && m && d)
    if (auto v = TryEncodeDate(*y, *m, *d)) return *v;
  throw EQvError("Date Format invalid: [" + std::string(aText) + "]");
}

TDateTime ISOToDateTime(std::string_view aText) {
  auto y = Field(aText, 1, 4), m = Field(aText, 6, 2), d = Field(aText, 9, 2);
  // Hours at characters 12-13, minutes 15-16, seconds 18-19.
  auto h = Field(aText, 12, 2), n = Field(aText, 15, 2), s = Field(aText, 18, 2);
  // Characters 21-23 as far as present, so ".5" reads as 5 ms; anything not a number gives 0.
  int ms = aText.size() > 20 ? Field(aText, 21, std::min<size_t>(3, aText.size() - 20)).value_or(0) : 0;
  if (y && m && d && h && n && s)
    if (auto v = TryEncodeDateTime(*y, *m, *d, *h, *n, *s, ms)) return *v;
  throw EQvError("DateTime Format invalid: [" + std::string(aText) + "]");
}

std::string DateToCompact(TDateTime aValue) {
  QvDateParts p = DecodeDateTime(aValue);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", p.Year, p.Month, p.Day);
  return buf;
}

std::optional<TDateTime> LocalDateTimeOfUnixMs(int64_t aUnixMs) {
  // Whole seconds rounded down, so a moment before 1970 keeps a positive millisecond part.
  const int64_t seconds = aUnixMs >= 0 ? aUnixMs / 1000 : -((-aUnixMs + 999) / 1000);
  const int64_t ms = aUnixMs - seconds * 1000;
  QvLocalTimeParts t;
  if (!QvLocalTimeOf(seconds, t)) return std::nullopt;
  // The local date need not lie in years 1 to 9999, so the unrestricted day count is used.
  const double days = static_cast<double>(DaysSince1899(t.Year, static_cast<unsigned>(t.Month), static_cast<unsigned>(t.Day)));
  const double time = ((t.Hour * 60.0 + t.Minute) * 60.0 + t.Second) * 1000.0 + static_cast<double>(ms);
  return days + time / 86400000.0;
}

std::optional<TDateTime> QvFileLastWriteTime(const std::string& aPath) {
  const std::optional<int64_t> written = QvFileLastWriteUnixMs(aPath);
  if (!written) return std::nullopt;
  return LocalDateTimeOfUnixMs(*written);
}
