#include <gtest/gtest.h>

#include "core/QvUtf.h"

namespace {

TEST(Utf, ConvertsBothWaysAndReplacesMalformedInput) {
  std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  std::u16string wide = Utf8ToUtf16(text);
  EXPECT_EQ(wide, u"a\u00E9\u20AC\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(wide), text);
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xC0\x80"), u"\uFFFD\uFFFD");  // overlong
  EXPECT_FALSE(IsValidUtf16(std::u16string(1, char16_t(0xDC00))));
  EXPECT_TRUE(IsValidUtf16(wide));
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));  // encoded surrogate
}

TEST(Utf, CountsAndCutsInUtf16CodeUnits) {
  std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";
  EXPECT_EQ(Utf16Length(text), 5u);
  EXPECT_EQ(Utf16Left(text, 2), "a\xC3\xA9");
  EXPECT_EQ(Utf16Left(text, 3), "a\xC3\xA9");  // half a pair is dropped
  EXPECT_EQ(Utf16Left(text, 4), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(ToAsciiQuestion(text), "a???z");
}

TEST(Utf, TextHelpers) {
  EXPECT_EQ(AsciiLower("AbC\xC3\x89"), "abc\xC3\x89");
  EXPECT_EQ(AsciiUpper("abc"), "ABC");
  EXPECT_TRUE(SameText("MerchantId", "MERCHANTID"));
  EXPECT_FALSE(SameText("a", "ab"));
  EXPECT_EQ(TrimText(" \t x y \r\n"), "x y");
}

}  // namespace
