// The control library's C boundary (platform/QvOposControl.h) over the simulated control: each
// call is found by its OPOS name in one table and made on the typed control. Whatever the control
// raises is answered as a failed call with its text; nothing crosses the boundary as an exception.
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/QvOposControl.h"
#include "platform/QvOposFiscalPrinter.h"
#include "tools/opos-simulator/QvSimulatedFiscalPrinter.h"

// The opaque handle behind the C boundary. Invoke reaches the typed control through Printer, and
// the texts handed back live here so their pointers stay valid after the call returns.
struct QvOposControl {
  std::unique_ptr<QvOposFiscalPrinter> Printer;
  // The texts handed back: valid until the next call on this control.
  std::string ResultText;
  // One buffer for every by-reference string output, so one call can hand back only one such
  // string.
  std::string RefText;
};

namespace {

// One call's arguments and answer, as the table's rows read and write them.
class Call {
public:
  // Holds references to the caller's arguments and result, so it is valid only during one
  // QvOposControlInvoke.
  Call(QvOposControl& aControl, QvOposValue* aArgs, int32_t aCount, QvOposValue& aResult)
      : fControl(aControl), fArgs(aArgs), fCount(aCount), fResult(aResult) {}

  // Printer is set by QvOposControlCreate before the handle is returned.
  QvOposFiscalPrinter& P() { return *fControl.Printer; }
  // Bool accepts a LONG and Long accepts a BOOL, because At treats both as numbers. Any nonzero
  // value reads as true.
  int32_t Long(int i) { return At(i, QV_OPOS_LONG).Long; }
  bool Bool(int i) { return At(i, QV_OPOS_BOOL).Long != 0; }
  int64_t Currency(int i) { return At(i, QV_OPOS_CURRENCY).Currency; }
  // A null text reads as the empty string.
  std::string String(int i) {
    const QvOposValue& v = At(i, QV_OPOS_STRING);
    return v.Text ? v.Text : "";
  }
  // Writes into the caller's own value, which must be passed by reference.
  void SetLong(int i, int32_t aValue) { Ref(i, QV_OPOS_LONG).Long = aValue; }
  // The text is copied into the control first, and the caller's Text points into that copy.
  void SetString(int i, const std::string& aValue) {
    fControl.RefText = aValue;
    Ref(i, QV_OPOS_STRING).Text = fControl.RefText.c_str();
  }

  void Answer(int32_t aValue) { fResult = {QV_OPOS_LONG, 0, aValue, 0, nullptr}; }
  void AnswerBool(bool aValue) { fResult = {QV_OPOS_BOOL, 0, aValue ? 1 : 0, 0, nullptr}; }
  // ResultText keeps the string alive once the call returns.
  void AnswerString(const std::string& aValue) {
    fControl.ResultText = aValue;
    fResult = {QV_OPOS_STRING, 0, 0, 0, fControl.ResultText.c_str()};
  }

private:
  // Indexes count from 0 but messages count from 1, so Long(3) with three arguments throws
  // "missing argument 4". The exception reaches QvOposControlInvoke, which returns it as a failed
  // call.
  QvOposValue& At(int i, int32_t aKind) {
    if (i >= fCount) throw std::invalid_argument("missing argument " + std::to_string(i + 1));
    QvOposValue& v = fArgs[i];
    // A long and a Boolean are both numbers to OPOS.
    const bool numeric = (aKind == QV_OPOS_LONG || aKind == QV_OPOS_BOOL) && (v.Kind == QV_OPOS_LONG || v.Kind == QV_OPOS_BOOL);
    // Mixing a long with a Boolean passes; a currency or string where a number is expected, or the
    // reverse, throws.
    if (v.Kind != aKind && !numeric) throw std::invalid_argument("argument " + std::to_string(i + 1) + " has the wrong type");
    return v;
  }
  // Checks the type before the by-reference flag, so a wrong type reports the type.
  QvOposValue& Ref(int i, int32_t aKind) {
    QvOposValue& v = At(i, aKind);
    if (!v.ByRef) throw std::invalid_argument("argument " + std::to_string(i + 1) + " must be passed by reference");
    return v;
  }

  QvOposControl& fControl;
  QvOposValue* fArgs;
  int32_t fCount;
  QvOposValue& fResult;
};

using Row = void (*)(Call&);
using Table = std::map<std::string, Row>;

// Built once on first use; C++ makes the static's initialisation thread-safe. Each row reads its
// arguments by position, calls the control and answers with its result code.
const Table& Methods() {
  static const Table table = {
      {"Open", [](Call& c) { c.Answer(c.P().Open(c.String(0))); }},
      {"Close", [](Call& c) { c.Answer(c.P().Close()); }},
      {"ClaimDevice", [](Call& c) { c.Answer(c.P().ClaimDevice(c.Long(0))); }},
      {"ReleaseDevice", [](Call& c) { c.Answer(c.P().ReleaseDevice()); }},
      {"BeginFiscalReceipt", [](Call& c) { c.Answer(c.P().BeginFiscalReceipt(c.Bool(0))); }},
      {"EndFiscalReceipt", [](Call& c) { c.Answer(c.P().EndFiscalReceipt(c.Bool(0))); }},
      {"BeginNonFiscal", [](Call& c) { c.Answer(c.P().BeginNonFiscal()); }},
      {"EndNonFiscal", [](Call& c) { c.Answer(c.P().EndNonFiscal()); }},
      {"BeginTraining", [](Call& c) { c.Answer(c.P().BeginTraining()); }},
      {"EndTraining", [](Call& c) { c.Answer(c.P().EndTraining()); }},
      {"ResetPrinter", [](Call& c) { c.Answer(c.P().ResetPrinter()); }},
      {"PrintXReport", [](Call& c) { c.Answer(c.P().PrintXReport()); }},
      {"PrintZReport", [](Call& c) { c.Answer(c.P().PrintZReport()); }},
      {"PrintNormal", [](Call& c) { c.Answer(c.P().PrintNormal(c.Long(0), c.String(1))); }},
      {"PrintRecMessage", [](Call& c) { c.Answer(c.P().PrintRecMessage(c.String(0))); }},
      {"PrintRecTaxID", [](Call& c) { c.Answer(c.P().PrintRecTaxID(c.String(0))); }},
      {"PrintRecItem",
       [](Call& c) {
         c.Answer(c.P().PrintRecItem(c.String(0), c.Currency(1), c.Long(2), c.Long(3), c.Currency(4), c.String(5)));
       }},
      {"PrintRecItemVoid",
       [](Call& c) {
         c.Answer(c.P().PrintRecItemVoid(c.String(0), c.Currency(1), c.Long(2), c.Long(3), c.Currency(4), c.String(5)));
       }},
      {"PrintRecRefund", [](Call& c) { c.Answer(c.P().PrintRecRefund(c.String(0), c.Currency(1), c.Long(2))); }},
      {"PrintRecItemAdjustment",
       [](Call& c) { c.Answer(c.P().PrintRecItemAdjustment(c.Long(0), c.String(1), c.Currency(2), c.Long(3))); }},
      {"PrintRecSubtotalAdjustment",
       [](Call& c) { c.Answer(c.P().PrintRecSubtotalAdjustment(c.Long(0), c.String(1), c.Currency(2))); }},
      {"PrintRecSubtotal", [](Call& c) { c.Answer(c.P().PrintRecSubtotal(c.Currency(0))); }},
      {"PrintRecTotal",
       [](Call& c) { c.Answer(c.P().PrintRecTotal(c.Currency(0), c.Currency(1), c.String(2))); }},
      {"PrintRecNotPaid", [](Call& c) { c.Answer(c.P().PrintRecNotPaid(c.String(0), c.Currency(1))); }},
      {"SetDate", [](Call& c) { c.Answer(c.P().SetDate(c.String(0))); }},
      {"GetDate",
       [](Call& c) {
         // The printer is called before the by-reference check in SetString. If argument 1 is not
         // by reference, GetDate has already run and been logged when the call fails.
         std::string date;
         const int32_t rc = c.P().GetDate(date);
         c.SetString(0, date);
         c.Answer(rc);
       }},
      {"GetData",
       [](Call& c) {
         // Argument 2 is both read and written back, and argument 3 receives the data. The output
         // is written even when the result code reports a failure.
         int32_t optArgs = c.Long(1);
         std::string data;
         const int32_t rc = c.P().GetData(c.Long(0), optArgs, data);
         c.SetLong(1, optArgs);
         c.SetString(2, data);
         c.Answer(rc);
       }},
      {"DirectIO",
       [](Call& c) {
         // Arguments 2 and 3 are in-out: read before the call and written back after it.
         int32_t data = c.Long(1);
         std::string text = c.String(2);
         const int32_t rc = c.P().DirectIO(c.Long(0), data, text);
         c.SetLong(1, data);
         c.SetString(2, text);
         c.Answer(rc);
       }},
  };
  return table;
}

// Getters read no arguments and answer with the property's value.
const Table& Getters() {
  static const Table table = {
      {"DeviceEnabled", [](Call& c) { c.AnswerBool(c.P().DeviceEnabled()); }},
      {"ResultCodeExtended", [](Call& c) { c.Answer(c.P().ResultCodeExtended()); }},
      {"ErrorString", [](Call& c) { c.AnswerString(c.P().ErrorString()); }},
      {"CoverOpen", [](Call& c) { c.AnswerBool(c.P().CoverOpen()); }},
      {"DayOpened", [](Call& c) { c.AnswerBool(c.P().DayOpened()); }},
      {"RecEmpty", [](Call& c) { c.AnswerBool(c.P().RecEmpty()); }},
      {"RecNearEnd", [](Call& c) { c.AnswerBool(c.P().RecNearEnd()); }},
      {"TrainingModeActive", [](Call& c) { c.AnswerBool(c.P().TrainingModeActive()); }},
      {"PrinterState", [](Call& c) { c.Answer(c.P().PrinterState()); }},
      {"RemainingFiscalMemory", [](Call& c) { c.Answer(c.P().RemainingFiscalMemory()); }},
      {"AdditionalTrailer", [](Call& c) { c.AnswerString(c.P().AdditionalTrailer()); }},
      {"PreLine", [](Call& c) { c.AnswerString(c.P().PreLine()); }},
      {"FiscalReceiptType", [](Call& c) { c.Answer(c.P().FiscalReceiptType()); }},
  };
  return table;
}

// Setters leave aResult as the caller passed it, and Invoke still returns 0.
const Table& Setters() {
  static const Table table = {
      {"DeviceEnabled", [](Call& c) { c.P().SetDeviceEnabled(c.Bool(0)); }},
      {"AdditionalTrailer", [](Call& c) { c.P().SetAdditionalTrailer(c.String(0)); }},
      {"PreLine", [](Call& c) { c.P().SetPreLine(c.String(0)); }},
      {"FiscalReceiptType", [](Call& c) { c.P().SetFiscalReceiptType(c.Long(0)); }},
  };
  return table;
}

// An unknown kind gives null, which Invoke reports as a failed call.
const Table* TableOf(int32_t aInvokeKind) {
  switch (aInvokeKind) {
    case QV_OPOS_METHOD: return &Methods();
    case QV_OPOS_PROPERTY_GET: return &Getters();
    case QV_OPOS_PROPERTY_PUT: return &Setters();
  }
  return nullptr;
}

// Always returns 1. If copying the text runs out of memory, the answer is an empty string instead,
// so nothing throws past the boundary.
int32_t Failed(QvOposControl& aControl, QvOposValue* aResult, const std::string& aWhy) noexcept {
  try {
    aControl.ResultText = aWhy;
  } catch (...) {
    aControl.ResultText.clear();
  }
  if (aResult) *aResult = {QV_OPOS_STRING, 0, 0, 0, aControl.ResultText.c_str()};
  return 1;
}

}  // namespace

// GCC/Clang visibility, so these functions are exported even when the build hides other symbols by
// default.
#define QV_OPOS_EXPORT extern "C" __attribute__((visibility("default")))

// The version is written even when creation fails. The caller owns the returned handle and must
// end it with QvOposControlDestroy.
QV_OPOS_EXPORT QvOposControl* QvOposControlCreate(int32_t* aVersion) {
  if (aVersion) *aVersion = QV_OPOS_CONTROL_VERSION;
  try {
    auto control = std::make_unique<QvOposControl>();
    control->Printer = QvCreateSimulatedFiscalPrinterControl();
    return control.release();
  } catch (...) {
    return nullptr;
  }
}

// Returns 0 whenever the member ran, whatever OPOS code it answered in aResult. It returns 1 for a
// call that could not be made or that threw, with the reason as the string result.
QV_OPOS_EXPORT int32_t QvOposControlInvoke(QvOposControl* aControl, const char* aName, int32_t aInvokeKind,
                                           QvOposValue* aArgs, int32_t aArgCount, QvOposValue* aResult) {
  // Bad handles or argument arrays return 1 before anything else, so aResult and the control's
  // texts are left untouched.
  if (!aControl || !aName || !aResult || aArgCount < 0 || (aArgCount > 0 && !aArgs)) return 1;
  try {
    const Table* table = TableOf(aInvokeKind);
    if (!table) return Failed(*aControl, aResult, "Unknown kind of call");
    const auto row = table->find(aName);
    if (row == table->end()) return Failed(*aControl, aResult, std::string("Unknown member ") + aName);
    Call call(*aControl, aArgs, aArgCount, *aResult);
    row->second(call);
    return 0;
  } catch (const std::exception& e) {
    return Failed(*aControl, aResult, e.what());
  } catch (...) {
    return Failed(*aControl, aResult, "The control failed");
  }
}

// Deleting null does nothing. Destroying the control closes it if still open, which also drops any
// claim it held on the shared printer.
QV_OPOS_EXPORT void QvOposControlDestroy(QvOposControl* aControl) { delete aControl; }
