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

// The conversions take ASCII eight bytes (four units) at a time and work in segments of a few
// hundred characters: every kind of character at every offset of a long text, so each one meets a
// chunk's and a segment's edge in every position.
TEST(Utf, ConvertsEveryKindOfCharacterAtEveryOffsetOfALongText) {
  struct Case {
    const char* Name;
    std::string Utf8;      // the character as UTF-8 bytes
    std::u16string Utf16;  // what those bytes give
    std::string Back;      // what that gives back as UTF-8
  };
  const Case cases[] = {
      {"two bytes", "\xC3\xA9", u"\u00E9", "\xC3\xA9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC", "\xE2\x82\xAC"},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"bad lead byte", "\xFF", u"\uFFFD", "\xEF\xBF\xBD"},
      {"cut sequence", "\xE2\x82", u"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    for (size_t at = 0; at < 600; at += (at < 300 ? 1 : 37)) {
      const std::string before(at, 'a'), after(13, 'z');
      const std::u16string wide = Utf8ToUtf16(before + c.Utf8 + after);
      ASSERT_EQ(wide, std::u16string(at, u'a') + c.Utf16 + std::u16string(13, u'z')) << c.Name << " at " << at;
      ASSERT_EQ(Utf16ToUtf8(wide), before + c.Back + after) << c.Name << " at " << at;
      ASSERT_TRUE(IsValidUtf16(wide)) << c.Name << " at " << at;
    }
  }
}

// ASCII goes through in blocks of whole words, each byte moved into its own lane: a text of every
// ASCII value (NUL included) in a changing order, started at every offset after a non-ASCII
// character, so that each block meets different bytes in every lane.
TEST(Utf, KeepsEveryAsciiByteInItsPlaceAcrossWordBlocks) {
  std::string ascii;
  for (size_t k = 0; k < 700; ++k) ascii += static_cast<char>((k * 37 + k / 128) % 128);
  for (size_t at = 0; at < 70; ++at) {
    const std::string text = std::string("\xC3\xA9") + std::string(at, 'x') + ascii;
    std::u16string expected = u"\u00E9" + std::u16string(at, u'x');
    for (char c : ascii) expected += static_cast<char16_t>(c);
    const std::u16string wide = Utf8ToUtf16(text);
    ASSERT_EQ(wide, expected) << "at " << at;
    ASSERT_EQ(Utf16ToUtf8(wide), text) << "at " << at;
  }
}

TEST(Utf, FindsALoneSurrogateAtEveryOffsetOfALongText) {
  for (const char16_t lone : {char16_t(0xD800), char16_t(0xDBFF), char16_t(0xDC00), char16_t(0xDFFF)}) {
    for (size_t at = 0; at < 300; ++at) {
      const std::u16string text = std::u16string(at, u'\u00E9') + lone + u"xyz";
      ASSERT_FALSE(IsValidUtf16(text)) << std::hex << int(lone) << " at " << std::dec << at;
      std::string expected;
      for (size_t k = 0; k < at; ++k) expected += "\xC3\xA9";
      ASSERT_EQ(Utf16ToUtf8(text), expected + "\xEF\xBF\xBDxyz") << std::hex << int(lone) << " at " << std::dec << at;
      // A high surrogate ending the text has no partner either.
      ASSERT_FALSE(IsValidUtf16(std::u16string(at, u'a') + lone));
    }
  }
  // Units next to the surrogate range are ordinary characters.
  EXPECT_TRUE(IsValidUtf16(std::u16string(9, char16_t(0xD7FF)) + std::u16string(9, char16_t(0xE000))));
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
