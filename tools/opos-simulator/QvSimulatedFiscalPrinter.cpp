/*
 * A simulated fiscal printer for exercising OPOS code. Printers are registered by device name in a
 * process-wide registry, and the control from QvCreateSimulatedFiscalPrinterControl opens one of
 * them by name; every control opened on that name shares the same printer object through a
 * shared_ptr. Almost every operation goes through Call, which does its work under the printer's
 * lock: it logs the call, replays any exception or failure queued for that method name, checks
 * claim and enable, and then runs the operation's body. Print adds the cover and paper checks on
 * top of that. A body returns an OPOS result code and stages the extended code and text, which
 * Call then makes the control's ResultCodeExtended and ErrorString. Tests set hardware state
 * through the printer's setters and read back its journal and call log.
 */
#include "tools/opos-simulator/QvSimulatedFiscalPrinter.h"

#include <ctime>
#include <functional>
#include <stdexcept>
#include <utility>

#include "platform/QvOposFiscalPrinter.h"

namespace {

// Guards the registry map only; each printer's own state has its own fLock.
std::mutex gRegistryLock;
// A function-local static, so the map is built on first use.
std::map<std::string, std::shared_ptr<QvSimulatedFiscalPrinter>>& Registry() {
  static std::map<std::string, std::shared_ptr<QvSimulatedFiscalPrinter>> registry;
  return registry;
}

// An amount of ten-thousandths (or a quantity of thousandths with aScale 1000) in its shortest form.
std::string Decimal(int64_t aValue, int64_t aScale = 10000) {
  // With the default scale, -12345 prints as "-1.2345" and 50000 as "5". With aScale 1000, 1500
  // prints as "1.5".
  std::string sign = aValue < 0 ? "-" : "";
  // The negation is done in unsigned arithmetic, so INT64_MIN does not overflow.
  const uint64_t v = aValue < 0 ? 0 - static_cast<uint64_t>(aValue) : static_cast<uint64_t>(aValue);
  std::string text = sign + std::to_string(v / static_cast<uint64_t>(aScale));
  uint64_t frac = v % static_cast<uint64_t>(aScale);
  if (frac == 0) return text;
  // Adding aScale pads the fraction with leading zeros: frac 5 at scale 10000 gives 10005, so
  // "0005", which trims to "0005" before the dot-join as ".0005". This relies on aScale being a
  // power of ten, as it is in both scales used here.
  std::string digits = std::to_string(frac + static_cast<uint64_t>(aScale)).substr(1);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return text + "." + digits;
}

// The local time as ddmmyyyyhhmm, which is 12 characters, so the 16-byte buffer is large enough.
// localtime_r is the POSIX thread-safe form.
std::string NowAsDateText() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%d%m%Y%H%M", &tm);
  return buf;
}

// Accepts exactly 12 digits with a day of 1–31, a month of 1–12, an hour up to 23 and a minute up
// to 59. The year and the number of days in each month are not checked, so "310220241200" passes.
// std::stoi cannot throw here because every character is already known to be a digit.
bool IsDateText(const std::string& aText) {
  if (aText.size() != 12) return false;
  for (char c : aText)
    if (c < '0' || c > '9') return false;
  const int day = std::stoi(aText.substr(0, 2)), month = std::stoi(aText.substr(2, 2));
  const int hour = std::stoi(aText.substr(8, 2)), minute = std::stoi(aText.substr(10, 2));
  return day >= 1 && day <= 31 && month >= 1 && month <= 12 && hour <= 23 && minute <= 59;
}

// The order matters: Call compares with >=, so kEnabled also requires the claim, and kOpen
// requires neither.
enum Need { kOpen, kClaimed, kEnabled };

}  // namespace

QvSimulatedFiscalPrinter::QvSimulatedFiscalPrinter() = default;

// These test hooks take the same fLock that Call holds, so a test can change the hardware between
// calls without racing a call in progress.
void QvSimulatedFiscalPrinter::SetCoverOpen(bool aValue) {
  std::lock_guard<std::mutex> lock(fLock);
  fCoverOpen = aValue;
}
void QvSimulatedFiscalPrinter::SetRecEmpty(bool aValue) {
  std::lock_guard<std::mutex> lock(fLock);
  fRecEmpty = aValue;
}
void QvSimulatedFiscalPrinter::SetRecNearEnd(bool aValue) {
  std::lock_guard<std::mutex> lock(fLock);
  fRecNearEnd = aValue;
}
void QvSimulatedFiscalPrinter::SetRemainingFiscalMemory(int32_t aValue) {
  std::lock_guard<std::mutex> lock(fLock);
  fRemainingFiscalMemory = aValue;
}
void QvSimulatedFiscalPrinter::SetDateText(const std::string& aValue) {
  std::lock_guard<std::mutex> lock(fLock);
  fDateText = aValue;
}
// Replaces any earlier value for that item. GetData answers only items set here.
void QvSimulatedFiscalPrinter::SetDataItem(int32_t aItem, const std::string& aValue) {
  std::lock_guard<std::mutex> lock(fLock);
  fDataItems[aItem] = aValue;
}
// Failures queue per method name and are used first-in, first-out, one per call of that name,
// whatever state the device is in.
void QvSimulatedFiscalPrinter::FailNext(const std::string& aMethod, const QvSimulatedFailure& aFailure) {
  std::lock_guard<std::mutex> lock(fLock);
  fFailures[aMethod].push_back(aFailure);
}
// A queued message is thrown as std::runtime_error by the next call of that name. It takes
// precedence over any failure queued with FailNext.
void QvSimulatedFiscalPrinter::RaiseNext(const std::string& aMethod, const std::string& aMessage) {
  std::lock_guard<std::mutex> lock(fLock);
  fRaises[aMethod].push_back(aMessage);
}
// Returns a copy, so the caller can read it while calls continue.
std::vector<std::string> QvSimulatedFiscalPrinter::Journal() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fJournal;
}
std::vector<std::string> QvSimulatedFiscalPrinter::Calls() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fCalls;
}
// True when any control holds the claim, not just a particular one.
bool QvSimulatedFiscalPrinter::Claimed() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fClaimedBy != nullptr;
}
bool QvSimulatedFiscalPrinter::Enabled() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fEnabled;
}
int32_t QvSimulatedFiscalPrinter::State() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fState;
}

// Replaces any printer already registered under this name. Controls that already opened the old
// printer keep it through their shared_ptr.
std::shared_ptr<QvSimulatedFiscalPrinter> QvAddSimulatedFiscalPrinter(const std::string& aDeviceName) {
  auto printer = std::make_shared<QvSimulatedFiscalPrinter>();
  std::lock_guard<std::mutex> lock(gRegistryLock);
  Registry()[aDeviceName] = printer;
  return printer;
}

// Only later Open calls are affected and fail with kOposNoExist. Controls already open keep the
// printer alive.
void QvRemoveSimulatedFiscalPrinter(const std::string& aDeviceName) {
  std::lock_guard<std::mutex> lock(gRegistryLock);
  Registry().erase(aDeviceName);
}

// The control object: one per channel, opened on one registered printer at a time.
class QvSimulatedControl : public QvOposFiscalPrinter {
public:
  // Closing releases the claim this control may hold, so destroying a control never leaves the
  // shared printer claimed.
  ~QvSimulatedControl() override {
    if (fPrinter) Close();
  }

  // The already-opened and no-such-device failures return before Call, so they do not appear in
  // the call log. A successful lookup is logged as Open and can still be failed by a queued
  // failure or exception.
  int32_t Open(const std::string& aDeviceName) override {
    if (fPrinter) return Fail(kOposIllegal, 0, "Control already opened");
    {
      std::lock_guard<std::mutex> lock(gRegistryLock);
      auto it = Registry().find(aDeviceName);
      if (it != Registry().end()) fPrinter = it->second;
    }
    if (!fPrinter) return Fail(kOposNoExist, 0, "No service object for device " + aDeviceName);
    return Call("Open", aDeviceName, kOpen, [](P&) { return kOposSuccess; });
  }

  // fPrinter is reset whatever Close's result, so the control is always detached afterwards. The
  // claim and enable are dropped only if this control held them.
  int32_t Close() override {
    if (!fPrinter) return Fail(kOposClosed, 0, "Control not opened");
    const int32_t rc = Call("Close", "", kOpen, [this](P& p) {
      if (p.fClaimedBy == this) {
        p.fClaimedBy = nullptr;
        p.fEnabled = false;
      }
      return kOposSuccess;
    });
    fPrinter.reset();
    return rc;
  }

  // The timeout is only logged. Claiming again from the same control succeeds; a claim held by
  // another control yields kOposTimeout.
  int32_t ClaimDevice(int32_t aTimeout) override {
    return Call("ClaimDevice", std::to_string(aTimeout), kOpen, [this](P& p) {
      if (p.fClaimedBy && p.fClaimedBy != this) return Extended(kOposTimeout, 0, "Device claimed by another control");
      p.fClaimedBy = this;
      return kOposSuccess;
    });
  }

  // Needs this control's claim, otherwise kOposNotClaimed. Releasing also disables the device.
  int32_t ReleaseDevice() override {
    return Call("ReleaseDevice", "", kClaimed, [](P& p) {
      p.fClaimedBy = nullptr;
      p.fEnabled = false;
      return kOposSuccess;
    });
  }

  // Bypasses Call, so it is not logged and does not change the result code. It is true only for
  // the control that holds the claim.
  bool DeviceEnabled() override {
    if (!fPrinter) return false;
    std::lock_guard<std::mutex> lock(fPrinter->fLock);
    return fPrinter->fClaimedBy == this && fPrinter->fEnabled;
  }

  // Ignored without any result when this control does not hold the claim or is not open.
  void SetDeviceEnabled(bool aValue) override {
    if (!fPrinter) return;
    std::lock_guard<std::mutex> lock(fPrinter->fLock);
    if (fPrinter->fClaimedBy == this) fPrinter->fEnabled = aValue;
  }

  // These report the last call made through Call or Fail on this control.
  int32_t ResultCodeExtended() override { return fResultCodeExtended; }
  std::string ErrorString() override { return fErrorString; }

  // Allowed only from the monitor state. It clears the total and amount paid and marks the day as
  // opened, which blocks SetDate until a Z report.
  int32_t BeginFiscalReceipt(bool aPrintHeader) override {
    return Print("BeginFiscalReceipt", aPrintHeader ? "true" : "false", [&](P& p) {
      if (p.fState != kFptrPsMonitor) return WrongState();
      p.fState = kFptrPsFiscalReceipt;
      p.fReceiptTotal = p.fReceiptPaid = 0;
      p.fDayOpened = true;
      if (aPrintHeader) p.fJournal.push_back("HEADER");
      p.fJournal.push_back(p.fTraining ? "FISCAL RECEIPT (TRAINING)" : "FISCAL RECEIPT");
      return kOposSuccess;
    });
  }

  // Allowed only once payment has covered the total, which Pay marks as the ending state.
  // aPrintHeader is only logged.
  int32_t EndFiscalReceipt(bool aPrintHeader) override {
    return Print("EndFiscalReceipt", aPrintHeader ? "true" : "false", [&](P& p) {
      if (p.fState != kFptrPsFiscalReceiptEnding) return WrongState();
      std::string trailer = fAdditionalTrailer;
      // Each CRLF-ended piece becomes its own line, so "A\r\nB" prints TRAILER A and TRAILER B.
      // Text after the last CRLF is printed by the next line, and nothing is printed if it is
      // empty.
      for (size_t pos; (pos = trailer.find("\r\n")) != std::string::npos; trailer.erase(0, pos + 2))
        p.fJournal.push_back("TRAILER " + trailer.substr(0, pos));
      if (!trailer.empty()) p.fJournal.push_back("TRAILER " + trailer);
      // The counter is incremented before it is printed, so the first receipt is number 1.
      p.fJournal.push_back("END FISCAL RECEIPT " + std::to_string(++p.fReceiptNumber));
      p.fState = kFptrPsMonitor;
      return kOposSuccess;
    });
  }

  int32_t BeginNonFiscal() override {
    return Print("BeginNonFiscal", "", [&](P& p) {
      if (p.fState != kFptrPsMonitor) return WrongState();
      p.fState = kFptrPsNonFiscal;
      p.fJournal.push_back("NON-FISCAL");
      return kOposSuccess;
    });
  }

  int32_t EndNonFiscal() override {
    return Print("EndNonFiscal", "", [&](P& p) {
      if (p.fState != kFptrPsNonFiscal) return WrongState();
      p.fState = kFptrPsMonitor;
      p.fJournal.push_back("END NON-FISCAL");
      return kOposSuccess;
    });
  }

  // Training can be switched only between receipts. Entering it twice, or leaving it when it is
  // not active, is a wrong-state error.
  int32_t BeginTraining() override {
    return Call("BeginTraining", "", kEnabled, [&](P& p) {
      if (p.fState != kFptrPsMonitor || p.fTraining) return WrongState();
      p.fTraining = true;
      return kOposSuccess;
    });
  }

  int32_t EndTraining() override {
    return Call("EndTraining", "", kEnabled, [&](P& p) {
      if (!p.fTraining || p.fState != kFptrPsMonitor) return WrongState();
      p.fTraining = false;
      return kOposSuccess;
    });
  }

  // Uses Call rather than Print, so it works with the cover open or the paper out. It logs
  // CANCELLED only when a document was in progress. Totals are left as they are and are reset by
  // the next BeginFiscalReceipt.
  int32_t ResetPrinter() override {
    return Call("ResetPrinter", "", kEnabled, [&](P& p) {
      if (p.fState != kFptrPsMonitor) p.fJournal.push_back("CANCELLED");
      p.fState = kFptrPsMonitor;
      return kOposSuccess;
    });
  }

  int32_t PrintXReport() override {
    return Print("PrintXReport", "", [&](P& p) {
      if (p.fState != kFptrPsMonitor) return WrongState();
      p.fJournal.push_back("X-REPORT");
      return kOposSuccess;
    });
  }

  // Each Z report uses one unit of fiscal memory; when none is left it fails and the day stays
  // open. Success closes the day.
  int32_t PrintZReport() override {
    return Print("PrintZReport", "", [&](P& p) {
      if (p.fState != kFptrPsMonitor) return WrongState();
      if (p.fRemainingFiscalMemory <= 0) return Extended(kOposExtended, 210, "Fiscal memory full");
      --p.fRemainingFiscalMemory;
      p.fDayOpened = false;
      p.fJournal.push_back("Z-REPORT");
      return kOposSuccess;
    });
  }

  // Accepts only the receipt station, and only inside a non-fiscal document.
  int32_t PrintNormal(int32_t aStation, const std::string& aData) override {
    return Print("PrintNormal", std::to_string(aStation) + "," + aData, [&](P& p) {
      if (aStation != kFptrSReceipt) return Extended(kOposIllegal, 0, "Station not supported");
      if (p.fState != kFptrPsNonFiscal) return WrongState();
      p.fJournal.push_back("NORMAL " + aData);
      return kOposSuccess;
    });
  }

  // Allowed in any of the three receipt states, including after payment.
  int32_t PrintRecMessage(const std::string& aMessage) override {
    return Print("PrintRecMessage", aMessage, [&](P& p) {
      if (!InReceipt(p)) return WrongState();
      p.fJournal.push_back("MESSAGE " + aMessage);
      return kOposSuccess;
    });
  }

  int32_t PrintRecTaxID(const std::string& aTaxId) override {
    return Print("PrintRecTaxID", aTaxId, [&](P& p) {
      if (!InReceipt(p)) return WrongState();
      p.fJournal.push_back("TAX ID " + aTaxId);
      return kOposSuccess;
    });
  }

  // CheckItem runs first, so a rejected item leaves the pre-line waiting for the next item. The
  // price becomes the base for a later item adjustment. For example, quantity 1500 and unit price
  // 25000 print as "1.5 ... x 2.5".
  int32_t PrintRecItem(const std::string& aDescription, int64_t aPrice, int32_t aQuantity, int32_t aVatInfo,
                       int64_t aUnitPrice, const std::string& aUnitName) override {
    return Print("PrintRecItem", ItemArgs(aDescription, aPrice, aQuantity, aVatInfo, aUnitPrice, aUnitName), [&](P& p) {
      const int32_t rc = CheckItem(p, aDescription, aPrice, aQuantity, aUnitPrice);
      if (rc != kOposSuccess) return rc;
      PrintPreLine(p);
      p.fReceiptTotal += aPrice;
      fLastItemPrice = aPrice;
      p.fJournal.push_back("ITEM " + aDescription + " " + Decimal(aQuantity, 1000) + " " + aUnitName + " x " +
                           Decimal(aUnitPrice) + " = " + Decimal(aPrice) + " VAT" + std::to_string(aVatInfo));
      return kOposSuccess;
    });
  }

  // Unlike PrintRecItem, this does not use up the pre-line or change the base for item
  // adjustments.
  int32_t PrintRecItemVoid(const std::string& aDescription, int64_t aPrice, int32_t aQuantity, int32_t aVatInfo,
                           int64_t aUnitPrice, const std::string& aUnitName) override {
    return Print("PrintRecItemVoid", ItemArgs(aDescription, aPrice, aQuantity, aVatInfo, aUnitPrice, aUnitName),
                 [&](P& p) {
                   const int32_t rc = CheckItem(p, aDescription, aPrice, aQuantity, aUnitPrice);
                   if (rc != kOposSuccess) return rc;
                   p.fReceiptTotal -= aPrice;
                   p.fJournal.push_back("VOID " + aDescription + " -" + Decimal(aPrice) + " VAT" +
                                        std::to_string(aVatInfo));
                   return kOposSuccess;
                 });
  }

  int32_t PrintRecRefund(const std::string& aDescription, int64_t aAmount, int32_t aVatInfo) override {
    return Print("PrintRecRefund", aDescription + "," + std::to_string(aAmount) + "," + std::to_string(aVatInfo),
                 [&](P& p) {
                   if (p.fState != kFptrPsFiscalReceipt) return WrongState();
                   if (aAmount < 0) return Extended(kOposExtended, kOposEfptrBadItemAmount, "Bad amount");
                   p.fReceiptTotal -= aAmount;
                   p.fJournal.push_back("REFUND " + aDescription + " -" + Decimal(aAmount) + " VAT" +
                                        std::to_string(aVatInfo));
                   return kOposSuccess;
                 });
  }

  // A percentage is taken of the price of the last item this control printed, not of the total.
  int32_t PrintRecItemAdjustment(int32_t aAdjustmentType, const std::string& aDescription, int64_t aAmount,
                                 int32_t aVatInfo) override {
    return Print("PrintRecItemAdjustment",
                 std::to_string(aAdjustmentType) + "," + aDescription + "," + std::to_string(aAmount) + "," +
                     std::to_string(aVatInfo),
                 [&](P& p) { return Adjust(p, "ITEM", aAdjustmentType, aDescription, aAmount, fLastItemPrice); });
  }

  // A percentage is taken of the running receipt total at the moment of the call.
  int32_t PrintRecSubtotalAdjustment(int32_t aAdjustmentType, const std::string& aDescription,
                                     int64_t aAmount) override {
    return Print("PrintRecSubtotalAdjustment",
                 std::to_string(aAdjustmentType) + "," + aDescription + "," + std::to_string(aAmount), [&](P& p) {
                   return Adjust(p, "SUBTOTAL", aAdjustmentType, aDescription, aAmount, p.fReceiptTotal);
                 });
  }

  int32_t PrintRecSubtotal(int64_t aAmount) override {
    return Print("PrintRecSubtotal", std::to_string(aAmount), [&](P& p) {
      if (p.fState != kFptrPsFiscalReceipt) return WrongState();
      // The printer prints its own subtotal, whatever the application computed.
      p.fJournal.push_back("SUBTOTAL " + Decimal(p.fReceiptTotal));
      return kOposSuccess;
    });
  }

  // aTotal is only logged. The TOTAL line is printed on the first payment only, since Pay then
  // moves to the total state, and later payments add only PAYMENT lines.
  int32_t PrintRecTotal(int64_t aTotal, int64_t aPayment, const std::string& aDescription) override {
    return Print("PrintRecTotal", std::to_string(aTotal) + "," + std::to_string(aPayment) + "," + aDescription,
                 [&](P& p) {
                   if (p.fState != kFptrPsFiscalReceipt && p.fState != kFptrPsFiscalReceiptTotal) return WrongState();
                   if (p.fReceiptTotal < 0)
                     return Extended(kOposExtended, kOposEfptrNegativeTotal, "Receipt total is negative");
                   if (aPayment < 0) return Extended(kOposExtended, kOposEfptrBadItemAmount, "Bad payment amount");
                   if (p.fState == kFptrPsFiscalReceipt) p.fJournal.push_back("TOTAL " + Decimal(p.fReceiptTotal));
                   p.fJournal.push_back("PAYMENT " + aDescription + " " + Decimal(aPayment));
                   Pay(p, aPayment);
                   return kOposSuccess;
                 });
  }

  // Valid only after a partial payment. The unpaid amount counts toward what is paid, so it can
  // complete the receipt.
  int32_t PrintRecNotPaid(const std::string& aDescription, int64_t aAmount) override {
    return Print("PrintRecNotPaid", aDescription + "," + std::to_string(aAmount), [&](P& p) {
      if (p.fState != kFptrPsFiscalReceiptTotal) return WrongState();
      p.fJournal.push_back("NOT PAID " + aDescription + " " + Decimal(aAmount));
      Pay(p, aAmount);
      return kOposSuccess;
    });
  }

  // Allowed only between documents with the day closed, that is before the first receipt or after
  // a Z report. The day check comes before the format check.
  int32_t SetDate(const std::string& aDate) override {
    return Call("SetDate", aDate, kEnabled, [&](P& p) {
      if (p.fState != kFptrPsMonitor) return WrongState();
      if (p.fDayOpened) return Extended(kOposExtended, 224, "Day end required");
      if (!IsDateText(aDate)) return Extended(kOposExtended, kOposEfptrBadDate, "Bad date");
      p.fDateText = aDate;
      return kOposSuccess;
    });
  }

  // Gives the date set through SetDate or SetDateText, or the current local time if none was set.
  int32_t GetDate(std::string& aDate) override {
    return Call("GetDate", "", kEnabled, [&](P& p) {
      aDate = p.fDateText.empty() ? NowAsDateText() : p.fDateText;
      return kOposSuccess;
    });
  }

  // aOptArgs is set to 0 only on success. On failure the caller's value is left as it was.
  int32_t GetData(int32_t aDataItem, int32_t& aOptArgs, std::string& aData) override {
    return Call("GetData", std::to_string(aDataItem) + "," + std::to_string(aOptArgs), kEnabled, [&](P& p) {
      auto it = p.fDataItems.find(aDataItem);
      if (it == p.fDataItems.end()) return Extended(kOposIllegal, 0, "Data item not supported");
      aData = it->second;
      aOptArgs = 0;
      return kOposSuccess;
    });
  }

  int32_t DirectIO(int32_t aCommand, int32_t& aData, std::string& aString) override {
    return Call("DirectIO", std::to_string(aCommand) + "," + std::to_string(aData) + "," + aString, kEnabled,
                [&](P& p) {
                  // The simulated printer's one vendor command: it answers with the text's length and an echo.
                  if (aCommand != 1) return Extended(kOposIllegal, 0, "Command not supported");
                  // For example, "abc" gives aData 3 and aString "OK:abc".
                  aData = static_cast<int32_t>(aString.size());
                  aString = "OK:" + aString;
                  return kOposSuccess;
                });
  }

  // These bypass Call, so they need no claim, are not logged and leave the result code alone. A
  // closed control reads false or 0.
  bool CoverOpen() override { return Read([](P& p) { return p.fCoverOpen; }); }
  bool DayOpened() override { return Read([](P& p) { return p.fDayOpened; }); }
  bool RecEmpty() override { return Read([](P& p) { return p.fRecEmpty; }); }
  bool RecNearEnd() override { return Read([](P& p) { return p.fRecNearEnd; }); }
  bool TrainingModeActive() override { return Read([](P& p) { return p.fTraining; }); }
  int32_t PrinterState() override { return Read([](P& p) { return p.fState; }); }
  int32_t RemainingFiscalMemory() override { return Read([](P& p) { return p.fRemainingFiscalMemory; }); }
  // These are per-control settings, not shared with other controls on the same printer.
  std::string AdditionalTrailer() override { return fAdditionalTrailer; }
  void SetAdditionalTrailer(const std::string& aValue) override { fAdditionalTrailer = aValue; }
  std::string PreLine() override { return fPreLine; }
  void SetPreLine(const std::string& aValue) override { fPreLine = aValue; }
  int32_t FiscalReceiptType() override { return fFiscalReceiptType; }
  void SetFiscalReceiptType(int32_t aValue) override { fFiscalReceiptType = aValue; }

private:
  using P = QvSimulatedFiscalPrinter;

  // Sets the values ResultCodeExtended and ErrorString report and passes the result code through.
  int32_t Fail(int32_t aResultCode, int32_t aExtended, const std::string& aText) {
    fResultCodeExtended = aExtended;
    fErrorString = aText;
    return aResultCode;
  }
  // Inside a call (printer locked): records the extended code and text for after it.
  int32_t Extended(int32_t aResultCode, int32_t aExtended, const std::string& aText) {
    fPendingExtended = aExtended;
    fPendingText = aText;
    return aResultCode;
  }
  // The wrong-state code used by every state check in this class.
  int32_t WrongState() { return Extended(kOposExtended, kOposEfptrWrongState, "Wrong printer state"); }

  static bool InReceipt(P& p) {
    return p.fState == kFptrPsFiscalReceipt || p.fState == kFptrPsFiscalReceiptTotal ||
           p.fState == kFptrPsFiscalReceiptEnding;
  }

  // The first failing check wins, so an empty description with a zero quantity reports the bad
  // description.
  int32_t CheckItem(P& p, const std::string& aDescription, int64_t aPrice, int32_t aQuantity, int64_t aUnitPrice) {
    if (p.fState != kFptrPsFiscalReceipt) return WrongState();
    if (aDescription.empty()) return Extended(kOposExtended, kOposEfptrBadItemDescription, "Bad item description");
    if (aQuantity <= 0) return Extended(kOposExtended, kOposEfptrBadItemQuantity, "Bad item quantity");
    if (aUnitPrice < 0) return Extended(kOposExtended, kOposEfptrBadPrice, "Bad price");
    if (aPrice < 0) return Extended(kOposExtended, kOposEfptrBadItemAmount, "Bad item amount");
    return kOposSuccess;
  }

  // The pre-line is used by the next accepted item only.
  void PrintPreLine(P& p) {
    if (fPreLine.empty()) return;
    p.fJournal.push_back("PRELINE " + fPreLine);
    fPreLine.clear();  // the pre-line belongs to the next item only
  }

  // Amount discount 1, amount surcharge 2, percentage discount 3, percentage surcharge 4.
  int32_t Adjust(P& p, const std::string& aWhat, int32_t aType, const std::string& aDescription, int64_t aAmount,
                 int64_t aBase) {
    // A negative amount fails even for percentages. An unknown type fails only after the state and
    // amount checks pass.
    if (p.fState != kFptrPsFiscalReceipt) return WrongState();
    if (aAmount < 0) return Extended(kOposExtended, kOposEfptrBadItemAmount, "Bad adjustment amount");
    int64_t delta = 0;
    switch (aType) {
      case 1: delta = -aAmount; break;
      case 2: delta = aAmount; break;
      // For example, a base of 100000 (10.00) with 100000 (10%) gives 100000*100000/1000000 =
      // 10000, a discount of 1.00. Division truncates toward zero.
      case 3: delta = -(aBase * aAmount / 1000000); break;  // the amount is a percentage in ten-thousandths
      case 4: delta = aBase * aAmount / 1000000; break;
      default: return Extended(kOposIllegal, 0, "Adjustment type not supported");
    }
    p.fReceiptTotal += delta;
    p.fJournal.push_back(aWhat + " ADJUSTMENT " + aDescription + " " + Decimal(delta));
    return kOposSuccess;
  }

  // For example, with a total of 100000, paying 60000 moves to the total state; paying 50000 more
  // brings the amount paid to 110000, prints CHANGE 1 and moves to the ending state.
  void Pay(P& p, int64_t aAmount) {
    p.fReceiptPaid += aAmount;
    if (p.fReceiptPaid >= p.fReceiptTotal) {
      if (p.fReceiptPaid > p.fReceiptTotal) p.fJournal.push_back("CHANGE " + Decimal(p.fReceiptPaid - p.fReceiptTotal));
      p.fState = kFptrPsFiscalReceiptEnding;
    } else {
      p.fState = kFptrPsFiscalReceiptTotal;
    }
  }

  // The arguments as written into the call log, in call order.
  static std::string ItemArgs(const std::string& aDescription, int64_t aPrice, int32_t aQuantity, int32_t aVatInfo,
                              int64_t aUnitPrice, const std::string& aUnitName) {
    return aDescription + "," + std::to_string(aPrice) + "," + std::to_string(aQuantity) + "," +
           std::to_string(aVatInfo) + "," + std::to_string(aUnitPrice) + "," + aUnitName;
  }

  // A closed control gets a value-initialized result, which is false or 0 here.
  template <typename F>
  auto Read(F aGet) -> decltype(aGet(std::declval<P&>())) {
    using R = decltype(aGet(std::declval<P&>()));
    if (!fPrinter) return R{};
    std::lock_guard<std::mutex> lock(fPrinter->fLock);
    return aGet(*fPrinter);
  }

  // A method that prints: the hardware must be ready for it.
  int32_t Print(const std::string& aName, const std::string& aArgs, const std::function<int32_t(P&)>& aBody) {
    // These run inside Call after the claim and enable checks. The cover is checked before the
    // paper, and both are checked before the body.
    return Call(aName, aArgs, kEnabled, [&](P& p) {
      if (p.fCoverOpen) return Extended(kOposExtended, kOposEfptrCoverOpen, "Cover is open");
      if (p.fRecEmpty) return Extended(kOposExtended, kOposEfptrRecEmpty, "Receipt paper is empty");
      return aBody(p);
    });
  }

  // The order of checks decides which failure a test sees: a closed control, then a queued
  // exception, then a queued failure, then the claim, then the enable, then the body.
  int32_t Call(const std::string& aName, const std::string& aArgs, Need aNeed, const std::function<int32_t(P&)>& aBody) {
    if (!fPrinter) return Fail(kOposClosed, 0, "Control not opened");
    int32_t rc = kOposSuccess;
    // Cleared so that a body returning an error without calling Extended reports 0 and empty text
    // rather than stale values.
    fPendingExtended = 0;
    fPendingText.clear();
    {
      std::lock_guard<std::mutex> lock(fPrinter->fLock);
      P& p = *fPrinter;
      // Logged before any check, so the log also records calls that then fail.
      p.fCalls.push_back(aName + "(" + aArgs + ")");
      auto raises = p.fRaises.find(aName);
      if (raises != p.fRaises.end() && !raises->second.empty()) {
        const std::string message = raises->second.front();
        raises->second.pop_front();
        // The lock_guard releases the lock as the exception leaves. ResultCodeExtended and
        // ErrorString keep the values from the previous call.
        throw std::runtime_error(message);
      }
      auto failures = p.fFailures.find(aName);
      if (failures != p.fFailures.end() && !failures->second.empty()) {
        const QvSimulatedFailure f = failures->second.front();
        failures->second.pop_front();
        // A queued failure preempts the claim and enable checks, so it fires even on a disabled
        // device.
        rc = Extended(f.ResultCode, f.ExtendedCode, f.ErrorString);
      } else if (aNeed >= kClaimed && p.fClaimedBy != this) {
        rc = Extended(kOposNotClaimed, 0, "Device not claimed");
      } else if (aNeed >= kEnabled && !p.fEnabled) {
        rc = Extended(kOposDisabled, 0, "Device disabled");
      } else {
        rc = aBody(p);
      }
    }
    // A success clears the last extended code and error text.
    if (rc == kOposSuccess) return Fail(kOposSuccess, 0, "");
    return Fail(rc, fPendingExtended, fPendingText);
  }

  // Shared with the registry and with every other control opened on the same device name; null
  // while closed.
  std::shared_ptr<P> fPrinter;
  int32_t fResultCodeExtended = 0;
  std::string fErrorString;
  // Staged under the printer's lock by Extended and turned into the reported values by Call once
  // the lock is released.
  int32_t fPendingExtended = 0;
  std::string fPendingText;
  std::string fAdditionalTrailer;
  std::string fPreLine;
  int32_t fFiscalReceiptType = 4;  // sales receipt
  // The price of the last item this control printed, the base for percentage item adjustments. It
  // is set only by PrintRecItem.
  int64_t fLastItemPrice = 0;
};

// Each call gives a new control that is not yet opened.
std::unique_ptr<QvOposFiscalPrinter> QvCreateSimulatedFiscalPrinterControl() {
  return std::make_unique<QvSimulatedControl>();
}
