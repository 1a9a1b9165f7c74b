#pragma once
// Dates and date-times as the host and the documents carry them: days since 1899-12-30 as a
// double, the fraction giving the time of day; 0 means none. Every conversion lives here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using TDateTime = double;

struct QvDateParts {
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

bool IsValidDate(int aYear, int aMonth, int aDay);
bool IsValidTime(int aHour, int aMinute, int aSecond, int aMilliSecond);
// Encoders return nullopt for parts that do not form a valid date (years 1 to 9999) or time.
std::optional<TDateTime> TryEncodeDate(int aYear, int aMonth, int aDay);
std::optional<TDateTime> TryEncodeDateTime(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond,
                                           int aMilliSecond);
// Splits a date-time into its parts, the time rounded to the millisecond.
QvDateParts DecodeDateTime(TDateTime aValue);

// Local wall-clock now, and today at midnight.
TDateTime NowLocal();
TDateTime TodayLocal();
// Local time with the milliseconds of one clock reading (for log stamps and file suffixes).
QvDateParts NowLocalParts();

// yyyy-mm-dd, separators literal whatever the locale.
std::string DateToISO(TDateTime aValue);
// yyyy-mm-ddThh:nn:ss, with ".zzz" when aWithMilliseconds.
std::string DateTimeToISO(bool aWithMilliseconds, TDateTime aValue);
// Read by character position; separators are not checked. Fail with
// "Date Format invalid: [text]" / "DateTime Format invalid: [text]".
TDateTime ISOToDate(std::string_view aText);
TDateTime ISOToDateTime(std::string_view aText);

// yyyymmdd of a date (daily log file names, cache dates).
std::string DateToCompact(TDateTime aValue);

// Local date-time of a moment given in milliseconds since 1970-01-01 UTC; nullopt when the system
// cannot break it down.
std::optional<TDateTime> LocalDateTimeOfUnixMs(int64_t aUnixMs);
// Last write time of a file as a local date-time; nullopt when the file cannot be read.
std::optional<TDateTime> QvFileLastWriteTime(const std::string& aPath);
