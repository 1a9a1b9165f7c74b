#include "base/Currency.h"

#include <cmath>
#include <limits>

#include "core/QvError.h"

namespace {

[[noreturn]] void OutOfRange() { throw EQvError("Amount out of range"); }

constexpr uint64_t kMaxMagnitude = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());  // 2^63 - 1

// --- Wide intermediates ------------------------------------------------------------------------
// Products of two amounts need 128 bits. They are done here, in plain 64-bit arithmetic, so every
// compiler and word size builds the same code; nothing else in the system needs wide integers.

struct Wide {
  uint64_t hi = 0;
  uint64_t lo = 0;
};

Wide MultiplyWide(uint64_t a, uint64_t b) {
  const uint64_t aLo = a & 0xffffffffu, aHi = a >> 32;
  const uint64_t bLo = b & 0xffffffffu, bHi = b >> 32;
  const uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
  const uint64_t mid = (ll >> 32) + (lh & 0xffffffffu) + (hl & 0xffffffffu);
  Wide r;
  r.lo = (mid << 32) | (ll & 0xffffffffu);
  r.hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
  return r;
}

// n / d and its remainder; the caller guarantees n.hi < d, so the quotient fits 64 bits.
uint64_t DivideWide(Wide n, uint64_t d, uint64_t& aRemainder) {
  if (n.hi == 0) {
    aRemainder = n.lo % d;
    return n.lo / d;
  }
  uint64_t r = n.hi;
  uint64_t q = 0;
  for (int bit = 63; bit >= 0; --bit) {
    const bool carry = (r >> 63) != 0;  // the shifted remainder exceeds 64 bits, so it exceeds d
    r = (r << 1) | ((n.lo >> bit) & 1u);
    q <<= 1;
    if (carry || r >= d) {
      r -= d;
      q |= 1u;
    }
  }
  aRemainder = r;
  return q;
}

// q + the rounding of remainder r over divisor d: nearest, ties to even. aMore says that the true
// remainder is a little more than r (digits were dropped below it).
uint64_t RoundQuotient(uint64_t q, uint64_t r, uint64_t d, bool aMore = false) {
  const uint64_t rest = d - r;  // r < d, so no wrap
  if (r > rest || (r == rest && (aMore || (q & 1u) != 0))) {
    if (q == std::numeric_limits<uint64_t>::max()) OutOfRange();
    ++q;
  }
  return q;
}

uint64_t Magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// The signed amount of a magnitude, or false when it does not fit.
bool FromMagnitude(uint64_t aMagnitude, bool aNegative, int64_t& aOut) {
  if (aMagnitude <= kMaxMagnitude) {
    aOut = aNegative ? -static_cast<int64_t>(aMagnitude) : static_cast<int64_t>(aMagnitude);
    return true;
  }
  if (aNegative && aMagnitude == kMaxMagnitude + 1) {
    aOut = std::numeric_limits<int64_t>::min();
    return true;
  }
  return false;
}

Currency Signed(uint64_t aMagnitude, bool aNegative) {
  int64_t v;
  if (!FromMagnitude(aMagnitude, aNegative, v)) OutOfRange();
  return Currency::FromRaw(v);
}

constexpr uint64_t kPowersOfTen[20] = {1u,
                                       10u,
                                       100u,
                                       1000u,
                                       10000u,
                                       100000u,
                                       1000000u,
                                       10000000u,
                                       100000000u,
                                       1000000000u,
                                       10000000000u,
                                       100000000000u,
                                       1000000000000u,
                                       10000000000000u,
                                       100000000000000u,
                                       1000000000000000u,
                                       10000000000000000u,
                                       100000000000000000u,
                                       1000000000000000000u,
                                       10000000000000000000u};

}  // namespace

Currency Currency::FromUnits(int64_t aUnits) {
  if (aUnits > std::numeric_limits<int64_t>::max() / kScale || aUnits < std::numeric_limits<int64_t>::min() / kScale)
    OutOfRange();
  return FromRaw(aUnits * kScale);
}

Currency Currency::FromDouble(double aValue) {
  double scaled = std::round(aValue * kScale);
  if (!std::isfinite(scaled) || scaled >= 9.2e18 || scaled <= -9.2e18) OutOfRange();
  return FromRaw(static_cast<int64_t>(scaled));
}

void Currency::OutOfRange() { ::OutOfRange(); }

Currency Currency::Multiply(Currency a, Currency b) {
  const Wide product = MultiplyWide(Magnitude(a.fRaw), Magnitude(b.fRaw));
  if (product.hi >= static_cast<uint64_t>(kScale)) OutOfRange();  // the quotient would not fit 64 bits
  uint64_t q, r;
  if (product.hi == 0) {  // the usual case, with a constant divisor
    q = product.lo / kScale;
    r = product.lo % kScale;
  } else {
    q = DivideWide(product, kScale, r);
  }
  return Signed(RoundQuotient(q, r, kScale), (a.fRaw < 0) != (b.fRaw < 0));
}

Currency Currency::Divide(Currency a, Currency b) {
  if (b.fRaw == 0) throw EQvError("Division by zero");
  const Wide n = MultiplyWide(Magnitude(a.fRaw), kScale);
  const uint64_t d = Magnitude(b.fRaw);
  if (n.hi >= d) OutOfRange();
  uint64_t r;
  const uint64_t q = DivideWide(n, d, r);
  return Signed(RoundQuotient(q, r, d), (a.fRaw < 0) != (b.fRaw < 0));
}

std::optional<Currency> Currency::TryParse(std::string_view aText) {
  size_t i = 0, n = aText.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < n && blank(aText[i])) ++i;
  while (n > i && blank(aText[n - 1])) --n;
  if (i == n) return std::nullopt;
  bool negative = false;
  if (aText[i] == '+' || aText[i] == '-') { negative = aText[i] == '-'; ++i; }

  // The value is mantissa * 10^exponent. The mantissa keeps the first 19 significant digits;
  // digits after them only matter for rounding: the first of them and whether any other is
  // non-zero. Any representable amount has at most 19 digits, so nothing exact is lost.
  uint64_t mantissa = 0;
  int64_t exponent = 0;
  int firstDropped = -1;  // first digit that did not fit into the mantissa
  bool stickyDropped = false;
  int digits = 0;
  auto addDigit = [&](char c, bool fraction) {
    const int d = c - '0';
    if (mantissa < kPowersOfTen[18]) {
      mantissa = mantissa * 10 + static_cast<uint64_t>(d);
      if (fraction) --exponent;
    } else {
      if (!fraction) ++exponent;
      if (firstDropped < 0) firstDropped = d;
      else stickyDropped = stickyDropped || d != 0;
    }
    ++digits;
  };
  while (i < n && digit(aText[i])) addDigit(aText[i++], false);
  if (i < n && aText[i] == '.') {
    ++i;
    while (i < n && digit(aText[i])) addDigit(aText[i++], true);
  }
  if (digits == 0) return std::nullopt;
  if (i < n && (aText[i] == 'e' || aText[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < n && (aText[i] == '+' || aText[i] == '-')) { expNegative = aText[i] == '-'; ++i; }
    if (i == n) return std::nullopt;
    int64_t e = 0;
    while (i < n && digit(aText[i])) {
      if (e < 1000000) e = e * 10 + (aText[i] - '0');  // beyond this every value is 0 or too large
      ++i;
    }
    exponent += expNegative ? -e : e;
  }
  if (i != n) return std::nullopt;
  if (mantissa == 0) return Currency();  // dropped digits only follow a non-zero mantissa

  // Scale to ten-thousandths.
  const int64_t shift = exponent + 4;
  uint64_t value = mantissa;
  if (shift > 0) {
    // A dropped digit means 19 digits before it: times 10 that exceeds every amount.
    if (firstDropped >= 0 || shift > 19) return std::nullopt;
    for (int64_t k = 0; k < shift; ++k) {
      if (value > kMaxMagnitude / 10 + 1) return std::nullopt;
      value *= 10;
    }
  } else if (shift == 0) {
    if (firstDropped >= 0)
      value = RoundQuotient(value, static_cast<uint64_t>(firstDropped), 10, stickyDropped);
  } else if (shift >= -19) {
    const uint64_t d = kPowersOfTen[-shift];
    value = RoundQuotient(mantissa / d, mantissa % d, d, firstDropped > 0 || stickyDropped);
  } else {
    value = 0;  // the mantissa is below 10^19, so this is less than half a ten-thousandth
  }
  int64_t raw;
  if (!FromMagnitude(value, negative, raw)) return std::nullopt;
  return FromRaw(raw);
}

Currency Currency::Parse(std::string_view aText) {
  if (auto c = TryParse(aText)) return *c;
  throw EQvError("'" + std::string(aText) + "' is not a valid floating point value");
}

std::optional<Currency> Currency::TryParseGrouped(std::string_view aText) {
  const size_t firstComma = aText.find(',');
  if (firstComma == std::string_view::npos) return TryParse(aText);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The integer part: its first group of one to three digits (after blanks and a sign), then
  // one or more "," with exactly three digits each, then the rest (fraction, exponent, blanks)
  // as TryParse reads it.
  size_t i = 0;
  while (i < aText.size() && (aText[i] == ' ' || aText[i] == '\t' || aText[i] == '\r' || aText[i] == '\n')) ++i;
  if (i < aText.size() && (aText[i] == '+' || aText[i] == '-')) ++i;
  const size_t groupStart = i;
  while (i < aText.size() && digit(aText[i])) ++i;
  if (i != firstComma || i == groupStart || i - groupStart > 3) return std::nullopt;
  std::string plain(aText.substr(0, i));
  while (i < aText.size() && aText[i] == ',') {
    if (i + 4 > aText.size() || !digit(aText[i + 1]) || !digit(aText[i + 2]) || !digit(aText[i + 3])) return std::nullopt;
    if (i + 4 < aText.size() && digit(aText[i + 4])) return std::nullopt;
    plain.append(aText.substr(i + 1, 3));
    i += 4;
  }
  const std::string_view rest = aText.substr(i);
  if (rest.find(',') != std::string_view::npos) return std::nullopt;
  plain.append(rest);
  return TryParse(plain);
}

std::string Currency::ToString() const {
  // Work on the magnitude as unsigned so INT64_MIN formats too.
  uint64_t mag = Magnitude(fRaw);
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
