/*
 * Keeps issued vouchers by number; each number is a 9, a random five-digit run prefix and a
 * six-digit counter.
 */
#include "tools/simulator/SimVoucherBook.h"

#include <cstdio>
#include <random>

SimVoucherBook::SimVoucherBook() {
  std::random_device seed;
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "%05u", static_cast<unsigned>(seed() % 100000));
  fRunPrefix = prefix;
}

const SimVoucher& SimVoucherBook::Issue(SimVoucher aVoucher) {
  char number[24];
  std::snprintf(number, sizeof number, "9%s%06u", fRunPrefix.c_str(), fNext++ % 1000000);
  aVoucher.fNumber = number;  // 12 digits
  // insert_or_assign replaces any voucher already held under the number; map nodes do not move, so
  // the returned reference stays valid.
  auto [it, inserted] = fVouchers.insert_or_assign(aVoucher.fNumber, std::move(aVoucher));
  (void)inserted;
  return it->second;
}

SimVoucher* SimVoucherBook::Find(const std::string& aNumber) {
  auto it = fVouchers.find(aNumber);
  return it == fVouchers.end() ? nullptr : &it->second;
}
