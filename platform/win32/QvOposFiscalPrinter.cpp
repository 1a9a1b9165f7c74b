/*
 * Implements the QvOposFiscalPrinter interface by turning every call into an automation call,
 * named by a string, on one control object. QvCreateOposFiscalPrinter starts the apartment thread,
 * creates the control there and hands both to ComFiscalPrinter. From then on each override wraps
 * its work in a lambda that On sends to that thread with a time bound, then waits for the answer.
 * The control sits in a shared slot that is copied into every task, so a task still queued or hung
 * after a time-out keeps the slot alive. The destructor's task empties the slot, and any later
 * task throws instead of using it.
 */
#include "platform/QvOposFiscalPrinter.h"

#include <tuple>
#include <type_traits>

#include "platform/win32/QvApartmentThread.h"
#include "platform/win32/QvDispatch.h"

// winspool.h names a function of its own so; the control's method is meant here.
#undef ResetPrinter

// The installed OPOS fiscal printer control, driven through COM automation by the names of its
// methods and properties. The control lives on an apartment thread of its own and is called only
// there, from whichever thread the channel runs on. A failing call of the control (an HRESULT,
// not an OPOS result code), or one that does not return in time, raises std::runtime_error, as a
// control object that breaks down does.

namespace {

// The ProgID handed to QvDispatchObject::Create; if nothing can be created under it, the factory
// returns nullptr.
constexpr const wchar_t* kProgId = L"OPOS.FiscalPrinter";

using Arg = QvDispatchArg;
using Control = std::shared_ptr<std::unique_ptr<QvDispatchObject>>;

// A printer finishes a report or a receipt within this; the control is broken when it does not.
constexpr std::chrono::milliseconds kCallBound{120000};
// Loading the control (its service object, the device's driver) and releasing it.
constexpr std::chrono::milliseconds kCreateBound{60000};
// The bounds passed to QvApartmentThread::Run: kCallBound for every method and property,
// kCreateBound once in the factory, and this one for the destructor's release task.
constexpr std::chrono::milliseconds kReleaseBound{30000};

// Keeps no state of its own besides the apartment and the control slot; each override forwards to
// the control and returns what the control reports.
class ComFiscalPrinter final : public QvOposFiscalPrinter {
public:
  // Expects a control already created on aApartment's thread; the factory builds one only when
  // that creation succeeded.
  ComFiscalPrinter(std::unique_ptr<QvApartmentThread> aApartment, Control aControl)
      : fApartment(std::move(aApartment)), fControl(std::move(aControl)) {}
  ~ComFiscalPrinter() override {
    // Released on its own thread; a release that hangs keeps only what the task holds.
    try {
      // The task gets its own copy of the slot, so it can still run after this object and its
      // fControl are gone. A time-out or failure thrown by Run is swallowed, because an exception
      // leaving a destructor would terminate the program.
      Control control = fControl;
      fApartment->Run([control] { control->reset(); }, kReleaseBound);
    } catch (...) {
    }
  }

  // These methods return the control's OPOS result code, or kOposFailure when the answer is not a
  // number. Their parameters become automation arguments in the order given.
  int32_t Open(const std::string& aDeviceName) override { return Method(L"Open", Args(Arg::String(aDeviceName))); }
  int32_t Close() override { return Method(L"Close", {}); }
  int32_t ClaimDevice(int32_t aTimeout) override { return Method(L"ClaimDevice", Args(Arg::Long(aTimeout))); }
  int32_t ReleaseDevice() override { return Method(L"ReleaseDevice", {}); }
  // DeviceEnabled is a property: Bool reads it and Put writes it, and each is a separate trip to
  // the apartment thread.
  bool DeviceEnabled() override { return Bool(L"DeviceEnabled"); }
  void SetDeviceEnabled(bool aValue) override { Put(L"DeviceEnabled", Arg::Bool(aValue)); }
  int32_t ResultCodeExtended() override { return Long(L"ResultCodeExtended"); }
  std::string ErrorString() override { return String(L"ErrorString"); }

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
    // Amounts (price, unit price) go as Currency arguments, and counts and codes (quantity, VAT
    // info) go as Long, in this method's parameter order.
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
    // The control writes GetDate's output through a string reference. It is read into a
    // std::string on the apartment thread and copied into aDate only after Run returns, so aDate
    // is untouched when the call throws.
    const auto [rc, date] = On([](QvDispatchObject& aControl) {
      QvDispatchOutString date;
      const int32_t rc = aControl.Call(L"GetDate", Args(Arg::StringRef(date.Address()))).AsLong(kOposFailure);
      return std::make_pair(rc, date.Text());
    });
    aDate = date;
    return rc;
  }
  int32_t GetData(int32_t aDataItem, int32_t& aOptArgs, std::string& aData) override {
    // aOptArgs is both in and out: its value goes to the control by reference, and the possibly
    // changed value is copied back together with the data text after the call.
    const auto [rc, optArgs, data] = On([aDataItem, optArgs = aOptArgs](QvDispatchObject& aControl) {
      LONG value = optArgs;
      QvDispatchOutString data;
      const int32_t rc =
          aControl.Call(L"GetData", Args(Arg::Long(aDataItem), Arg::LongRef(&value), Arg::StringRef(data.Address())))
              .AsLong(kOposFailure);
      return std::make_tuple(rc, static_cast<int32_t>(value), data.Text());
    });
    aOptArgs = optArgs;
    aData = data;
    return rc;
  }
  int32_t DirectIO(int32_t aCommand, int32_t& aData, std::string& aString) override {
    const auto [rc, number, text] = On([aCommand, number = aData, text = aString](QvDispatchObject& aControl) {
      LONG value = number;
      // The output string starts as the caller's text, so DirectIO receives aString as input and
      // may replace it; the number and the text come back as they do in GetData.
      QvDispatchOutString out(text);
      const int32_t rc =
          aControl.Call(L"DirectIO", Args(Arg::Long(aCommand), Arg::LongRef(&value), Arg::StringRef(out.Address())))
              .AsLong(kOposFailure);
      return std::make_tuple(rc, static_cast<int32_t>(value), out.Text());
    });
    aData = number;
    aString = text;
    return rc;
  }

  bool CoverOpen() override { return Bool(L"CoverOpen"); }
  bool DayOpened() override { return Bool(L"DayOpened"); }
  bool RecEmpty() override { return Bool(L"RecEmpty"); }
  bool RecNearEnd() override { return Bool(L"RecNearEnd"); }
  bool TrainingModeActive() override { return Bool(L"TrainingModeActive"); }
  int32_t PrinterState() override { return Long(L"PrinterState"); }
  int32_t RemainingFiscalMemory() override { return Long(L"RemainingFiscalMemory"); }
  std::string AdditionalTrailer() override { return String(L"AdditionalTrailer"); }
  void SetAdditionalTrailer(const std::string& aValue) override { Put(L"AdditionalTrailer", Arg::String(aValue)); }
  std::string PreLine() override { return String(L"PreLine"); }
  void SetPreLine(const std::string& aValue) override { Put(L"PreLine", Arg::String(aValue)); }
  int32_t FiscalReceiptType() override { return Long(L"FiscalReceiptType"); }
  void SetFiscalReceiptType(int32_t aValue) override { Put(L"FiscalReceiptType", Arg::Long(aValue)); }

private:
  template <typename... T>
  static std::vector<Arg> Args(T&&... aArgs) {
    return QvDispatchObject::Args(std::forward<T>(aArgs)...);
  }

  // aWork(control) on the control's thread; aWork holds its data by value.
  template <typename F>
  auto On(F&& aWork) -> std::invoke_result_t<std::decay_t<F>&, QvDispatchObject&> {
    // The slot is copied rather than reached through this. If Run gives up after kCallBound, the
    // task may still be running while this object is destroyed, and it must not touch fControl
    // then.
    Control control = fControl;
    return fApartment->Run(
        [control, work = std::forward<F>(aWork)]() mutable {
          // Only the destructor's release task empties the slot; a task queued behind it throws
          // here instead of calling a released control.
          if (!*control) throw std::runtime_error("The OPOS control has been released");
          return work(**control);
        },
        kCallBound);
  }
  // A method's OPOS result code; an answer that is no number is a failure.
  int32_t Method(const wchar_t* aName, std::vector<Arg> aArgs) {
    // mutable lets the captured argument vector be moved once more into Call rather than copied.
    return On([aName, args = std::move(aArgs)](QvDispatchObject& aControl) mutable {
      return aControl.Call(aName, std::move(args)).AsLong(kOposFailure);
    });
  }
  int32_t Long(const wchar_t* aProperty) {
    return On([aProperty](QvDispatchObject& aControl) { return aControl.Get(aProperty).AsLong(0); });
  }
  bool Bool(const wchar_t* aProperty) {
    return On([aProperty](QvDispatchObject& aControl) { return aControl.Get(aProperty).AsBool(); });
  }
  std::string String(const wchar_t* aProperty) {
    return On([aProperty](QvDispatchObject& aControl) { return aControl.Get(aProperty).AsString(); });
  }
  void Put(const wchar_t* aProperty, Arg aValue) {
    // A put has no result, but On still waits for it, so a failing put reaches the caller as an
    // exception just like any other call.
    On([aProperty, value = std::move(aValue)](QvDispatchObject& aControl) mutable {
      aControl.Put(aProperty, std::move(value));
    });
  }

  // The destructor body uses fApartment before the members are destroyed; fControl is then
  // destroyed before fApartment.
  std::unique_ptr<QvApartmentThread> fApartment;
  Control fControl;  // touched only on the apartment's thread
};

}  // namespace

std::unique_ptr<QvOposFiscalPrinter> QvCreateOposFiscalPrinter() {
  try {
    // The apartment comes first so that the control is created on its thread, which is the thread
    // every later call uses.
    auto apartment = std::make_unique<QvApartmentThread>();
    auto control = std::make_shared<std::unique_ptr<QvDispatchObject>>();
    // Not installed (no such ProgID) or cannot be created: as the header says, no control.
    const bool created = apartment->Run(
        [control] {
          *control = QvDispatchObject::Create(kProgId);
          // Create's result is stored in the shared slot on the apartment thread; only whether it
          // worked comes back.
          return *control != nullptr;
        },
        kCreateBound);
    if (!created) return nullptr;
    return std::make_unique<ComFiscalPrinter>(std::move(apartment), std::move(control));
  } catch (const std::exception&) {
    return nullptr;
  }
}
