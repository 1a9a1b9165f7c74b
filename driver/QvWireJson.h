#pragma once
// The compact JSON the tax-free service is sent, and the cache file holds: members in the order
// they were added, no whitespace, every "/" escaped, everything outside printable ASCII as
// \uXXXX with upper-case hex digits (UTF-16 code units, so a character outside the BMP gives a
// surrogate pair). The output is 7-bit ASCII. nlohmann's dump differs on all three points.
// Values nested deeper than 256 levels raise EQvError.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// One string value with its quotes, escaped as above.
std::string WireJsonString(std::string_view aText);

std::string WireJson(const nlohmann::ordered_json& aValue);
std::string WireJson(const nlohmann::json& aValue);

// Whether the JSON text nests arrays and objects deeper than aLimit levels (strings are skipped;
// the text need not be valid JSON). Scans without recursion.
bool JsonNestingExceeds(std::string_view aText, int aLimit);
