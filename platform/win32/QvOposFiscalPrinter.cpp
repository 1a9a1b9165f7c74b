#include "platform/QvOposFiscalPrinter.h"

#include "platform/win32/QvDispatch.h"

// winspool.h names a function of its own so; the control's method is meant here.
#undef ResetPrinter

// The installed OPOS fiscal printer control, driven through COM automation by the names of its
// methods and properties. A failing call of the control (an HRESULT, not an OPOS result code)
// raises std::runtime_error, as a control object that breaks down does.

namespace {

constexpr const wchar_t* kProgId = L"OPOS.FiscalPrinter";

using Arg = QvDispatchArg;

class ComFiscalPrinter final : public QvOposFiscalPrinter {
public:
  explicit ComFiscalPrinter(std::unique_ptr<QvDispatchObject> aControl) : fControl(std::move(aControl)) {}

  int32_t Open(const std::string& aDeviceName) override { return Method(L"Open", Args(Arg::String(aDeviceName))); }
  int32_t Close() override { return Method(L"Close", {}); }
  int32_t ClaimDevice(int32_t aTimeout) override { return Method(L"ClaimDevice", Args(Arg::Long(aTimeout))); }
  int32_t ReleaseDevice() override { return Method(L"ReleaseDevice", {}); }
  bool DeviceEnabled() override { return fControl->Get(L"DeviceEnabled").AsBool(); }
  void SetDeviceEnabled(bool aValue) override { fControl->Put(L"DeviceEnabled", Arg::Bool(aValue)); }
  int32_t ResultCodeExtended() override { return Long(L"ResultCodeExtended"); }
  std::string ErrorString() override { return fControl->Get(L"ErrorString").AsString(); }

  int32_t BeginFiscalReceipt(bool aPrintHeader) override {
    return Method(L"BeginFiscalReceipt", Args(Arg::Bool(aPrintHeader)));
  }
  int32_t EndFiscalReceipt(bool aPrintHeader) override { return Method(L"EndFiscalReceipt", Args(Arg::Bool(aPrintHeader))); }
  int32_t BeginNonFiscal() override { return Method(L"BeginNonFiscal", {}); }
  int32_t EndNonFiscal() override { return Method(L"EndNonFiscal", {}); }
  int32_t BeginTraining() override { return Method(L"BeginTraining", {}); }
  int32_t EndTraining() override { return Method(L"EndTraining", {}); }
  int32_t ResetPrinter() override { return Method(L"ResetPrinter", {}); }
  int32_t PrintXReport() override { return Method(L"PrintXReport", {}); }
  int32_t PrintZReport() override { return Method(L"PrintZReport", {}); }
  int32_t PrintNormal(int32_t aStation, const std::string& aData) override {
    return Method(L"PrintNormal", Args(Arg::Long(aStation), Arg::String(aData)));
  }
  int32_t PrintRecMessage(const std::string& aMessage) override {
    return Method(L"PrintRecMessage", Args(Arg::String(aMessage)));
  }
  int32_t PrintRecTaxID(const std::string& aTaxId) override { return Method(L"PrintRecTaxID", Args(Arg::String(aTaxId))); }
  int32_t PrintRecItem(const std::string& aDescription, int64_t aPrice, int32_t aQuantity, int32_t aVatInfo,
                       int64_t aUnitPrice, const std::string& aUnitName) override {
    return Method(L"PrintRecItem", Args(Arg::String(aDescription), Arg::Currency(aPrice), Arg::Long(aQuantity),
                                        Arg::Long(aVatInfo), Arg::Currency(aUnitPrice), Arg::String(aUnitName)));
  }
  int32_t PrintRecItemVoid(const std::string& aDescription, int64_t aPrice, int32_t aQuantity, int32_t aVatInfo,
                           int64_t aUnitPrice, const std::string& aUnitName) override {
    return Method(L"PrintRecItemVoid", Args(Arg::String(aDescription), Arg::Currency(aPrice), Arg::Long(aQuantity),
                                            Arg::Long(aVatInfo), Arg::Currency(aUnitPrice), Arg::String(aUnitName)));
  }
  int32_t PrintRecRefund(const std::string& aDescription, int64_t aAmount, int32_t aVatInfo) override {
    return Method(L"PrintRecRefund", Args(Arg::String(aDescription), Arg::Currency(aAmount), Arg::Long(aVatInfo)));
  }
  int32_t PrintRecItemAdjustment(int32_t aAdjustmentType, const std::string& aDescription, int64_t aAmount,
                                 int32_t aVatInfo) override {
    return Method(L"PrintRecItemAdjustment", Args(Arg::Long(aAdjustmentType), Arg::String(aDescription),
                                                  Arg::Currency(aAmount), Arg::Long(aVatInfo)));
  }
  int32_t PrintRecSubtotalAdjustment(int32_t aAdjustmentType, const std::string& aDescription,
                                     int64_t aAmount) override {
    return Method(L"PrintRecSubtotalAdjustment",
                  Args(Arg::Long(aAdjustmentType), Arg::String(aDescription), Arg::Currency(aAmount)));
  }
  int32_t PrintRecSubtotal(int64_t aAmount) override { return Method(L"PrintRecSubtotal", Args(Arg::Currency(aAmount))); }
  int32_t PrintRecTotal(int64_t aTotal, int64_t aPayment, const std::string& aDescription) override {
    return Method(L"PrintRecTotal", Args(Arg::Currency(aTotal), Arg::Currency(aPayment), Arg::String(aDescription)));
  }
  int32_t PrintRecNotPaid(const std::string& aDescription, int64_t aAmount) override {
    return Method(L"PrintRecNotPaid", Args(Arg::String(aDescription), Arg::Currency(aAmount)));
  }
  int32_t SetDate(const std::string& aDate) override { return Method(L"SetDate", Args(Arg::String(aDate))); }
  int32_t GetDate(std::string& aDate) override {
    QvDispatchOutString date;
    const int32_t rc = Method(L"GetDate", Args(Arg::StringRef(date.Address())));
    aDate = date.Text();
    return rc;
  }
  int32_t GetData(int32_t aDataItem, int32_t& aOptArgs, std::string& aData) override {
    LONG optArgs = aOptArgs;
    QvDispatchOutString data;
    const int32_t rc =
        Method(L"GetData", Args(Arg::Long(aDataItem), Arg::LongRef(&optArgs), Arg::StringRef(data.Address())));
    aOptArgs = optArgs;
    aData = data.Text();
    return rc;
  }
  int32_t DirectIO(int32_t aCommand, int32_t& aData, std::string& aString) override {
    LONG data = aData;
    QvDispatchOutString text(aString);
    const int32_t rc =
        Method(L"DirectIO", Args(Arg::Long(aCommand), Arg::LongRef(&data), Arg::StringRef(text.Address())));
    aData = data;
    aString = text.Text();
    return rc;
  }

  bool CoverOpen() override { return fControl->Get(L"CoverOpen").AsBool(); }
  bool DayOpened() override { return fControl->Get(L"DayOpened").AsBool(); }
  bool RecEmpty() override { return fControl->Get(L"RecEmpty").AsBool(); }
  bool RecNearEnd() override { return fControl->Get(L"RecNearEnd").AsBool(); }
  bool TrainingModeActive() override { return fControl->Get(L"TrainingModeActive").AsBool(); }
  int32_t PrinterState() override { return Long(L"PrinterState"); }
  int32_t RemainingFiscalMemory() override { return Long(L"RemainingFiscalMemory"); }
  std::string AdditionalTrailer() override { return fControl->Get(L"AdditionalTrailer").AsString(); }
  void SetAdditionalTrailer(const std::string& aValue) override { fControl->Put(L"AdditionalTrailer", Arg::String(aValue)); }
  std::string PreLine() override { return fControl->Get(L"PreLine").AsString(); }
  void SetPreLine(const std::string& aValue) override { fControl->Put(L"PreLine", Arg::String(aValue)); }
  int32_t FiscalReceiptType() override { return Long(L"FiscalReceiptType"); }
  void SetFiscalReceiptType(int32_t aValue) override { fControl->Put(L"FiscalReceiptType", Arg::Long(aValue)); }

private:
  template <typename... T>
  static std::vector<Arg> Args(T&&... aArgs) {
    return QvDispatchObject::Args(std::forward<T>(aArgs)...);
  }
  // A method's OPOS result code; an answer that is no number is a failure.
  int32_t Method(const wchar_t* aName, std::vector<Arg> aArgs) {
    return fControl->Call(aName, std::move(aArgs)).AsLong(kOposFailure);
  }
  int32_t Long(const wchar_t* aProperty) { return fControl->Get(aProperty).AsLong(0); }

  std::unique_ptr<QvDispatchObject> fControl;
};

}  // namespace

std::unique_ptr<QvOposFiscalPrinter> QvCreateOposFiscalPrinter() {
  // Not installed (no such ProgID) or cannot be created: as the header says, no control.
  std::unique_ptr<QvDispatchObject> control = QvDispatchObject::Create(kProgId);
  if (!control) return nullptr;
  return std::make_unique<ComFiscalPrinter>(std::move(control));
}
