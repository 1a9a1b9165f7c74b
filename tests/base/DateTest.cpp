/*
 * Tests the date helpers: encoding calendar dates as day counts, locale-independent ISO
 * formatting, positional ISO parsing with exact error texts, conversion of Unix milliseconds to
 * local date-time, and a file's last write time through that conversion.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>

#include "base/QvDate.h"
#include "core/QvError.h"
#include "platform/QvFiles.h"
#include "tests/base/TempFolder.h"

namespace {

TEST(Date, EncodesDaysSince18991230) {
  // Day 0 is the fixed epoch and earlier days are negative; invalid calendar dates, year 0 and
  // hour 24 give no value.
  EXPECT_EQ(*TryEncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(*TryEncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(*TryEncodeDate(2024, 3, 5), 45356.0);
  EXPECT_EQ(*TryEncodeDate(1899, 12, 29), -1.0);
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29));
  EXPECT_TRUE(TryEncodeDate(2024, 2, 29));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1));
  EXPECT_FALSE(TryEncodeDateTime(2024, 3, 5, 24, 0, 0, 0));
}

TEST(Date, IsoFormattingIsLocaleIndependentAndRoundTrips) {
  // A locale other than C is set to show that the ISO text does not follow it.
  std::setlocale(LC_ALL, "C.UTF-8");
  TDateTime t = *TryEncodeDateTime(2024, 3, 5, 14, 7, 9, 250);
  EXPECT_EQ(DateToISO(t), "2024-03-05");
  EXPECT_EQ(DateTimeToISO(true, t), "2024-03-05T14:07:09.250");
  EXPECT_EQ(DateTimeToISO(false, t), "2024-03-05T14:07:09");
  EXPECT_EQ(ISOToDateTime("2024-03-05T14:07:09.250"), t);
  EXPECT_EQ(DateToCompact(t), "20240305");
  // A time that rounds up to the next millisecond carries into the next day.
  EXPECT_EQ(DateTimeToISO(true, *TryEncodeDate(2024, 3, 5) + 0.99999999999), "2024-03-06T00:00:00.000");
}

TEST(Date, IsoParsingReadsByPositionAndFailsWithTheExactText) {
  // Characters are read by position, so any separator passes.
  EXPECT_EQ(ISOToDate("2024/03/05"), *TryEncodeDate(2024, 3, 5));
  EXPECT_EQ(ISOToDateTime("2024-03-05T14:07:09"), *TryEncodeDateTime(2024, 3, 5, 14, 7, 9, 0));
  // Fraction digits count as milliseconds as written, so .5 is 5 ms and .25 is 25 ms; a non-digit
  // or empty fraction reads as 0, and trailing zone text is ignored.
  struct Ms { const char* text; int ms; } fractions[] = {
      {"2024-03-05T14:07:09.xx", 0}, {"2024-03-05T14:07:09.5", 5}, {"2024-03-05T14:07:09.25", 25},
      {"2024-03-05T14:07:09.250Z", 250}, {"2024-03-05T14:07:09+01:00", 0}, {"2024-03-05T14:07:09.", 0},
  };
  for (auto& f : fractions) EXPECT_EQ(ISOToDateTime(f.text), *TryEncodeDateTime(2024, 3, 5, 14, 7, 9, f.ms)) << f.text;
  struct Case { const char* text; bool dateTime; } bad[] = {
      {"", false}, {"2024-13-05", false}, {"2024-02-30", false}, {"24-03-05", false}, {"2024-0a-05", false},
      {"2024-13-05T14:07:09", true}, {"2024-03-05", true}, {"2024-03-05T25:00:00", true},
  };
  for (auto& c : bad) {
    try {
      c.dateTime ? ISOToDateTime(c.text) : ISOToDate(c.text);
      ADD_FAILURE() << c.text;
    } catch (const EQvError& e) {
      // The message names the parser and quotes the input in brackets; date-only text fails
      // ISOToDateTime.
      EXPECT_EQ(e.what(), std::string(c.dateTime ? "DateTime" : "Date") + " Format invalid: [" + c.text + "]");
    }
  }
}

}  // namespace

// The platform gives a file's time as milliseconds since 1970; this is the local date-time of it.
TEST(Date, FileWriteTimeIsTheLocalDateTime) {
  for (int64_t ms : {int64_t{1709647629250}, int64_t{1718454600999}, int64_t{0}}) {
    // The expected value is the C library's local time of the whole seconds plus the millisecond
    // remainder; 0 ms is the Unix epoch itself.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    const std::tm local = *std::localtime(&seconds);
    const std::optional<TDateTime> expected =
        TryEncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec, static_cast<int>(ms % 1000));
    ASSERT_TRUE(expected.has_value()) << ms;
    EXPECT_NEAR(LocalDateTimeOfUnixMs(ms).value_or(-1), *expected, 1e-9) << ms;
  }
  // Before 1970 the milliseconds still count forward from the whole second.
  EXPECT_NEAR(*LocalDateTimeOfUnixMs(-750) - *LocalDateTimeOfUnixMs(-1000), 250.0 / 86400000.0, 1e-9);

  TempFolder tmp;
  const std::string file = tmp / "written.txt";
  std::ofstream(file) << "x";
  // A fresh file has a write time, which converts the same way as its raw milliseconds; a missing
  // file gives no value.
  const std::optional<int64_t> written = QvFileLastWriteUnixMs(file);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(QvFileLastWriteTime(file), LocalDateTimeOfUnixMs(*written));
  EXPECT_FALSE(QvFileLastWriteTime(tmp / "missing.txt").has_value());
}
