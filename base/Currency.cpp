#include "base/Currency.h"

#include <cmath>
#include <limits>

#include "base/QvError.h"

namespace {

__extension__ typedef __int128 i128;

constexpr i128 kMax = std::numeric_limits<int64_t>::max();
constexpr i128 kMin = std::numeric_limits<int64_t>::min();

// n / d rounded to nearest, ties to even (d > 0).
i128 DivRoundEven(i128 n, i128 d) {
  i128 q = n / d;
  i128 r = n % d;
  if (r == 0) return q;
  i128 twice = (r < 0 ? -r : r) * 2;
  int sign = (n < 0) ? -1 : 1;
  if (twice > d || (twice == d && (q % 2 != 0))) q += sign;
  return q;
}

Currency Checked(i128 v) {
  if (v > kMax || v < kMin) throw EQvError("Currency value out of range");
  return Currency::FromRaw(static_cast<int64_t>(v));
}

}  // namespace

Currency Currency::FromDouble(double aValue) {
  double scaled = std::round(aValue * kScale);
  if (!std::isfinite(scaled) || scaled >= 9.2e18 || scaled <= -9.2e18) throw EQvError("Currency value out of range");
  return FromRaw(static_cast<int64_t>(scaled));
}

Currency Currency::Multiply(Currency a, Currency b) {
  return Checked(DivRoundEven(static_cast<i128>(a.fRaw) * b.fRaw, kScale));
}

Currency Currency::Divide(Currency a, Currency b) {
  if (b.fRaw == 0) throw EQvError("Division by zero");
  i128 n = static_cast<i128>(a.fRaw) * kScale;
  i128 d = b.fRaw;
  if (d < 0) { n = -n; d = -d; }
  return Checked(DivRoundEven(n, d));
}

std::optional<Currency> Currency::TryParse(std::string_view aText) {
  size_t i = 0, n = aText.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (i < n && blank(aText[i])) ++i;
  while (n > i && blank(aText[n - 1])) --n;
  if (i == n) return std::nullopt;
  bool negative = false;
  if (aText[i] == '+' || aText[i] == '-') { negative = aText[i] == '-'; ++i; }
  // Collect the significant digits as an integer mantissa with a decimal exponent.
  i128 mantissa = 0;
  int exponent = 0;
  int digits = 0;
  bool overflow = false;
  auto addDigit = [&](char c, bool fraction) {
    if (mantissa < static_cast<i128>(1) << 100) {
      mantissa = mantissa * 10 + (c - '0');
      if (fraction) --exponent;
    } else {
      if (!fraction) ++exponent;  // too many integer digits: certainly out of range later
      overflow = overflow || !fraction;
    }
    ++digits;
  };
  while (i < n && aText[i] >= '0' && aText[i] <= '9') addDigit(aText[i++], false);
  if (i < n && aText[i] == '.') {
    ++i;
    while (i < n && aText[i] >= '0' && aText[i] <= '9') addDigit(aText[i++], true);
  }
  if (digits == 0) return std::nullopt;
  if (i < n && (aText[i] == 'e' || aText[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < n && (aText[i] == '+' || aText[i] == '-')) { expNegative = aText[i] == '-'; ++i; }
    if (i == n) return std::nullopt;
    int e = 0;
    while (i < n && aText[i] >= '0' && aText[i] <= '9') {
      if (e < 10000) e = e * 10 + (aText[i] - '0');
      ++i;
    }
    exponent += expNegative ? -e : e;
  }
  if (i != n || overflow) return std::nullopt;
  // Scale to ten-thousandths.
  int shift = exponent + 4;
  i128 value = mantissa;
  if (shift >= 0) {
    for (int k = 0; k < shift; ++k) {
      value *= 10;
      if (value > kMax + 1) return std::nullopt;
    }
  } else {
    if (shift < -40) value = 0;
    else {
      i128 d = 1;
      for (int k = 0; k < -shift; ++k) d *= 10;
      value = DivRoundEven(value, d);
    }
  }
  if (negative) value = -value;
  if (value > kMax || value < kMin) return std::nullopt;
  return FromRaw(static_cast<int64_t>(value));
}

Currency Currency::Parse(std::string_view aText) {
  if (auto c = TryParse(aText)) return *c;
  throw EQvError("'" + std::string(aText) + "' is not a valid floating point value");
}

std::string Currency::ToString() const {
  // Work on the magnitude as unsigned so INT64_MIN formats too.
  uint64_t mag = fRaw < 0 ? 0 - static_cast<uint64_t>(fRaw) : static_cast<uint64_t>(fRaw);
  std::string s = std::to_string(mag / kScale);
  uint64_t frac = mag % kScale;
  if (frac != 0) {
    std::string f = std::to_string(frac);
    f.insert(0, 4 - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return fRaw < 0 ? "-" + s : s;
}
