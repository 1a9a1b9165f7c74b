#pragma once
// Every voucher issued in this run, by number. Single-threaded: the simulator runs one I/O thread.
#include <map>
#include <string>

#include "tools/simulator/SimVoucher.h"

class SimVoucherBook {
public:
  SimVoucherBook();
  // Keeps aVoucher under a new number and returns that number.
  const SimVoucher& Issue(SimVoucher aVoucher);
  SimVoucher* Find(const std::string& aNumber);

private:
  std::map<std::string, SimVoucher> fVouchers;
  std::string fRunPrefix;  // five digits, so runs rarely repeat a number
  unsigned fNext = 1;
};
