#pragma once
// Internal to the unit: amount arithmetic that reports an out-of-range result instead of
// overflowing. Any amount the documents can carry fits; only their sums and negations may not.
#include <cstdint>

#include "base/Currency.h"
#include "base/QvError.h"

namespace uqvreceipt_detail {

inline Currency CheckedAdd(Currency a, Currency b) {
  int64_t r;
  if (__builtin_add_overflow(a.Raw(), b.Raw(), &r)) throw EQvError("Amount out of range");
  return Currency::FromRaw(r);
}

inline Currency CheckedSub(Currency a, Currency b) {
  int64_t r;
  if (__builtin_sub_overflow(a.Raw(), b.Raw(), &r)) throw EQvError("Amount out of range");
  return Currency::FromRaw(r);
}

inline Currency CheckedNeg(Currency a) { return CheckedSub(Currency(), a); }

}  // namespace uqvreceipt_detail
