/*
 * Checks the country table and the three code converters of kTaxFreeDevice. The first test fixes
 * the table's size and its first, second, third and last rows. It also requires every two-letter,
 * three-letter and numeric code to be distinct across all 249 rows. The second test runs a table
 * of conversions, including arguments already in the target form, unknown ones and empty ones, all
 * of which give an empty string.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/QvUtf.h"
#include "host/uQvTaxFree.h"

TEST(CountryTable, HoldsTheAssignedCodesInNameOrder) {
  const auto table = CountryTable();
  // This is an ASSERT so the indexed reads below never run on a shorter table.
  ASSERT_EQ(table.size(), 249u);
  EXPECT_STREQ(table.front().Description, "Afghanistan");
  EXPECT_STREQ(table[1].Description, "\xC3\x85land Islands");
  EXPECT_STREQ(table[2].Description, "Albania");
  EXPECT_STREQ(table.back().Description, "Zimbabwe");
  std::set<std::string> codes;
  for (const auto& row : table) {
    EXPECT_EQ(std::string(row.Code2).size(), 2u);
    EXPECT_EQ(std::string(row.Code3).size(), 3u);
    EXPECT_EQ(std::string(row.Number).size(), 3u) << row.Description;
    codes.insert(row.Code2);
    codes.insert(row.Code3);
    codes.insert(row.Number);
  }
  // The set holds 747 entries only if no code repeats anywhere across the three columns of all
  // rows.
  EXPECT_EQ(codes.size(), 3 * 249u);
  const auto afg = table.front();
  EXPECT_STREQ(afg.Code2, "AF");
  EXPECT_STREQ(afg.Code3, "AFG");
  EXPECT_STREQ(afg.Number, "004");
}

TEST(CountryTable, Conversions) {
  struct Case {
    std::string (*Fn)(std::string_view);
    const char* Name;
    const char* Argument;
    const char* Expected;
  };
  // Lowercase input is accepted. A converter given the form it returns, such as
  // GetCountryCode2("IT"), yields empty. Numbers are matched by value, so "4" finds AFG and "0380"
  // finds IT. Unknown, empty and negative arguments yield empty.
  const Case cases[] = {
      {kTaxFreeDevice::GetCountryNumber, "Number", "it", "380"},
      {kTaxFreeDevice::GetCountryNumber, "Number", "IT", "380"},
      {kTaxFreeDevice::GetCountryNumber, "Number", "ITA", "380"},
      {kTaxFreeDevice::GetCountryNumber, "Number", "380", ""},
      {kTaxFreeDevice::GetCountryCode3, "Code3", "IT", "ITA"},
      {kTaxFreeDevice::GetCountryCode3, "Code3", "380", "ITA"},
      {kTaxFreeDevice::GetCountryCode3, "Code3", "ITA", ""},
      {kTaxFreeDevice::GetCountryCode3, "Code3", "4", "AFG"},
      {kTaxFreeDevice::GetCountryCode3, "Code3", "xx", ""},
      {kTaxFreeDevice::GetCountryCode3, "Code3", "", ""},
      {kTaxFreeDevice::GetCountryCode2, "Code2", "ITA", "IT"},
      {kTaxFreeDevice::GetCountryCode2, "Code2", "380", "IT"},
      {kTaxFreeDevice::GetCountryCode2, "Code2", "0380", "IT"},
      {kTaxFreeDevice::GetCountryCode2, "Code2", "IT", ""},
      {kTaxFreeDevice::GetCountryCode2, "Code2", "-1", ""},
  };
  // The function pointer field lets one loop drive all three converters, and the message names the
  // converter and its argument.
  for (const auto& c : cases) EXPECT_EQ(c.Fn(c.Argument), c.Expected) << c.Name << "(" << c.Argument << ")";
}
