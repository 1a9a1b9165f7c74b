// The ISO 3166-1 country table and its three lookups. The rows are generated at build time from
// the iso-codes data (QvCountryTable.inc).
#include <charconv>
#include <optional>

#include "core/QvUtf.h"
#include "host/uQvTaxFree.h"

namespace {
constexpr qvCountryMap kCountries[] = {
#include "QvCountryTable.inc"
};
// A generated table with more or fewer rows fails the build here.
static_assert(std::size(kCountries) == 249, "ISO 3166-1 assigns 249 codes");

// The whole text as a decimal integer ("0380" -> 380), else -1 as the lookups want.
int ToNumber(std::string_view aText) {
  int value = 0;
  const char* first = aText.data();
  const char* last = first + aText.size();
  if (first != last && *first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, value);
  // A leading '+' is stepped over, as in "+380". Empty text, letters or trailing text such as
  // "380a" give -1, which no row's three-digit number equals.
  if (aText.empty() || ec != std::errc() || ptr != last) return -1;
  return value;
}

// Rows hold their numbers as text, so each comparison parses the number anew.
int RowNumber(const qvCountryMap& aRow) { return ToNumber(aRow.Number); }
}  // namespace

std::span<const qvCountryMap> CountryTable() { return kCountries; }

std::string kTaxFreeDevice::GetCountryNumber(std::string_view aCode) {
  // Two- and three-letter codes match in any case; a number finds no row here.
  const std::string code = AsciiLower(aCode);
  for (const auto& row : kCountries)
    if (AsciiLower(row.Code2) == code || AsciiLower(row.Code3) == code) return row.Number;
  return std::string();
}

std::string kTaxFreeDevice::GetCountryCode3(std::string_view aCodeOrNumber) {
  const std::string code = AsciiLower(aCodeOrNumber);
  // Letter codes become -1 here, so they match only by Code2. A three-letter code matches neither
  // and gives the empty text. "380" and "0380" reach the same row.
  const int number = ToNumber(aCodeOrNumber);
  for (const auto& row : kCountries)
    if (AsciiLower(row.Code2) == code || RowNumber(row) == number) return row.Code3;
  return std::string();
}

std::string kTaxFreeDevice::GetCountryCode2(std::string_view aCodeOrNumber) {
  const std::string code = AsciiLower(aCodeOrNumber);
  // This mirrors GetCountryCode3: a two-letter code matches no Code3 and gives the empty text.
  const int number = ToNumber(aCodeOrNumber);
  for (const auto& row : kCountries)
    if (AsciiLower(row.Code3) == code || RowNumber(row) == number) return row.Code2;
  return std::string();
}
