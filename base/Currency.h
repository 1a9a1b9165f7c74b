#pragma once
// Amount type of the whole system: a signed 64-bit count of ten-thousandths, so exactly four
// decimals. Sums and comparisons are exact; multiplication, division and text input round
// explicitly, never through floating point. Every arithmetic operation is checked: a result that
// does not fit throws EQvError("Amount out of range") instead of wrapping around.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class Currency {
public:
  static constexpr int64_t kScale = 10000;

  constexpr Currency() = default;
  static constexpr Currency FromRaw(int64_t aTenThousandths) { Currency c; c.fRaw = aTenThousandths; return c; }
  // Throws when the units do not fit.
  static Currency FromUnits(int64_t aUnits);
  // Nearest ten-thousandth of a binary double, halves away from zero (for numbers that arrive as
  // doubles only, such as JSON numbers; text is read with Parse).
  static Currency FromDouble(double aValue);

  constexpr int64_t Raw() const { return fRaw; }
  double ToDouble() const { return static_cast<double>(fRaw) / kScale; }
  constexpr bool IsZero() const { return fRaw == 0; }

  // The checked arithmetic of amounts; each throws EQvError("Amount out of range") when the
  // result does not fit.
  // Wrapping arithmetic on the unsigned form is defined; the sign bits then tell an overflow.
  static Currency Add(Currency a, Currency b) {
    const int64_t r = static_cast<int64_t>(static_cast<uint64_t>(a.fRaw) + static_cast<uint64_t>(b.fRaw));
    if (((a.fRaw ^ r) & (b.fRaw ^ r)) < 0) OutOfRange();
    return FromRaw(r);
  }
  static Currency Subtract(Currency a, Currency b) {
    const int64_t r = static_cast<int64_t>(static_cast<uint64_t>(a.fRaw) - static_cast<uint64_t>(b.fRaw));
    if (((a.fRaw ^ b.fRaw) & (a.fRaw ^ r)) < 0) OutOfRange();
    return FromRaw(r);
  }
  static Currency Negate(Currency a) {
    if (a.fRaw == kMinRaw) OutOfRange();
    return FromRaw(-a.fRaw);
  }
  // Product and quotient rounded to the nearest ten-thousandth, ties to even.
  // Divide throws EQvError("Division by zero") on a zero divisor.
  static Currency Multiply(Currency a, Currency b);
  static Currency Divide(Currency a, Currency b);

  // The operators are the same checked operations.
  Currency operator-() const { return Negate(*this); }
  Currency operator+(Currency a) const { return Add(*this, a); }
  Currency operator-(Currency a) const { return Subtract(*this, a); }
  Currency& operator+=(Currency a) { return *this = Add(*this, a); }
  Currency& operator-=(Currency a) { return *this = Subtract(*this, a); }
  constexpr auto operator<=>(const Currency&) const = default;

  // Reads a plain decimal number with "." as decimal separator: optional blanks around it, an
  // optional sign, digits with an optional fraction, an optional exponent. No thousands separators.
  // More than four decimals are rounded to four (ties to even); a value too small for four
  // decimals reads as 0. nullopt when it does not convert or does not fit.
  static std::optional<Currency> TryParse(std::string_view aText);
  // As TryParse, and also accepts "," between groups of three digits in the integer part
  // ("1,234.50", "12,345,678"). A comma anywhere else ("154,95", "1,23", ",5") makes the text no
  // amount: read as a separator it would turn a decimal comma into a hundredfold amount.
  static std::optional<Currency> TryParseGrouped(std::string_view aText);
  // As TryParse; throws EQvError with "'<text>' is not a valid floating point value" otherwise.
  static Currency Parse(std::string_view aText);

  // Shortest plain form: no thousands separator, no trailing zeros, at most four decimals.
  std::string ToString() const;

private:
  static constexpr int64_t kMinRaw = INT64_MIN;
  // Throws EQvError("Amount out of range").
  [[noreturn]] static void OutOfRange();

  int64_t fRaw = 0;
};
