/*
 * Checks tQV_JSONUtils path lookups against one shared parsed document, where dotted member names
 * and bracketed indexes pick a value. Each getter then reads that value as a string, a 32-bit or
 * 64-bit integer, a boolean, a Currency, or a borrowed object or array pointer. A missing value, a
 * malformed path or a value of the wrong kind gives that getter's empty default instead of an
 * error.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/uQV_Base.h"

namespace {

using J = tQV_JSONUtils;

// One value of each kind the getters meet: integers at the 32-bit and 64-bit edges, numbers and
// booleans written as text, a grouped amount, null, and nested objects and arrays.
const nlohmann::json kDoc = nlohmann::json::parse(R"({
  "text": "abc", "int": 42, "neg": -7, "big": 5000000000, "huge": 18446744073709551615,
  "float": 1234.50, "whole": 12.0, "tiny": 0.0001, "flag": true, "flagText": "TRUE",
  "numText": "123", "amount": "1234.50", "grouped": "1,234.50", "nothing": null,
  "store": {"name": "Main", "items": [{"code": "A"}, {"code": "B", "qty": 3}]},
  "matrix": [[1, 2], [3, 4]]
})");

TEST(JSONUtils, StringsFromEveryKind) {
  // Whole floats lose trailing zeros (1234.50 gives "1234.5", 12.0 gives "12"), and objects,
  // arrays and null give "". A negative or non-numeric index, an empty segment, an unclosed
  // bracket or an index on the root object also give "".
  struct Case { const char* path; const char* expected; } cases[] = {
      {"text", "abc"}, {"int", "42"}, {"neg", "-7"}, {"big", "5000000000"}, {"float", "1234.5"},
      {"whole", "12"}, {"tiny", "0.0001"}, {"flag", "true"}, {"store.name", "Main"},
      {"store.items[1].code", "B"}, {"matrix[1][0]", "3"},
      // misses and values that are no text
      {"missing", ""}, {"nothing", ""}, {"store", ""}, {"store.items", ""}, {"store.items[2].code", ""},
      {"store.items[-1].code", ""}, {"store.items[x]", ""}, {"store..name", ""}, {"text.sub", ""},
      {"store.items[1", ""}, {"[0]", ""},
  };
  for (auto& c : cases) EXPECT_EQ(J::GetString(kDoc, c.path), c.expected) << c.path;
}

TEST(JSONUtils, NumbersBooleansAndTheirDefaults) {
  EXPECT_EQ(J::GetInteger(kDoc, "int"), 42);
  EXPECT_EQ(J::GetInteger(kDoc, "neg"), -7);
  EXPECT_EQ(J::GetInteger(kDoc, "numText"), 123);
  EXPECT_EQ(J::GetInteger(kDoc, "store.items[1].qty"), 3);
  EXPECT_EQ(J::GetInteger(kDoc, "big"), 0);  // does not fit 32 bits
  EXPECT_EQ(J::GetInt64(kDoc, "big"), 5000000000);
  // 18446744073709551615 lies past the signed 64-bit range, so it reads as 0.
  EXPECT_EQ(J::GetInt64(kDoc, "huge"), 0);
  // A fraction defeats both integer getters, whether it is stored as a number ("float") or as text
  // ("amount").
  for (const char* miss : {"missing", "float", "text", "flag", "nothing", "store", "amount"}) {
    EXPECT_EQ(J::GetInteger(kDoc, miss), 0) << miss;
    EXPECT_EQ(J::GetInt64(kDoc, miss), 0) << miss;
  }
  EXPECT_TRUE(J::GetBoolean(kDoc, "flag"));
  // The text "TRUE" counts as true, but the number 42 does not.
  EXPECT_TRUE(J::GetBoolean(kDoc, "flagText"));
  for (const char* miss : {"missing", "int", "text", "nothing", "store"}) EXPECT_FALSE(J::GetBoolean(kDoc, miss)) << miss;
}

TEST(JSONUtils, CurrencyReadsTheValueAsPlainDecimalText) {
  EXPECT_EQ(J::GetCurrency(kDoc, "float"), Currency::Parse("1234.5"));
  EXPECT_EQ(J::GetCurrency(kDoc, "amount"), Currency::Parse("1234.5"));
  EXPECT_EQ(J::GetCurrency(kDoc, "int"), Currency::Parse("42"));
  EXPECT_EQ(J::GetCurrency(kDoc, "tiny"), Currency::Parse("0.0001"));
  // Text with a thousands separator is no amount.
  for (const char* miss : {"grouped", "missing", "text", "flag", "nothing", "store", "huge"})
    EXPECT_EQ(J::GetCurrency(kDoc, miss), Currency()) << miss;
  // A vanishing amount rounds to 0 as a number and as text, and a huge exponent is no amount.
  const nlohmann::json extreme = nlohmann::json::parse(
      R"({"n": 1e-43, "t": "1e-43", "neg": -1e-43, "e": 1e300, "et": "1e400", "half": 5e-5, "up": 5.1e-5})");
  for (const char* path : {"n", "t", "neg", "e", "et", "half"}) EXPECT_EQ(J::GetCurrency(extreme, path), Currency()) << path;
  // 5.1e-5 rounds up to one raw unit, while 5e-5 itself gives zero.
  EXPECT_EQ(J::GetCurrency(extreme, "up"), Currency::FromRaw(1));
}

TEST(JSONUtils, ObjectsAndArraysAreBorrowedOrNull) {
  const nlohmann::json* store = J::GetObject(kDoc, "store");
  ASSERT_NE(store, nullptr);
  // Equal addresses show the result points into kDoc, so it is valid only while kDoc lives.
  EXPECT_EQ(store, &kDoc["store"]);
  const nlohmann::json* items = J::GetArray(kDoc, "store.items");
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->size(), 2u);
  EXPECT_NE(J::GetObject(kDoc, "store.items[0]"), nullptr);
  EXPECT_EQ(J::GetObject(kDoc, "store.items"), nullptr);
  EXPECT_EQ(J::GetArray(kDoc, "store"), nullptr);
  EXPECT_EQ(J::GetObject(kDoc, "missing"), nullptr);
  EXPECT_EQ(J::GetArray(kDoc, "text"), nullptr);
  EXPECT_EQ(J::GetObject(kDoc, ""), &kDoc);  // the empty path is the value itself

  nlohmann::json scalar = 5;
  // Any path below a scalar root misses.
  EXPECT_EQ(J::GetString(scalar, "a.b"), "");
  EXPECT_EQ(J::GetObject(scalar, "a"), nullptr);
}

}  // namespace
