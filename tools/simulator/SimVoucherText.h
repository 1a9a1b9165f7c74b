#pragma once
// The voucher as coded text lines: "<total_number_of_lines>N</total_number_of_lines>" and one
// element per line, each text a two-character line code and its value. It uses every code the
// receipt printer understands (01-15, 21-23, 50, 51, 61, 70-72), with one page end (13) between
// the shopper's copy and the store's.
#include <string>

#include "tools/simulator/SimVoucher.h"

std::string SimRenderText(const SimVoucher& aVoucher, const std::string& aMark, const std::string& aSupportUrl);
