/*
 * Checks the fixed-point Currency type through parsing, formatting and arithmetic. Values are
 * compared by Raw(), an integer count of ten-thousandths, so 1234.50 is 12345000. TryParse gives
 * an empty result on bad text, while Parse throws EQvError. Multiply and Divide round the exact
 * result to four decimals, with ties going to the even digit.
 */
#include <gtest/gtest.h>

#include "base/Currency.h"
#include "base/QvError.h"

namespace {

Currency C(const char* s) { return Currency::Parse(s); }

TEST(Currency, ParsesDotDecimalTextAndRoundsToFourDecimals) {
  // A tie at the fifth decimal goes to the even digit: 0.00005 becomes 0 and 0.00015 becomes 2.
  // 0.000151 is past the tie and also rounds to 2. Exponents are accepted, and INT64_MAX is
  // reached exactly.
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
  // One ten-thousandth above INT64_MAX overflows, and so does 1e30.
  for (const char* s : {"", " ", "1,234.50", "12a", "--1", "1e", ".", "abc", "922337203685477.5808", "1e30"})
    EXPECT_FALSE(Currency::TryParse(s)) << s;
  EXPECT_THROW(Currency::Parse("x"), EQvError);
}

TEST(Currency, FormatsShortestForm) {
  struct Case { int64_t raw; const char* text; } cases[] = {
      {0, "0"}, {12345000, "1234.5"}, {-1, "-0.0001"}, {10000, "1"}, {-12345678, "-1234.5678"},
      {INT64_MIN, "-922337203685477.5808"},
  };
  // INT64_MIN is the one raw value whose negation overflows int64_t.
  for (auto& c : cases) EXPECT_EQ(Currency::FromRaw(c.raw).ToString(), c.text);
}

TEST(Currency, ArithmeticIsExactAndMultiplyDivideRoundTiesToEven) {
  Currency sum;
  // Ten additions of 0.1 give exactly 1, because raw integers add without binary rounding error.
  for (int i = 0; i < 10; ++i) sum += C("0.1");
  EXPECT_EQ(sum, C("1"));
  EXPECT_EQ(Currency::Divide(C("122"), C("1.22")), C("100"));
  // -10/60 is -0.16666…, which rounds to -0.1667. Multiplying that rounded quotient by 30 gives
  // -5.001, not -5.
  EXPECT_EQ(Currency::Divide(C("-10"), C("60")), C("-0.1667"));
  EXPECT_EQ(Currency::Multiply(C("30"), C("-0.1667")), C("-5.001"));
  EXPECT_EQ(Currency::Multiply(C("0.0001"), C("0.5")), C("0"));       // 0.00005 -> even 0
  EXPECT_EQ(Currency::Multiply(C("0.0003"), C("0.5")), C("0.0002"));  // 0.00015 -> even 0.0002
  EXPECT_THROW(Currency::Divide(C("1"), C("0")), EQvError);
  // The product, 8.1e23, is far beyond the roughly 9.2e14 a raw int64_t can hold, so it throws.
  EXPECT_THROW(Currency::Multiply(C("900000000000"), C("900000000000")), EQvError);
}

}  // namespace
