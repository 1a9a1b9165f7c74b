#pragma once
// The voucher's "file" member of a reply: {"format":"PDF"|"TXT","buffer":..}.
#include <nlohmann/json.hpp>

#include <string>

#include "tools/simulator/SimVoucher.h"

// PDF: the document in Base64. TXT: the coded lines. aMark: "", "REPRINT" or "VOID".
nlohmann::ordered_json SimVoucherFile(const SimVoucher& aVoucher, SimVoucherFormat aFormat, const std::string& aMark,
                                      const std::string& aSupportUrl);
