// The compact wire writer: escapes, member order, 7-bit output.
#include <gtest/gtest.h>

#include "core/QvError.h"
#include "driver/QvWireJson.h"

using nlohmann::ordered_json;

TEST(WireJson, StringsAreEscapedToSevenBitAscii) {
  struct Case {
    const char* Name;
    std::string Text;
    std::string Wire;
  };
  const Case cases[] = {
      {"plain", "abc 123", R"("abc 123")"},
      {"empty", "", R"("")"},
      {"short escapes", "\b\t\n\f\r\"\\", R"("\b\t\n\f\r\"\\")"},
      {"every slash", "wss://a/b", R"("wss:\/\/a\/b")"},
      {"other controls", std::string("\x01\x1f", 2), R"("\u0001\u001F")"},
      {"DEL stays", "\x7f", "\"\x7f\""},
      {"latin", "caf\xc3\xa9", R"("caf\u00E9")"},
      {"euro", "\xe2\x82\xac", R"("\u20AC")"},
      {"outside the BMP", "\xf0\x9f\x98\x80", R"("\uD83D\uDE00")"},
      {"nul", std::string("a\0b", 3), R"("a\u0000b")"},
  };
  // The case name is streamed into the failure message, so a mismatch names its row.
  for (const auto& c : cases) EXPECT_EQ(WireJsonString(c.Text), c.Wire) << c.Name;
}

TEST(WireJson, KeepsMemberOrderWithoutWhitespace) {
  ordered_json message = ordered_json::object();
  message["Type"] = "GetStoreConfig";
  // The keys z, a and m/n are out of alphabetical order on purpose. The expected text keeps
  // insertion order, and a slash inside a key is escaped like one inside a value.
  message["Datas"] = {{"z", 1}, {"a", nullptr}, {"m/n", ordered_json::array({true, false, 1.5, -2, "x"})}};
  message["VezovoSocketID"] = "";
  EXPECT_EQ(WireJson(message),
            R"({"Type":"GetStoreConfig","Datas":{"z":1,"a":null,"m\/n":[true,false,1.5,-2,"x"]},"VezovoSocketID":""})");
  EXPECT_EQ(WireJson(ordered_json::object()), "{}");
  EXPECT_EQ(WireJson(ordered_json::array()), "[]");
}

TEST(WireJson, NumbersRoundTripAndNestingIsBounded) {
  // 18446744073709551615 is the largest 64-bit unsigned value. The parser keeps it as an unsigned
  // integer, so it must print exactly rather than as a double.
  const ordered_json numbers = ordered_json::parse(R"([154.95,0.1,1e300,-0.0001,18446744073709551615])");
  EXPECT_EQ(WireJson(numbers), "[154.95,0.1,1e+300,-0.0001,18446744073709551615]");

  ordered_json deep = ordered_json::array();
  // 300 wraps give 301 nested arrays, and the writer is expected to refuse them with EQvError.
  for (int i = 0; i < 300; ++i) deep = ordered_json::array({deep});
  EXPECT_THROW(WireJson(deep), EQvError);
}
