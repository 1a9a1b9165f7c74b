// The one-time text of the support request: a nonce, so every character of the set must be equally
// likely. A plain modulo of random bytes would give the last 12 of the 67 characters 3/256 each
// instead of 1/67 (about a fifth less).
#include <gtest/gtest.h>

#include <array>

#include "driver/uQVTF_VEZOVO_10.h"

namespace {

TEST(OneTimeText, EveryCharacterOfTheSetIsEquallyLikely) {
  constexpr int kTexts = 20000;  // 400 000 characters, about 5 970 of each
  std::array<int, 256> counts{};
  for (int i = 0; i < kTexts; ++i) {
    for (unsigned char c : MakeOneTimeText()) ++counts[c];
  }
  const double expected = kTexts * 20.0 / kOneTimeCharacters.size();
  for (char c : kOneTimeCharacters) {
    // A fair draw spreads by about 76 around the share; the modulo bias would put 12 characters
    // near 4 690, far outside the margin.
    EXPECT_NEAR(counts[static_cast<unsigned char>(c)], expected, 800.0) << c;
  }
  int outside = 0;
  for (int b = 0; b < 256; ++b) {
    if (kOneTimeCharacters.find(static_cast<char>(b)) == std::string_view::npos) outside += counts[b];
  }
  EXPECT_EQ(outside, 0);
}

}  // namespace
