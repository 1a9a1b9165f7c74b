#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "base/uQV_Base.h"

std::string CurrToDotStr(Currency aValue) { return aValue.ToString(); }

std::string BoolToText(bool aValue) { return aValue ? "True" : "False"; }

bool IsNumeric(std::string_view aText) {
  // strtod follows LC_NUMERIC, the process's number format; it must consume the whole text
  // (surrounding blanks aside), and hexadecimal, infinity and NaN forms do not count.
  std::string s = TrimText(aText);
  if (s.empty()) return false;
  for (char c : s)
    if (c == 'x' || c == 'X' || c == 'n' || c == 'N' || c == 'i' || c == 'I') return false;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size() && std::isfinite(v);
}

Currency RoundCurrency(int aMode, Currency aValue) {
  if (aMode != 2) return aValue;
  int64_t x = aValue.Raw();
  int64_t r = x % 100;  // carries the sign of x
  int64_t t = x - r;
  if (r >= 50) return Currency::FromRaw(t + 100);
  if (r <= -50) return Currency::FromRaw(t - 100);
  return Currency::FromRaw(t);
}

std::string GetToken(std::string_view aText, int aIndex, char aSeparator, bool aRestOfLine) {
  if (aIndex < 1) return {};
  size_t start = 0;
  for (int field = 1; field < aIndex; ++field) {
    size_t sep = aText.find(aSeparator, start);
    if (sep == std::string_view::npos) return {};
    start = sep + 1;
  }
  if (aRestOfLine) return std::string(aText.substr(start));
  size_t end = aText.find(aSeparator, start);
  return std::string(aText.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}
