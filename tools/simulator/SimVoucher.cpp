/*
 * Works out voucher money in integer cents, and parses and formats amounts and the current local
 * time. VAT is taken out of each gross line amount and summed per voucher, and the refund is
 * derived from that sum, so every place that shows these figures rounds them the same way.
 */
#include "tools/simulator/SimVoucher.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace {
// a / b rounded half away from zero, b > 0
std::int64_t DivRound(std::int64_t a, std::int64_t b) { return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b); }
}  // namespace

std::int64_t SimVoucherLine::VatCents() const {
  if (fVatRateHundredths <= 0) return 0;
  // The amount includes VAT, so VAT = amount × rate / (100 % + rate): 12200 cents at 2200 gives
  // 12200 × 2200 / 12200 = 2200.
  return DivRound(fAmountCents * fVatRateHundredths, 10000 + fVatRateHundredths);
}

std::int64_t SimVoucher::TotalCents() const {
  std::int64_t sum = 0;
  for (const SimVoucherLine& l : fLines) sum += l.fAmountCents;
  return sum;
}

std::int64_t SimVoucher::VatCents() const {
  std::int64_t sum = 0;
  for (const SimVoucherLine& l : fLines) sum += l.VatCents();
  return sum;
}

// Rounds once, on the summed VAT: 2200 gives 6600 / 4 = 1650.
std::int64_t SimVoucher::RefundCents() const { return DivRound(VatCents() * 3, 4); }

bool SimParseCents(const std::string& aText, std::int64_t& aCents) {
  std::size_t i = 0;
  bool negative = false;
  if (i < aText.size() && (aText[i] == '-' || aText[i] == '+')) negative = aText[i++] == '-';
  std::int64_t whole = 0;
  std::size_t digits = 0;
  for (; i < aText.size() && std::isdigit(static_cast<unsigned char>(aText[i])); ++i, ++digits) {
    if (whole > 100000000000000LL) return false;  // far beyond any sale
    whole = whole * 10 + (aText[i] - '0');
  }
  std::int64_t frac = 0;  // thousandths
  if (i < aText.size() && aText[i] == '.') {
    ++i;
    int places = 0;
    for (; i < aText.size() && std::isdigit(static_cast<unsigned char>(aText[i])); ++i, ++digits) {
      if (places < 3) frac = frac * 10 + (aText[i] - '0');
      ++places;
    }
    for (; places < 3; ++places) frac *= 10;
  }
  if (digits == 0 || i != aText.size()) return false;
  // frac holds thousandths from the first three decimals, and later digits are ignored: "12.345"
  // gives frac 345 and (345 + 5) / 10 = 35, so 1235 cents.
  std::int64_t cents = whole * 100 + (frac + 5) / 10;
  aCents = negative ? -cents : cents;
  return true;
}

std::string SimFormatCents(std::int64_t aCents) {
  char text[40];
  std::int64_t magnitude = aCents < 0 ? -aCents : aCents;
  std::snprintf(text, sizeof text, "%s%lld.%02lld", aCents < 0 ? "-" : "", static_cast<long long>(magnitude / 100),
                static_cast<long long>(magnitude % 100));
  return text;
}

std::string SimNowIso() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}
