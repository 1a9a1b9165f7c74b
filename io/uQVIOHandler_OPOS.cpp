/*
 * Drives an OPOS fiscal printer control object created in the constructor. Each operation logs the
 * call it makes through Debug, forwards it to the control and hands the returned result code to
 * CheckResult, which resets and then sets the handler's error state with a text built from two
 * name tables and the control's error string. Connect opens, claims and enables the device before
 * receipt calls, and Disconnect undoes these steps in reverse. Property reads and writes skip
 * CheckResult and return true, while the base channel's byte-stream calls raise.
 */
#include "io/uQVIOHandler_OPOS.h"

#include <cstdio>

#include "core/QvError.h"

namespace {

// A text in single quotes, every single quote inside doubled.
std::string Q(const std::string& aText) {
  // Example: it's becomes 'it''s', so the log shows where each text argument starts and ends.
  std::string quoted = "'";
  for (char c : aText) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

// Amounts in the log use the base handler's currency text.
std::string C(Currency aValue) { return kIOHandler::CurrencyToText(aValue); }

std::string BoolText(bool aValue) { return aValue ? "True" : "False"; }

// The OPOS quantity: thousandths, the fraction cut off toward zero.
int32_t Q1000(Currency aQuantity) { return static_cast<int32_t>(aQuantity.Raw() / 10); }

// Whole units, used only for the quantity shown in the PrintRecItem log line.
std::string IntegerPart(Currency aValue) { return std::to_string(aValue.Raw() / Currency::kScale); }

// Reads exactly aCount decimal digits from aPos; a short reply or any non-digit raises, so GetDate
// never builds a date from a partial field.
int TwoDigits(const std::string& aText, size_t aPos, size_t aCount) {
  const std::string part = aText.substr(aPos, aCount);
  // substr clips at the end of the text, so a reply that is too short fails this length check;
  // substr itself raises std::out_of_range when aPos is past the end.
  if (part.size() != aCount) throw EQvError("'" + part + "' is not a valid integer value");
  int value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') throw EQvError("'" + part + "' is not a valid integer value");
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

kIOHandler_OPOS::kIOHandler_OPOS(const kConnection* aConnection, const std::string& aFileName,
                                 const std::string& aDirectory)
    : kIOHandler(aConnection, aFileName, aDirectory), fOPOS(QvCreateOposFiscalPrinter()) {
  // Construction fails here instead of leaving fOPOS null for every later call.
  if (!fOPOS) throw EQvError("The OPOS Fiscal Printer control object cannot be created");
  // Without a connection the device name stays empty.
  if (aConnection) fDeviceName = aConnection->fDeviceName;
}

kIOHandler_OPOS::~kIOHandler_OPOS() {
  try {
    // Only a connected handler is closed, so a control that was never opened is not disabled or
    // released.
    if (fConnected) Disconnect();
  } catch (...) {
    // Disconnect traps the control's errors; nothing may leave a destructor anyway.
  }
}

// This channel has no byte stream: text reaches the printer only through the Print calls, so the
// base stream operations raise.
bool kIOHandler_OPOS::Write(const std::string&) { throw EQvError("Write Unsupported"); }
std::string kIOHandler_OPOS::ReadUpTo(const std::vector<uint8_t>&) { throw EQvError("ReadUpto Unsupported"); }
std::string kIOHandler_OPOS::ReadChars(int32_t) { throw EQvError("ReadChars Unsupported"); }

bool kIOHandler_OPOS::CheckResult(int32_t aResultCode) {
  // Cleared first, so a success leaves no error from an earlier call behind.
  SetErrorState(false, aResultCode, "");
  if (aResultCode == kOposSuccess) return true;
  // Only the extended result code carries a second code from the control; other failures pass 0,
  // which DescribeError leaves out.
  const int32_t extended = aResultCode == kOposExtended ? fOPOS->ResultCodeExtended() : 0;
  const std::string message = DescribeError(aResultCode, extended);
  Debug(let_error, message);
  SetErrorState(true, aResultCode, message);
  return false;
}

std::string kIOHandler_OPOS::DescribeError(int32_t aResultCode, int32_t aExtendedCode) {
  // Example: DescribeError(114, 203) gives "[114] OPOS_E_EXTENDED [203] OPOS_EFPTR_REC_EMPTY - "
  // followed by the control's error string.
  std::string text = "[" + std::to_string(aResultCode) + "] " + ResultCodeName(aResultCode);
  if (aExtendedCode != 0) text += " [" + std::to_string(aExtendedCode) + "] " + ExtendedCodeName(aExtendedCode);
  return text + " - " + fOPOS->ErrorString();
}

std::string kIOHandler_OPOS::ResultCodeName(int32_t aResultCode) {
  static const char* const kNames[] = {"OPOS_E_CLOSED",    "OPOS_E_CLAIMED",  "OPOS_E_NOTCLAIMED", "OPOS_E_NOSERVICE",
                                       "OPOS_E_DISABLED",  "OPOS_E_ILLEGAL",  "OPOS_E_NOHARDWARE", "OPOS_E_OFFLINE",
                                       "OPOS_E_NOEXIST",   "OPOS_E_EXISTS",   "OPOS_E_FAILURE",    "OPOS_E_TIMEOUT",
                                       "OPOS_E_BUSY",      "OPOS_E_EXTENDED", "OPOS_E_DEPRECATED"};
  // Codes 101 to 115 index the 15 names in order, e.g. 111 maps to entry 10, OPOS_E_FAILURE; any
  // other code is UNKNOWN.
  if (aResultCode >= 101 && aResultCode <= 115) return kNames[aResultCode - 101];
  return "UNKNOWN";
}

std::string kIOHandler_OPOS::ExtendedCodeName(int32_t aExtendedCode) {
  static const char* const kNames[] = {"OPOS_EFPTR_COVER_OPEN",
                                       "OPOS_EFPTR_JRN_EMPTY",
                                       "OPOS_EFPTR_REC_EMPTY",
                                       "OPOS_EFPTR_SLP_EMPTY",
                                       "OPOS_EFPTR_SLP_FORM",
                                       "OPOS_EFPTR_MISSING_DEVICES",
                                       "OPOS_EFPTR_WRONG_STATE",
                                       "OPOS_EFPTR_TECHNICAL_ASSISTANCE",
                                       "OPOS_EFPTR_CLOCK_ERROR",
                                       "OPOS_EFPTR_FISCAL_MEMORY_FULL",
                                       "OPOS_EFPTR_FISCAL_MEMORY_DISCONNECTED",
                                       "OPOS_EFPTR_FISCAL_TOTALS_ERROR",
                                       "OPOS_EFPTR_BAD_ITEM_QUANTITY",
                                       "OPOS_EFPTR_BAD_ITEM_AMOUNT",
                                       "OPOS_EFPTR_BAD_ITEM_DESCRIPTION",
                                       "OPOS_EFPTR_RECEIPT_TOTAL_OVERFLOW",
                                       "OPOS_EFPTR_BAD_VAT",
                                       "OPOS_EFPTR_BAD_PRICE",
                                       "OPOS_EFPTR_BAD_DATE",
                                       "OPOS_EFPTR_NEGATIVE_TOTAL",
                                       "OPOS_EFPTR_WORD_NOT_ALLOWED",
                                       "OPOS_EFPTR_BAD_LENGTH",
                                       "OPOS_EFPTR_MISSING_SET_CURRENCY",
                                       "OPOS_EFPTR_DAY_END_REQUIRED"};
  // Codes 201 to 224 index the 24 names in order, e.g. 203 maps to entry 2, OPOS_EFPTR_REC_EMPTY.
  if (aExtendedCode >= 201 && aExtendedCode <= 224) return kNames[aExtendedCode - 201];
  return "UNKNOWN";
}

bool kIOHandler_OPOS::Connect() {
  kIOHandler::Connect();
  Debug(let_info, "DeviceName=" + fDeviceName);
  bool result = false;
  try {
    // Closing first lets Connect be called again on a connected handler and start from a closed
    // control.
    if (fConnected) Disconnect();
    Debug(let_info, "[Connect]->Open(" + fDeviceName + ")");
    // Each step runs only if the one before it succeeded, and the first failing step's code stays
    // in the error state.
    result = CheckResult(fOPOS->Open(fDeviceName));
    if (result) {
      Debug(let_info, "[Connect]->ClaimDevice(" + std::to_string(ConnectTimeout()) + ")");
      result = CheckResult(fOPOS->ClaimDevice(ConnectTimeout()));
    }
    if (result) {
      Debug(let_info, "[Connect]->DeviceEnabled:=true");
      fOPOS->SetDeviceEnabled(true);
      // Enabling is a property write with no result code, so success is read back from
      // DeviceEnabled.
      result = fOPOS->DeviceEnabled();
    }
    // Set whenever the steps ran without an exception, even if one of them returned a failure
    // code, so the destructor and a later Connect still call Disconnect.
    fConnected = true;
  } catch (const std::exception& e) {
    Debug(let_error, std::string("[Connect]:") + e.what());
    // A control left open here would refuse every later Open: put it back to closed, so that
    // the next Connect can start over.
    try {
      // The steps run in reverse order (disable, release, close), and the inner catch absorbs any
      // of them raising on a control that did not get that far.
      fOPOS->SetDeviceEnabled(false);
      fOPOS->ReleaseDevice();
      fOPOS->Close();
    } catch (...) {
      // Already failing; the destruction of the control releases what is left.
    }
    // The exception does not reach the caller, and this path leaves fConnected unchanged.
    return false;
  }
  return result;
}

bool kIOHandler_OPOS::Disconnect() {
  bool result = false;
  try {
    Debug(let_info, "[Disconnect]->DeviceEnabled:=false");
    fOPOS->SetDeviceEnabled(false);
    // Release and Close run only after the control confirms it is disabled; otherwise result stays
    // false and neither is attempted.
    if (!fOPOS->DeviceEnabled()) {
      Debug(let_info, "[Disconnect]->ReleaseDevice");
      result = CheckResult(fOPOS->ReleaseDevice());
      if (result) {
        Debug(let_info, "[Disconnect]->Close");
        result = CheckResult(fOPOS->Close());
      }
    }
    // Cleared after any run without an exception, even when a step returned a failure code.
    fConnected = false;
  } catch (const std::exception& e) {
    Debug(let_error, std::string("[Disconnect]:") + e.what());
    return false;
  }
  return result;
}

bool kIOHandler_OPOS::BeginFiscalReceipt() {
  Debug(let_info, "[BeginFiscalReceipt]->BeginFiscalReceipt(true)");
  return CheckResult(fOPOS->BeginFiscalReceipt(true));
}

bool kIOHandler_OPOS::EndFiscalReceipt() {
  Debug(let_info, "[EndFiscalReceipt]->EndFiscalReceipt(false)");
  return CheckResult(fOPOS->EndFiscalReceipt(false));
}

bool kIOHandler_OPOS::BeginNonFiscal() {
  Debug(let_info, "[BeginNonFiscal]->BeginNonFiscal");
  return CheckResult(fOPOS->BeginNonFiscal());
}

bool kIOHandler_OPOS::EndNonFiscal() {
  Debug(let_info, "[EndNonFiscal]->EndNonFiscal");
  return CheckResult(fOPOS->EndNonFiscal());
}

bool kIOHandler_OPOS::BeginTraining() {
  Debug(let_info, "[BeginTraining]->BeginTraining");
  return CheckResult(fOPOS->BeginTraining());
}

bool kIOHandler_OPOS::EndTraining() {
  Debug(let_info, "[EndTraining]->EndTraining");
  return CheckResult(fOPOS->EndTraining());
}

bool kIOHandler_OPOS::ResetPrinter() {
  Debug(let_info, "[ResetPrinter]->ResetPrinter");
  return CheckResult(fOPOS->ResetPrinter());
}

bool kIOHandler_OPOS::PrintXReport() {
  Debug(let_info, "[PrintXReport]->PrintXReport");
  return CheckResult(fOPOS->PrintXReport());
}

bool kIOHandler_OPOS::PrintZReport() {
  Debug(let_info, "[PrintZReport]->PrintZReport");
  return CheckResult(fOPOS->PrintZReport());
}

bool kIOHandler_OPOS::PrintNormal(const std::string& aText) {
  Debug(let_info, "[PrintNormal]->PrintNormal(" + std::to_string(kFptrSReceipt) + "," + Q(aText) + ")");
  // The text is printed on the station given by kFptrSReceipt.
  return CheckResult(fOPOS->PrintNormal(kFptrSReceipt, aText));
}

bool kIOHandler_OPOS::PrintRecMessage(const std::string& aText) {
  Debug(let_info, "[PrintRecMessage]->PrintRecMessage(" + Q(aText) + ")");
  return CheckResult(fOPOS->PrintRecMessage(aText));
}

bool kIOHandler_OPOS::PrintRecTaxid(const std::string& aTaxId) {
  Debug(let_info, "[PrintRecTaxid]->PrintRecTaxid(" + Q(aTaxId) + ")");
  return CheckResult(fOPOS->PrintRecTaxID(aTaxId));
}

bool kIOHandler_OPOS::PrintRecItem(const std::string& aCode, const std::string& aDescription, Currency aQuantity,
                                   const std::string& aUOM, int32_t aVatCode, Currency aPrice, Currency aAmount) {
  // The log shows the quantity in whole units while the control receives thousandths: a quantity
  // whose Raw is 25000 is passed by Q1000 as 2500.
  Debug(let_info, "[PrintRecItem]->PrintRecItem(" + Q(aDescription) + "," + C(aAmount) + "," + IntegerPart(aQuantity) +
                      "," + std::to_string(aVatCode) + "," + C(aPrice) + "," + Q(aUOM) + ")");
  // Amount and price go to the control as the Currency raw values, not rescaled.
  return CheckResult(
      fOPOS->PrintRecItem(aDescription, aAmount.Raw(), Q1000(aQuantity), aVatCode, aPrice.Raw(), aUOM));
}

bool kIOHandler_OPOS::PrintRecItemVoid(const std::string& aCode, const std::string& aDescription, Currency aQuantity,
                                       const std::string& aUOM, int32_t aVatCode, Currency aPrice, Currency aAmount) {
  Debug(let_info, "[PrintRecItemVoid]->PrintRecItemVoid(" + Q(aDescription) + "," + C(aAmount) + "," +
                      std::to_string(aVatCode) + "," + C(aPrice) + "," + Q(aUOM) + ")");
  return CheckResult(
      fOPOS->PrintRecItemVoid(aDescription, aAmount.Raw(), Q1000(aQuantity), aVatCode, aPrice.Raw(), aUOM));
}

bool kIOHandler_OPOS::PrintRecRefund(const std::string& aCode, const std::string& aDescription, Currency aQuantity,
                                     const std::string& aUOM, int32_t aVatCode, Currency aPrice, Currency aAmount) {
  Debug(let_info, "[PrintRecRefund]->PrintRecRefund(" + Q(aDescription) + "," + C(aAmount) + "," +
                      std::to_string(aVatCode) + ")");
  // A refund sends only the description, the amount and the VAT code; quantity, price and unit are
  // not passed.
  return CheckResult(fOPOS->PrintRecRefund(aDescription, aAmount.Raw(), aVatCode));
}

bool kIOHandler_OPOS::PrintRecItemAdjustment(int32_t aAdjType, const std::string& aDescription, Currency aAmount,
                                             int32_t aVatCode) {
  Debug(let_info, "[PrintRecItemAdjustment]->PrintRecItemAdjustment(" + std::to_string(aAdjType) + "," +
                      Q(aDescription) + "," + C(aAmount) + "," + std::to_string(aVatCode) + ")");
  // The adjustment type is passed through as given; its meaning is the control's.
  return CheckResult(fOPOS->PrintRecItemAdjustment(aAdjType, aDescription, aAmount.Raw(), aVatCode));
}

bool kIOHandler_OPOS::PrintRecSubtotalAdjustment(int32_t aAdjType, const std::string& aDescription, Currency aAmount) {
  Debug(let_info, "[PrintRecSubtotalAdjustment]->PrintRecSubtotalAdjustment(" + std::to_string(aAdjType) + "," +
                      Q(aDescription) + "," + C(aAmount) + ")");
  return CheckResult(fOPOS->PrintRecSubtotalAdjustment(aAdjType, aDescription, aAmount.Raw()));
}

bool kIOHandler_OPOS::PrintRecSubtotal(Currency aAmount) {
  Debug(let_info, "[PrintRecSubtotal]->PrintRecSubTotal(" + C(aAmount) + ")");
  return CheckResult(fOPOS->PrintRecSubtotal(aAmount.Raw()));
}

bool kIOHandler_OPOS::PrintRecTotal(Currency aTotalAmount, Currency aPaymentAmount, const std::string& aDescription) {
  Debug(let_info, "[PrintRecTotal]->PrintRecTotal(" + C(aTotalAmount) + "," + C(aPaymentAmount) + "," +
                      Q(aDescription) + ")");
  // Both the total and the payment amount are passed as Currency raw values.
  return CheckResult(fOPOS->PrintRecTotal(aTotalAmount.Raw(), aPaymentAmount.Raw(), aDescription));
}

bool kIOHandler_OPOS::PrintRecNotPaid(Currency aAmount, const std::string& aDescription) {
  Debug(let_info, "[PrintRecNotPaid]->PrintRecNotPaid(" + Q(aDescription) + "," + C(aAmount) + ")");
  return CheckResult(fOPOS->PrintRecNotPaid(aDescription, aAmount.Raw()));
}

bool kIOHandler_OPOS::SetDate(TDateTime aDateTime) {
  // Builds DDMMYYYYhhmm, twelve digits: day 5 and month 3 give "0503", followed by the four-digit
  // year, the hour and the minute; seconds are dropped.
  const QvDateParts d = DecodeDateTime(aDateTime);
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d%04d%02d%02d", d.Day, d.Month, d.Year, d.Hour, d.Minute);
  Debug(let_info, "[SetDate]->SetDate(" + Q(text) + ")");
  return CheckResult(fOPOS->SetDate(text));
}

bool kIOHandler_OPOS::GetDate(TDateTime& aDate) {
  Debug(let_info, "[GetDate]->GetDate");
  std::string text;
  // When the control's GetDate fails, the output is set to the local current time and false is
  // returned, so the caller always receives some date.
  if (!CheckResult(fOPOS->GetDate(text))) {
    aDate = NowLocal();
    return false;
  }
  Debug(let_info, "[GetDate]->aDate=" + text);
  // The reply is read as DDMMYYYYhhmm: day at 0, month at 2, year at 4 with four digits, hour at
  // 8, minute at 10; seconds and milliseconds are taken as zero.
  const int day = TwoDigits(text, 0, 2), month = TwoDigits(text, 2, 2), year = TwoDigits(text, 4, 4);
  const int hour = TwoDigits(text, 8, 2), minute = TwoDigits(text, 10, 2);
  const auto value = TryEncodeDateTime(year, month, day, hour, minute, 0, 0);
  // Digits that form no real date or time, such as month 13, raise instead of returning false.
  if (!value) throw EQvError("'" + text + "' is not a valid date and time");
  aDate = *value;
  return true;
}

bool kIOHandler_OPOS::GetData(int32_t aDataItem, int32_t aOptArgs, std::string& aOutput) {
  Debug(let_info, "[GetData]->GetData(" + std::to_string(aDataItem) + "," + std::to_string(aOptArgs) + ",aOutput)");
  int32_t optArgs = aOptArgs;  // the control may change it; the change is not passed back
  std::string output;
  const bool ok = CheckResult(fOPOS->GetData(aDataItem, optArgs, output));
  // A failure leaves aOutput empty instead of keeping an earlier value.
  if (!ok) {
    aOutput.clear();
    return false;
  }
  Debug(let_info, "[GetData]->aOutput=" + output);
  aOutput = output;
  return true;
}

bool kIOHandler_OPOS::DirectIO(int32_t aCommand, int32_t& aData, std::string& aString) {
  Debug(let_info, "[DirectIO]->DirectIO(" + std::to_string(aCommand) + "," + std::to_string(aData) + "," + Q(aString) + ")");
  // aData and aString are in-out: the control's values replace the caller's, and they are logged
  // after the call whether or not it succeeded.
  const bool ok = CheckResult(fOPOS->DirectIO(aCommand, aData, aString));
  Debug(let_info, "[DirectIO]->Output(Data:=" + std::to_string(aData) + ", Obj:=" + Q(aString) + ")");
  return ok;
}

bool kIOHandler_OPOS::GetCoverOpen(bool& aResult) {
  Debug(let_info, "[GetCoverOpen]->CoverOpen(aResult)");
  // Property reads return no result code, so these getters always return true and leave the error
  // state as the last checked call set it.
  aResult = fOPOS->CoverOpen();
  Debug(let_info, "[GetCoverOpen]->CoverOpen=" + BoolText(aResult));
  return true;
}

bool kIOHandler_OPOS::GetDayOpened(bool& aResult) {
  Debug(let_info, "[GetDayOpened]->DayOpened(aResult)");
  aResult = fOPOS->DayOpened();
  Debug(let_info, "[GetDayOpened]->aResult=" + BoolText(aResult));
  return true;
}

bool kIOHandler_OPOS::GetRecEmpty(bool& aResult) {
  Debug(let_info, "[GetRecEmpty]->RecEmpty(aResult)");
  aResult = fOPOS->RecEmpty();
  Debug(let_info, "[GetRecEmpty]->aResult=" + BoolText(aResult));
  return true;
}

bool kIOHandler_OPOS::GetRecNearEnd(bool& aResult) {
  Debug(let_info, "[GetRecNearEmpty]->RecNearEmpty(aResult)");
  aResult = fOPOS->RecNearEnd();
  Debug(let_info, "[GetRecNearEmpty]->aResult=" + BoolText(aResult));
  return true;
}

bool kIOHandler_OPOS::GetTrainingModeActive(bool& aResult) {
  Debug(let_info, "[GetTrainingModeActive]->TrainingModeActive(aResult)");
  aResult = fOPOS->TrainingModeActive();
  Debug(let_info, "[GetTrainingModeActive]->aResult=" + BoolText(aResult));
  return true;
}

bool kIOHandler_OPOS::PrinterState(int32_t& aPrinterState) {
  Debug(let_info, "[PrinterState]->PrinterState(aPrinterState)");
  aPrinterState = fOPOS->PrinterState();
  Debug(let_info, "[PrinterState]->aPrinterState=" + std::to_string(aPrinterState));
  return true;
}

bool kIOHandler_OPOS::RemainingFiscalMemory(int32_t& aRemainingFiscalMemory) {
  Debug(let_info, "[RemainingFiscalMemory]->RemainingFiscalMemory(aRemainingFiscalMemory)");
  aRemainingFiscalMemory = fOPOS->RemainingFiscalMemory();
  Debug(let_info, "[RemainingFiscalMemory]->aRemainingFiscalMemory=" + std::to_string(aRemainingFiscalMemory));
  return true;
}

bool kIOHandler_OPOS::SetPreLine(const std::string& aDescription) {
  Debug(let_info, "[SetPreLine]->PreLine=" + Q(aDescription));
  // Property writes also skip CheckResult and always return true.
  fOPOS->SetPreLine(aDescription);
  return true;
}

bool kIOHandler_OPOS::SetFiscalReceiptType(int32_t aReceiptType) {
  Debug(let_info, "[SetFiscalReceiptType]->FiscalReceiptType=" + std::to_string(aReceiptType));
  fOPOS->SetFiscalReceiptType(aReceiptType);
  return true;
}

bool kIOHandler_OPOS::SetAdditionalTrailerLine(const std::string& aDescription, bool aClear) {
  // With aClear the whole trailer becomes aDescription as given; otherwise aDescription is
  // appended with CRLF, so a trailer "A\r\n" plus "B" becomes "A\r\nB\r\n".
  if (aClear) {
    Debug(let_info, "[SetAdditionalTrailerLine]->AdditionalTrailer=" + Q(aDescription));
    fOPOS->SetAdditionalTrailer(aDescription);
  } else {
    Debug(let_info, "[SetAdditionalTrailerLine]->AdditionalTrailer=+" + Q(aDescription));
    fOPOS->SetAdditionalTrailer(fOPOS->AdditionalTrailer() + aDescription + "\r\n");
  }
  return true;
}
