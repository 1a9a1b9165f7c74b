/*
 * Builds Interleaved 2 of 5 element widths from a digit string. Each pair of digits gives ten
 * elements: the first digit's pattern sets the five bars and the second digit's pattern sets the
 * five spaces between them. The pairs sit between a four-element start and a three-element stop.
 */
#include "tools/simulator/SimBarcode.h"

std::vector<int> SimInterleaved2Of5(const std::string& aDigits) {
  static const char* const kPatterns[10] = {"nnwwn", "wnnnw", "nwnnw", "wwnnn", "nnwnw",
                                            "wnwnn", "nwwnn", "nnnww", "wnnwn", "nwnwn"};
  if (aDigits.empty()) return {};
  for (char c : aDigits) {
    if (c < '0' || c > '9') return {};
  }
  // With the leading 0, "123" becomes "0123" and is read as the pairs (0,1) and (2,3), giving 4 +
  // 2·10 + 3 = 27 widths.
  std::string digits = aDigits.size() % 2 == 0 ? aDigits : "0" + aDigits;
  auto width = [](char c) { return c == 'w' ? 3 : 1; };
  std::vector<int> out{1, 1, 1, 1};  // start
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const char* bars = kPatterns[digits[i] - '0'];
    const char* spaces = kPatterns[digits[i + 1] - '0'];
    for (int k = 0; k < 5; ++k) {
      out.push_back(width(bars[k]));
      out.push_back(width(spaces[k]));
    }
  }
  out.insert(out.end(), {3, 1, 1});  // stop
  return out;
}
