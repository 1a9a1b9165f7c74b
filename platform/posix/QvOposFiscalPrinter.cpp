/*
 * Implements QvOposFiscalPrinter on POSIX by passing each method and property, by name, to the
 * invoke export of a control library. QvCreateOposFiscalPrinter loads the library, resolves its
 * create, invoke and destroy exports, checks the version the control reports, and gives the
 * library and control to LibraryFiscalPrinter. Arguments travel as QvOposValue records made by
 * small helpers. Out and by-reference values are read back from the same argument vector after the
 * call, so the vector must stay alive until then.
 */
#include "platform/QvOposFiscalPrinter.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/QvLibrary.h"
#include "platform/QvOposControl.h"
#include "platform/QvPaths.h"

// The control object comes from a control library found by name, as Windows finds its control
// by its ProgID: the library named by QV_OPOS_CONTROL, else OPOS.FiscalPrinter.so. It is called by
// the names of the control's methods and properties (QvOposControl.h). A call the control could
// not make raises std::runtime_error with its reason, as a control object that breaks down does.

namespace {

constexpr const char* kControlVariable = "QV_OPOS_CONTROL";
constexpr const char* kControlLibrary = "OPOS.FiscalPrinter.so";

// Each helper fills the one field its kind uses and leaves the others zero or null. A Bool travels
// in the Long field as 1 or 0, and a Currency carries an int64 amount.
QvOposValue Long(int32_t aValue) { return {QV_OPOS_LONG, 0, aValue, 0, nullptr}; }
QvOposValue Bool(bool aValue) { return {QV_OPOS_BOOL, 0, aValue ? 1 : 0, 0, nullptr}; }
QvOposValue Currency(int64_t aValue) { return {QV_OPOS_CURRENCY, 0, 0, aValue, nullptr}; }
// The text stays the caller's: it must outlive the call.
QvOposValue String(const std::string& aValue) { return {QV_OPOS_STRING, 0, 0, 0, aValue.c_str()}; }
// An "out" text: the control writes its own.
QvOposValue OutString() { return {QV_OPOS_STRING, 1, 0, 0, ""}; }
// Marks a value the control may change. The caller keeps the vector and reads the element back
// after Method returns.
QvOposValue ByRef(QvOposValue aValue) {
  aValue.ByRef = 1;
  return aValue;
}
// A null text reads as an empty string.
std::string TextOf(const QvOposValue& aValue) { return aValue.Text ? std::string(aValue.Text) : std::string(); }

// Owns both the library handle and the control. Copying is deleted so the control is destroyed,
// and the library unloaded, exactly once.
class LibraryFiscalPrinter final : public QvOposFiscalPrinter {
public:
  LibraryFiscalPrinter(QvLibraryHandle aLibrary, QvOposControl* aControl, QvOposControlInvokeFn aInvoke,
                       QvOposControlDestroyFn aDestroy)
      : fLibrary(aLibrary), fControl(aControl), fInvoke(aInvoke), fDestroy(aDestroy) {}
  // The control is destroyed before the library is unloaded, because fDestroy is code inside that
  // library.
  ~LibraryFiscalPrinter() override {
    fDestroy(fControl);
    QvFreeLibrary(fLibrary);
  }
  LibraryFiscalPrinter(const LibraryFiscalPrinter&) = delete;
  LibraryFiscalPrinter& operator=(const LibraryFiscalPrinter&) = delete;

  int32_t Open(const std::string& aDeviceName) override { return Method("Open", {String(aDeviceName)}); }
  int32_t Close() override { return Method("Close", {}); }
  int32_t ClaimDevice(int32_t aTimeout) override { return Method("ClaimDevice", {Long(aTimeout)}); }
  int32_t ReleaseDevice() override { return Method("ReleaseDevice", {}); }
  // A boolean property counts as true when its Long is nonzero.
  bool DeviceEnabled() override { return Get("DeviceEnabled").Long != 0; }
  void SetDeviceEnabled(bool aValue) override { Put("DeviceEnabled", Bool(aValue)); }
  int32_t ResultCodeExtended() override { return Get("ResultCodeExtended").Long; }
  std::string ErrorString() override { return TextOf(Get("ErrorString")); }

  int32_t BeginFiscalReceipt(bool aPrintHeader) override { return Method("BeginFiscalReceipt", {Bool(aPrintHeader)}); }
  int32_t EndFiscalReceipt(bool aPrintHeader) override { return Method("EndFiscalReceipt", {Bool(aPrintHeader)}); }
  int32_t BeginNonFiscal() override { return Method("BeginNonFiscal", {}); }
  int32_t EndNonFiscal() override { return Method("EndNonFiscal", {}); }
  int32_t BeginTraining() override { return Method("BeginTraining", {}); }
  int32_t EndTraining() override { return Method("EndTraining", {}); }
  int32_t ResetPrinter() override { return Method("ResetPrinter", {}); }
  int32_t PrintXReport() override { return Method("PrintXReport", {}); }
  int32_t PrintZReport() override { return Method("PrintZReport", {}); }
  int32_t PrintNormal(int32_t aStation, const std::string& aData) override {
    return Method("PrintNormal", {Long(aStation), String(aData)});
  }
  int32_t PrintRecMessage(const std::string& aMessage) override { return Method("PrintRecMessage", {String(aMessage)}); }
  int32_t PrintRecTaxID(const std::string& aTaxId) override { return Method("PrintRecTaxID", {String(aTaxId)}); }
  int32_t PrintRecItem(const std::string& aDescription, int64_t aPrice, int32_t aQuantity, int32_t aVatInfo,
                       int64_t aUnitPrice, const std::string& aUnitName) override {
    return Method("PrintRecItem", {String(aDescription), Currency(aPrice), Long(aQuantity), Long(aVatInfo),
                                   Currency(aUnitPrice), String(aUnitName)});
  }
  int32_t PrintRecItemVoid(const std::string& aDescription, int64_t aPrice, int32_t aQuantity, int32_t aVatInfo,
                           int64_t aUnitPrice, const std::string& aUnitName) override {
    return Method("PrintRecItemVoid", {String(aDescription), Currency(aPrice), Long(aQuantity), Long(aVatInfo),
                                       Currency(aUnitPrice), String(aUnitName)});
  }
  int32_t PrintRecRefund(const std::string& aDescription, int64_t aAmount, int32_t aVatInfo) override {
    return Method("PrintRecRefund", {String(aDescription), Currency(aAmount), Long(aVatInfo)});
  }
  int32_t PrintRecItemAdjustment(int32_t aAdjustmentType, const std::string& aDescription, int64_t aAmount,
                                 int32_t aVatInfo) override {
    return Method("PrintRecItemAdjustment",
                  {Long(aAdjustmentType), String(aDescription), Currency(aAmount), Long(aVatInfo)});
  }
  int32_t PrintRecSubtotalAdjustment(int32_t aAdjustmentType, const std::string& aDescription,
                                     int64_t aAmount) override {
    return Method("PrintRecSubtotalAdjustment", {Long(aAdjustmentType), String(aDescription), Currency(aAmount)});
  }
  int32_t PrintRecSubtotal(int64_t aAmount) override { return Method("PrintRecSubtotal", {Currency(aAmount)}); }
  int32_t PrintRecTotal(int64_t aTotal, int64_t aPayment, const std::string& aDescription) override {
    return Method("PrintRecTotal", {Currency(aTotal), Currency(aPayment), String(aDescription)});
  }
  int32_t PrintRecNotPaid(const std::string& aDescription, int64_t aAmount) override {
    return Method("PrintRecNotPaid", {String(aDescription), Currency(aAmount)});
  }
  int32_t SetDate(const std::string& aDate) override { return Method("SetDate", {String(aDate)}); }
  // The out text is read back from args[0]; a Method call with a temporary list would lose it.
  int32_t GetDate(std::string& aDate) override {
    std::vector<QvOposValue> args = {OutString()};
    const int32_t rc = Method("GetDate", args);
    aDate = TextOf(args[0]);
    return rc;
  }
  int32_t GetData(int32_t aDataItem, int32_t& aOptArgs, std::string& aData) override {
    // aOptArgs is sent by reference at index 1 and copied back from there; the data text comes
    // back at index 2.
    std::vector<QvOposValue> args = {Long(aDataItem), ByRef(Long(aOptArgs)), OutString()};
    const int32_t rc = Method("GetData", args);
    aOptArgs = args[1].Long;
    aData = TextOf(args[2]);
    return rc;
  }
  int32_t DirectIO(int32_t aCommand, int32_t& aData, std::string& aString) override {
    // aString's own text goes in by reference; the control may replace that text pointer in
    // args[2].
    std::vector<QvOposValue> args = {Long(aCommand), ByRef(Long(aData)), ByRef(String(aString))};
    const int32_t rc = Method("DirectIO", args);
    aData = args[1].Long;
    aString = TextOf(args[2]);  // a copy first: the control may have left aString's own text there
    return rc;
  }

  bool CoverOpen() override { return Get("CoverOpen").Long != 0; }
  bool DayOpened() override { return Get("DayOpened").Long != 0; }
  bool RecEmpty() override { return Get("RecEmpty").Long != 0; }
  bool RecNearEnd() override { return Get("RecNearEnd").Long != 0; }
  bool TrainingModeActive() override { return Get("TrainingModeActive").Long != 0; }
  int32_t PrinterState() override { return Get("PrinterState").Long; }
  int32_t RemainingFiscalMemory() override { return Get("RemainingFiscalMemory").Long; }
  std::string AdditionalTrailer() override { return TextOf(Get("AdditionalTrailer")); }
  void SetAdditionalTrailer(const std::string& aValue) override { Put("AdditionalTrailer", String(aValue)); }
  std::string PreLine() override { return TextOf(Get("PreLine")); }
  void SetPreLine(const std::string& aValue) override { Put("PreLine", String(aValue)); }
  int32_t FiscalReceiptType() override { return Get("FiscalReceiptType").Long; }
  void SetFiscalReceiptType(int32_t aValue) override { Put("FiscalReceiptType", Long(aValue)); }

private:
  // The result starts as Long 0. A nonzero return from the control means failure: the result's
  // text, if any, becomes the exception's message, otherwise a message naming the call is used.
  QvOposValue Invoke(const char* aName, int32_t aKind, std::vector<QvOposValue>& aArgs) {
    QvOposValue result{QV_OPOS_LONG, 0, 0, 0, nullptr};
    if (fInvoke(fControl, aName, aKind, aArgs.data(), static_cast<int32_t>(aArgs.size()), &result) != 0) {
      const std::string why = TextOf(result);
      throw std::runtime_error(why.empty() ? std::string("The OPOS control failed in ") + aName : why);
    }
    return result;
  }
  // A method's OPOS result code; an answer that is no number is a failure.
  int32_t Method(const char* aName, std::vector<QvOposValue>& aArgs) {
    const QvOposValue result = Invoke(aName, QV_OPOS_METHOD, aArgs);
    // A method whose answer is not a Long is reported as kOposFailure and throws nothing.
    return result.Kind == QV_OPOS_LONG ? result.Long : kOposFailure;
  }
  // Lets callers pass a braced list. It forwards to the lvalue overload, and the temporary vector,
  // with any values written back, is then discarded.
  int32_t Method(const char* aName, std::vector<QvOposValue>&& aArgs) { return Method(aName, aArgs); }
  // A property read passes no arguments and returns the control's whole answer. Put passes the new
  // value as the single argument and ignores the answer.
  QvOposValue Get(const char* aProperty) {
    std::vector<QvOposValue> none;
    return Invoke(aProperty, QV_OPOS_PROPERTY_GET, none);
  }
  void Put(const char* aProperty, QvOposValue aValue) {
    std::vector<QvOposValue> value = {aValue};
    Invoke(aProperty, QV_OPOS_PROPERTY_PUT, value);
  }

  QvLibraryHandle fLibrary;
  QvOposControl* fControl;
  QvOposControlInvokeFn fInvoke;
  QvOposControlDestroyFn fDestroy;
};

}  // namespace

std::unique_ptr<QvOposFiscalPrinter> QvCreateOposFiscalPrinter() {
  // A non-empty QV_OPOS_CONTROL names the library; otherwise the default name is used, which
  // QvLoadLibrary may also find beside this module.
  const std::string named = QvEnvironmentValue(kControlVariable);
  QvLibraryHandle library = QvLoadLibrary(named.empty() ? kControlLibrary : named);
  if (!library) return nullptr;
  // If any of the three exports is missing, create is not called and the library is freed below.
  auto create = reinterpret_cast<QvOposControlCreateFn>(QvGetProcAddress(library, QV_OPOS_CONTROL_CREATE));
  auto invoke = reinterpret_cast<QvOposControlInvokeFn>(QvGetProcAddress(library, QV_OPOS_CONTROL_INVOKE));
  auto destroy = reinterpret_cast<QvOposControlDestroyFn>(QvGetProcAddress(library, QV_OPOS_CONTROL_DESTROY));
  int32_t version = 0;
  // Not a control library, one built for another boundary, or one that makes no control: as the
  // header says, no control.
  QvOposControl* control = create && invoke && destroy ? create(&version) : nullptr;
  // A control built for another version is destroyed with the library's own destroy before the
  // library is unloaded.
  if (control && version != QV_OPOS_CONTROL_VERSION) {
    destroy(control);
    control = nullptr;
  }
  if (!control) {
    QvFreeLibrary(library);
    return nullptr;
  }
  // If construction throws, ownership has not yet passed, so the control and library are released
  // here and null is returned.
  try {
    return std::make_unique<LibraryFiscalPrinter>(library, control, invoke, destroy);
  } catch (...) {
    destroy(control);
    QvFreeLibrary(library);
    return nullptr;
  }
}
