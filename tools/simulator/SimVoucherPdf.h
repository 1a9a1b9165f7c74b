#pragma once
// The voucher as a PDF document drawn with cairo: store, shopper, articles, VAT, refund and a
// barcode of the voucher number.
#include <string>

#include "tools/simulator/SimVoucher.h"

// The PDF bytes. aMark, when not empty, is printed across the head ("REPRINT", "VOID").
// Throws std::runtime_error when cairo fails.
std::string SimRenderPdf(const SimVoucher& aVoucher, const std::string& aMark);
