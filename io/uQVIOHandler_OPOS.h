#pragma once
// OPOS fiscal printer channel: one operation per fiscal printer method or property it wraps.
// Each writes a log line showing the call, calls the control and turns the OPOS result code into
// a Boolean result and the handler's error state.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Currency.h"
#include "base/QvDate.h"
#include "io/uQVIOHandler_Base.h"
#include "platform/QvOposFiscalPrinter.h"

class kIOHandler_OPOS : public kIOHandler {
public:
  // Creates the control object; raises when the system has none.
  kIOHandler_OPOS(const kConnection* aConnection, const std::string& aFileName, const std::string& aDirectory);
  kIOHandler_OPOS(const kConnection& aConnection, const std::string& aFileName, const std::string& aDirectory)
      : kIOHandler_OPOS(&aConnection, aFileName, aDirectory) {}
  // Disconnects when connected, then frees the control.
  ~kIOHandler_OPOS() override;

  bool GetConnected() override { return fConnected; }
  // Open, claim, enable. Errors raised by the control are logged, never passed on.
  bool Connect() override;
  // Disable, release, close.
  bool Disconnect() override;
  // No byte stream: each raises "<operation> Unsupported".
  bool Write(const std::string& aMessage) override;
  std::string ReadUpTo(const std::vector<uint8_t>& aChars) override;
  std::string ReadChars(int32_t aCharsNum) override;
  std::string ClassName() const override { return "kIOHandler_OPOS"; }

  // Fiscal operations: true when the control answered success.
  bool BeginFiscalReceipt();
  bool EndFiscalReceipt();
  bool BeginNonFiscal();
  bool EndNonFiscal();
  bool BeginTraining();
  bool EndTraining();
  bool ResetPrinter();
  bool PrintXReport();
  bool PrintZReport();
  bool PrintNormal(const std::string& aText);
  bool PrintRecMessage(const std::string& aText);
  bool PrintRecTaxid(const std::string& aTaxId);
  bool PrintRecItem(const std::string& aCode, const std::string& aDescription, Currency aQuantity,
                    const std::string& aUOM, int32_t aVatCode, Currency aPrice, Currency aAmount);
  bool PrintRecItemVoid(const std::string& aCode, const std::string& aDescription, Currency aQuantity,
                        const std::string& aUOM, int32_t aVatCode, Currency aPrice, Currency aAmount);
  bool PrintRecRefund(const std::string& aCode, const std::string& aDescription, Currency aQuantity,
                      const std::string& aUOM, int32_t aVatCode, Currency aPrice, Currency aAmount);
  bool PrintRecItemAdjustment(int32_t aAdjType, const std::string& aDescription, Currency aAmount, int32_t aVatCode);
  bool PrintRecSubtotalAdjustment(int32_t aAdjType, const std::string& aDescription, Currency aAmount);
  bool PrintRecSubtotal(Currency aAmount);
  bool PrintRecTotal(Currency aTotalAmount, Currency aPaymentAmount, const std::string& aDescription);
  bool PrintRecNotPaid(Currency aAmount, const std::string& aDescription);
  bool SetDate(TDateTime aDateTime);
  // On failure aDate is the current local date and time. Raises for a date text not in the
  // form ddmmyyyyhhnn.
  bool GetDate(TDateTime& aDate);
  bool GetData(int32_t aDataItem, int32_t aOptArgs, std::string& aOutput);
  bool DirectIO(int32_t aCommand, int32_t& aData, std::string& aString);

  // Property operations: always true; no result code, no error state.
  bool GetCoverOpen(bool& aResult);
  bool GetDayOpened(bool& aResult);
  bool GetRecEmpty(bool& aResult);
  bool GetRecNearEnd(bool& aResult);
  bool GetTrainingModeActive(bool& aResult);
  bool PrinterState(int32_t& aPrinterState);
  bool RemainingFiscalMemory(int32_t& aRemainingFiscalMemory);
  bool SetPreLine(const std::string& aDescription);
  bool SetFiscalReceiptType(int32_t aReceiptType);
  bool SetAdditionalTrailerLine(const std::string& aDescription, bool aClear);

  // The OPOS error text: "[code] NAME [ext] EXTNAME - error string".
  std::string DescribeError(int32_t aResultCode, int32_t aExtendedCode);
  static std::string ResultCodeName(int32_t aResultCode);
  static std::string ExtendedCodeName(int32_t aExtendedCode);

  const std::string& DeviceName() const { return fDeviceName; }
  void SetDeviceName(const std::string& aValue) { fDeviceName = aValue; }
  QvOposFiscalPrinter& Control() { return *fOPOS; }

private:
  bool CheckResult(int32_t aResultCode);

  std::unique_ptr<QvOposFiscalPrinter> fOPOS;
  std::string fDeviceName;
  bool fConnected = false;
};
