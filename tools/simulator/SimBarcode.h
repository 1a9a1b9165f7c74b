#pragma once
// Interleaved 2 of 5, the barcode of a voucher number.
#include <string>
#include <vector>

// Element widths in modules (1 narrow, 3 wide), bar first, alternating bar and space, start and
// stop patterns included. Digits only; an odd count gets a leading 0. Empty for other text.
std::vector<int> SimInterleaved2Of5(const std::string& aDigits);
