#pragma once
// The OPOS fiscal printer control object, as the fiscal printer channel uses it: methods return
// OPOS result codes (0 is success), properties read and write directly. Amounts are the OPOS
// currency type (a 64-bit count of ten-thousandths); texts are UTF-8 here and converted to the
// control's 16-bit strings by an implementation that needs them.
#include <cstdint>
#include <memory>
#include <string>

// OPOS result codes the channel and the controls use.
constexpr int32_t kOposSuccess = 0;
constexpr int32_t kOposClosed = 101;
constexpr int32_t kOposClaimed = 102;
constexpr int32_t kOposNotClaimed = 103;
constexpr int32_t kOposNoService = 104;
constexpr int32_t kOposDisabled = 105;
constexpr int32_t kOposIllegal = 106;
constexpr int32_t kOposNoHardware = 107;
constexpr int32_t kOposOffline = 108;
constexpr int32_t kOposNoExist = 109;
constexpr int32_t kOposExists = 110;
constexpr int32_t kOposFailure = 111;
constexpr int32_t kOposTimeout = 112;
constexpr int32_t kOposBusy = 113;
constexpr int32_t kOposExtended = 114;
// Extended fiscal printer codes (ResultCodeExtended with kOposExtended).
constexpr int32_t kOposEfptrCoverOpen = 201;
constexpr int32_t kOposEfptrJrnEmpty = 202;
constexpr int32_t kOposEfptrRecEmpty = 203;
constexpr int32_t kOposEfptrWrongState = 207;
constexpr int32_t kOposEfptrBadItemQuantity = 213;
constexpr int32_t kOposEfptrBadItemAmount = 214;
constexpr int32_t kOposEfptrBadItemDescription = 215;
constexpr int32_t kOposEfptrBadPrice = 218;
constexpr int32_t kOposEfptrBadDate = 219;
constexpr int32_t kOposEfptrNegativeTotal = 220;
// PrinterState values.
constexpr int32_t kFptrPsMonitor = 1;
constexpr int32_t kFptrPsFiscalReceipt = 2;
constexpr int32_t kFptrPsFiscalReceiptTotal = 3;
constexpr int32_t kFptrPsFiscalReceiptEnding = 4;
constexpr int32_t kFptrPsNonFiscal = 9;
constexpr int32_t kFptrPsReport = 10;
// The receipt station of PrintNormal.
constexpr int32_t kFptrSReceipt = 2;

class QvOposFiscalPrinter {
public:
  virtual ~QvOposFiscalPrinter() = default;

  virtual int32_t Open(const std::string& aDeviceName) = 0;
  virtual int32_t Close() = 0;
  virtual int32_t ClaimDevice(int32_t aTimeout) = 0;
  virtual int32_t ReleaseDevice() = 0;
  virtual bool DeviceEnabled() = 0;
  virtual void SetDeviceEnabled(bool aValue) = 0;
  virtual int32_t ResultCodeExtended() = 0;
  virtual std::string ErrorString() = 0;

  virtual int32_t BeginFiscalReceipt(bool aPrintHeader) = 0;
  virtual int32_t EndFiscalReceipt(bool aPrintHeader) = 0;
  virtual int32_t BeginNonFiscal() = 0;
  virtual int32_t EndNonFiscal() = 0;
  virtual int32_t BeginTraining() = 0;
  virtual int32_t EndTraining() = 0;
  virtual int32_t ResetPrinter() = 0;
  virtual int32_t PrintXReport() = 0;
  virtual int32_t PrintZReport() = 0;
  virtual int32_t PrintNormal(int32_t aStation, const std::string& aData) = 0;
  virtual int32_t PrintRecMessage(const std::string& aMessage) = 0;
  virtual int32_t PrintRecTaxID(const std::string& aTaxId) = 0;
  virtual int32_t PrintRecItem(const std::string& aDescription, int64_t aPrice, int32_t aQuantity, int32_t aVatInfo,
                               int64_t aUnitPrice, const std::string& aUnitName) = 0;
  virtual int32_t PrintRecItemVoid(const std::string& aDescription, int64_t aPrice, int32_t aQuantity, int32_t aVatInfo,
                                   int64_t aUnitPrice, const std::string& aUnitName) = 0;
  virtual int32_t PrintRecRefund(const std::string& aDescription, int64_t aAmount, int32_t aVatInfo) = 0;
  virtual int32_t PrintRecItemAdjustment(int32_t aAdjustmentType, const std::string& aDescription, int64_t aAmount,
                                         int32_t aVatInfo) = 0;
  virtual int32_t PrintRecSubtotalAdjustment(int32_t aAdjustmentType, const std::string& aDescription,
                                             int64_t aAmount) = 0;
  virtual int32_t PrintRecSubtotal(int64_t aAmount) = 0;
  virtual int32_t PrintRecTotal(int64_t aTotal, int64_t aPayment, const std::string& aDescription) = 0;
  virtual int32_t PrintRecNotPaid(const std::string& aDescription, int64_t aAmount) = 0;
  // aDate is ddmmyyyyhhnn.
  virtual int32_t SetDate(const std::string& aDate) = 0;
  virtual int32_t GetDate(std::string& aDate) = 0;
  virtual int32_t GetData(int32_t aDataItem, int32_t& aOptArgs, std::string& aData) = 0;
  virtual int32_t DirectIO(int32_t aCommand, int32_t& aData, std::string& aString) = 0;

  virtual bool CoverOpen() = 0;
  virtual bool DayOpened() = 0;
  virtual bool RecEmpty() = 0;
  virtual bool RecNearEnd() = 0;
  virtual bool TrainingModeActive() = 0;
  virtual int32_t PrinterState() = 0;
  virtual int32_t RemainingFiscalMemory() = 0;
  virtual std::string AdditionalTrailer() = 0;
  virtual void SetAdditionalTrailer(const std::string& aValue) = 0;
  virtual std::string PreLine() = 0;
  virtual void SetPreLine(const std::string& aValue) = 0;
  virtual int32_t FiscalReceiptType() = 0;
  virtual void SetFiscalReceiptType(int32_t aValue) = 0;
};

// A new control object; nullptr when this system has no fiscal printer control installed or it
// cannot be created. Windows creates the installed OPOS control by its name; Linux loads a control
// library by name (QvOposControl.h says which and how it is called).
std::unique_ptr<QvOposFiscalPrinter> QvCreateOposFiscalPrinter();
