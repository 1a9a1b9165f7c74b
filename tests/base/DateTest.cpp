#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <clocale>
#include <ctime>
#include <fstream>
#include <string>

#include "base/QvDate.h"
#include "core/QvError.h"
#include "tests/base/TempFolder.h"

namespace {

TEST(Date, EncodesDaysSince18991230) {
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
  EXPECT_EQ(ISOToDate("2024/03/05"), *TryEncodeDate(2024, 3, 5));
  EXPECT_EQ(ISOToDateTime("2024-03-05T14:07:09"), *TryEncodeDateTime(2024, 3, 5, 14, 7, 9, 0));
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
      EXPECT_EQ(e.what(), std::string(c.dateTime ? "DateTime" : "Date") + " Format invalid: [" + c.text + "]");
    }
  }
}

}  // namespace

// The platform gives a file's time as milliseconds since 1970; this is the local date-time of it.
TEST(Date, FileWriteTimeIsTheLocalDateTime) {
  TempFolder tmp;
  const std::string file = tmp / "written.txt";
  std::ofstream(file) << "x";
  std::tm tm{};
  tm.tm_year = 2024 - 1900; tm.tm_mon = 2; tm.tm_mday = 5; tm.tm_hour = 14; tm.tm_min = 7; tm.tm_sec = 9;
  tm.tm_isdst = -1;
  timespec times[2] = {{mktime(&tm), 250000000}, {mktime(&tm), 250000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  auto written = QvFileLastWriteTime(file);
  ASSERT_TRUE(written.has_value());
  EXPECT_NEAR(*written, *TryEncodeDateTime(2024, 3, 5, 14, 7, 9, 250), 1e-9);
  EXPECT_FALSE(QvFileLastWriteTime(tmp / "missing.txt").has_value());
  // Before 1970 the milliseconds still count forward from the whole second.
  EXPECT_NEAR(*LocalDateTimeOfUnixMs(-750) - *LocalDateTimeOfUnixMs(-1000), 250.0 / 86400000.0, 1e-9);
}
