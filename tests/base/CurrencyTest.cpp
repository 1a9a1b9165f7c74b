/*
 * Tests the fixed-point Currency type, whose raw value is the amount times 10,000: parsing plain
 * and comma-grouped text with round-half-to-even to four decimals, shortest formatting, exact
 * arithmetic, and checked operations that throw EQvError at the ends of the int64 range.
 */
#include <gtest/gtest.h>

#include "base/Currency.h"
#include "core/QvError.h"

namespace {

// Shorthand that throws on bad text, for operands known to be valid.
Currency C(const char* s) { return Currency::Parse(s); }

TEST(Currency, ParsesDotDecimalTextAndRoundsToFourDecimals) {
  // Ties go to the even tick: 0.00005 is half a tick and becomes 0, -0.00025 becomes -2. Blanks
  // around the number, a leading plus, a missing integer or fraction part and exponents are
  // accepted, and the last case is exactly the largest raw value.
  struct Case { const char* text; int64_t raw; } cases[] = {
      {"0", 0}, {"1234.50", 12345000}, {"-1.2345", -12345}, {"  7 ", 70000}, {"+3.", 30000},
      {".5", 5000}, {"0.00005", 0}, {"0.00015", 2}, {"0.000151", 2}, {"-0.00025", -2},
      {"1e2", 1000000}, {"1.5E-2", 150}, {"922337203685477.5807", INT64_MAX},
  };
  for (auto& c : cases) {
    auto v = Currency::TryParse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->Raw(), c.raw) << c.text;
  }
}

TEST(Currency, RejectsTextThatIsNotAPlainNumber) {
  // One tick past the largest value is refused rather than wrapped.
  for (const char* s : {"", " ", "1,234.50", "12a", "--1", "1e", ".", "abc", "922337203685477.5808", "1e30"})
    EXPECT_FALSE(Currency::TryParse(s)) << s;
  EXPECT_THROW(Currency::Parse("x"), EQvError);
}

// Thousands separators only where they separate thousands: a decimal comma is no amount.
TEST(Currency, GroupedTextAcceptsCommasOnlyBetweenGroupsOfThree) {
  // 1,000e1 is 10,000, so raw 100000000; text without commas parses as in TryParse.
  struct Case { const char* text; int64_t raw; } accepted[] = {
      {"1,234.50", 12345000}, {"12,345,678", 123456780000}, {"-1,000", -10000000}, {" +999,999.9 ", 9999999000},
      {"154.95", 1549500}, {"1234.5", 12345000}, {"1,000e1", 100000000},
  };
  for (auto& c : accepted) {
    auto v = Currency::TryParseGrouped(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->Raw(), c.raw) << c.text;
  }
  // Refused: groups not of three, a comma at the start, at the end or beside a sign, commas after
  // the decimal point, and spaces inside.
  for (const char* s : {"154,95", "1,23", "1,2345", ",500", "1,", "1,,000", "1234,567", "1,000.5,0", "1.000,50",
                        "1, 000", "-,100", "1,000,00", "", "abc", "1,abc"})
    EXPECT_FALSE(Currency::TryParseGrouped(s)) << s;
}

TEST(Currency, FormatsShortestForm) {
  // Trailing zeros and the point are dropped, and the smallest raw value still prints even though
  // its magnitude has no positive counterpart.
  struct Case { int64_t raw; const char* text; } cases[] = {
      {0, "0"}, {12345000, "1234.5"}, {-1, "-0.0001"}, {10000, "1"}, {-12345678, "-1234.5678"},
      {INT64_MIN, "-922337203685477.5808"},
  };
  for (auto& c : cases) EXPECT_EQ(Currency::FromRaw(c.raw).ToString(), c.text);
}

TEST(Currency, ArithmeticIsExactAndMultiplyDivideRoundTiesToEven) {
  Currency sum;
  for (int i = 0; i < 10; ++i) sum += C("0.1");
  EXPECT_EQ(sum, C("1"));
  // -10/60 is -0.16666..., rounded to -0.1667; that times 30 is exactly -5.001, and 0.0003 × 0.5 =
  // 0.00015 is a tie that goes to the even 0.0002.
  EXPECT_EQ(Currency::Divide(C("122"), C("1.22")), C("100"));
  EXPECT_EQ(Currency::Divide(C("-10"), C("60")), C("-0.1667"));
  EXPECT_EQ(Currency::Multiply(C("30"), C("-0.1667")), C("-5.001"));
  EXPECT_EQ(Currency::Multiply(C("0.0001"), C("0.5")), C("0"));       // 0.00005 -> even 0
  EXPECT_EQ(Currency::Multiply(C("0.0003"), C("0.5")), C("0.0002"));  // 0.00015 -> even 0.0002
  EXPECT_THROW(Currency::Divide(C("1"), C("0")), EQvError);
  // The product of two 900-billion amounts exceeds the range and throws.
  EXPECT_THROW(Currency::Multiply(C("900000000000"), C("900000000000")), EQvError);
}

}  // namespace

namespace {

// Tiny values round away to 0 and huge exponents are refused, whatever the digits; no input may
// overflow on the way (the sanitizer presets catch that).
TEST(Currency, ExtremeExponentsRoundToZeroOrFailCleanly) {
  // 9.99e-5 is 0.999 ticks and rounds to 1, 5e-5 is an exact tie and goes to 0, and anything past
  // the tie rounds up. In 123456789012345.67895 the kept digit 9 is odd, so the tie rounds up to
  // ...6790, while ...67885 keeps its even 8. Leading zeros do not count against the digit limit.
  struct Case { const char* text; int64_t raw; } zeros[] = {
      {"1e-43", 0}, {"-1e-43", 0}, {"9.99e-5", 1}, {"5e-5", 0}, {"5.0000000000000000000001e-5", 1},
      {"0.0000500000000000000000000001", 1}, {"1e-39", 0}, {"99999999999999999999e-24", 1},
      {"1e-1000000000", 0}, {"0e999999", 0}, {"123456789012345.67895", 1234567890123456790},
      {"123456789012345.678950000000001", 1234567890123456790}, {"123456789012345.67885", 1234567890123456788},
      {"0.000000000000000000000000000000000000000000000000000000000000000000001", 0},
      {"00000000000000000000000000000001.5", 15000},
  };
  for (auto& c : zeros) {
    auto v = Currency::TryParse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->Raw(), c.raw) << c.text;
  }
  // Refused: exponents too large, too many integer digits, and a half tick above the maximum,
  // which as a tie after an odd digit rounds past it.
  for (const char* s : {"1e400", "1e19", "-1e999999999999", "12345678901234567890123", "922337203685477.58075"})
    EXPECT_FALSE(Currency::TryParse(s)) << s;
  EXPECT_EQ(Currency::Parse("-922337203685477.5808").Raw(), INT64_MIN);
  try {
    Currency::Parse("1e400");
    FAIL() << "1e400 was accepted";
  } catch (const EQvError& e) {
    // Parse quotes the rejected input in its message.
    EXPECT_STREQ(e.what(), "'1e400' is not a valid floating point value");
  }
}

// Every operation of the checked API, at and just past the ends of the range.
TEST(Currency, CheckedArithmeticThrowsInsteadOfWrapping) {
  const Currency max = Currency::FromRaw(INT64_MAX), min = Currency::FromRaw(INT64_MIN), tick = Currency::FromRaw(1);
  EXPECT_EQ(Currency::Add(max - tick, tick), max);
  EXPECT_EQ(Currency::Subtract(min + tick, tick), min);
  // Negating the maximum fits, but -min cannot, since the smallest raw value has no positive
  // counterpart.
  EXPECT_EQ(Currency::Negate(max).Raw(), -INT64_MAX);
  EXPECT_EQ(-Currency::FromRaw(-5), Currency::FromRaw(5));
  Currency acc = max;
  acc -= max;
  EXPECT_TRUE(acc.IsZero());
  auto expectRange = [](auto aOperation, const char* aWhat) {
    try {
      aOperation();
      ADD_FAILURE() << aWhat << " did not throw";
    } catch (const EQvError& e) {
      EXPECT_STREQ(e.what(), "Amount out of range") << aWhat;
    }
  };
  expectRange([&] { return max + tick; }, "max + 1");
  expectRange([&] { return min - tick; }, "min - 1");
  expectRange([&] { return Currency::Add(min, -tick); }, "Add(min, -1)");
  expectRange([&] { return Currency::Subtract(max, -tick); }, "Subtract(max, -1)");
  expectRange([&] { return -min; }, "-min");
  expectRange([&] { Currency c = max; c += tick; return c; }, "max += 1");
  expectRange([&] { Currency c = min; c -= tick; return c; }, "min -= 1");
  expectRange([&] { return Currency::Multiply(max, C("1.0001")); }, "max * 1.0001");
  expectRange([&] { return Currency::Multiply(min, C("-1")); }, "min * -1");
  expectRange([&] { return Currency::Divide(max, C("0.5")); }, "max / 0.5");
  expectRange([&] { return Currency::Divide(min, C("-1")); }, "min / -1");
  // Whole units are scaled by 10,000, so a thousandth of the largest raw value overflows.
  expectRange([&] { return Currency::FromUnits(INT64_MAX / 1000); }, "FromUnits");
  // Wide products and quotients that still fit come out exact.
  EXPECT_EQ(Currency::Multiply(max, C("1")), max);
  EXPECT_EQ(Currency::Multiply(min, C("1")), min);
  EXPECT_EQ(Currency::Multiply(max, C("-1")).Raw(), -INT64_MAX);
  EXPECT_EQ(Currency::Divide(max, C("1")), max);
  EXPECT_EQ(Currency::Divide(min, C("2")).Raw(), INT64_MIN / 2);
  EXPECT_EQ(Currency::Divide(C("1"), C("3")), C("0.3333"));
  EXPECT_EQ(Currency::Divide(C("2"), C("3")), C("0.6667"));
  EXPECT_EQ(Currency::Multiply(C("123456789.1234"), C("1000.5678")), C("123526887888.2643"));
  // Dividing the product by the same factor recovers the first operand exactly.
  EXPECT_EQ(Currency::Divide(C("123526887888.2643"), C("1000.5678")), C("123456789.1234"));
  // 900000000000 / 0.0007 is about 1.29e15, beyond the largest amount of about 9.22e14.
  expectRange([&] { return Currency::Divide(C("900000000000"), C("0.0007")); }, "wide quotient");
}

}  // namespace
