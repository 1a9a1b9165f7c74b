/*
 * Checks base helpers: two-decimal Currency rounding, picking delimited fields, and the text forms
 * of amounts and booleans along with the numeric test.
 */
#include <gtest/gtest.h>

#include "base/uQV_Base.h"

namespace {

TEST(BaseUtils, RoundCurrencyModeTwoRoundsHalvesAwayFromZero) {
  // Halves round away from zero for both signs, so 0.005 gives 0.01 and -0.005 gives -0.01.
  struct Case { const char* in; const char* out; } cases[] = {
      {"1.2350", "1.24"}, {"1.2349", "1.23"}, {"-1.2350", "-1.24"}, {"-1.2349", "-1.23"},
      {"0.005", "0.01"}, {"0.0049", "0"}, {"-0.005", "-0.01"}, {"2", "2"}, {"-10.002", "-10"}, {"-1.667", "-1.67"},
  };
  for (auto& c : cases)
    EXPECT_EQ(RoundCurrency(2, Currency::Parse(c.in)), Currency::Parse(c.out)) << c.in;
}

TEST(BaseUtils, GetTokenFieldsAndRestOfLine) {
  EXPECT_EQ(GetToken("a:b:c", 2, ':'), "b");
  // Field indexes start at 1, and passing true returns that field with the rest of the line,
  // separators included.
  EXPECT_EQ(GetToken("$VERSION=1.0=a", 2, '=', true), "1.0=a");
  EXPECT_EQ(GetToken("$VERSION=1.0=a", 1, '='), "$VERSION");
  EXPECT_EQ(GetToken("a:b", 3, ':'), "");
  EXPECT_EQ(GetToken("bold,,italic", 2, ','), "");
  EXPECT_EQ(GetToken("", 1, ','), "");
  EXPECT_EQ(GetToken("a:", 2, ':'), "");
}

TEST(BaseUtils, TextForms) {
  EXPECT_EQ(CurrToDotStr(Currency::Parse("1234.50")), "1234.5");
  EXPECT_EQ(BoolToText(true), "True");
  EXPECT_EQ(BoolToText(false), "False");
  EXPECT_TRUE(IsNumeric(" 12.5 "));
  EXPECT_TRUE(IsNumeric("-1e3"));
  // Hex, inf, nan and empty text are rejected, even though surrounding spaces and exponents are
  // accepted.
  for (const char* s : {"", "1,5x", "abc", "0x10", "inf", "nan"}) EXPECT_FALSE(IsNumeric(s)) << s;
}

}  // namespace
