#include "platform/QvOposFiscalPrinter.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <map>
#include <stdexcept>
#include <vector>

#include "platform/win32/QvWide.h"

// winspool.h names a function of its own so; the control's method is meant here.
#undef ResetPrinter

// The installed OPOS fiscal printer control, driven through COM automation (IDispatch) by the
// names of its methods and properties. A failing call of the control (an HRESULT, not an OPOS
// result code) raises std::runtime_error, as a control object that breaks down does.

namespace {

constexpr const wchar_t* kProgId = L"OPOS.FiscalPrinter";

std::string HresultText(HRESULT aResult) { return QvSystemErrorText(static_cast<DWORD>(aResult)); }

// One argument of a call; owns the BSTR it passes by value.
class Arg {
public:
  static Arg Long(int32_t aValue) {
    Arg a;
    a.fValue.vt = VT_I4;
    a.fValue.lVal = aValue;
    return a;
  }
  static Arg Bool(bool aValue) {
    Arg a;
    a.fValue.vt = VT_BOOL;
    a.fValue.boolVal = aValue ? VARIANT_TRUE : VARIANT_FALSE;
    return a;
  }
  // OPOS amounts are the currency type: a 64-bit count of ten-thousandths.
  static Arg Currency(int64_t aValue) {
    Arg a;
    a.fValue.vt = VT_CY;
    a.fValue.cyVal.int64 = aValue;
    return a;
  }
  static Arg String(const std::string& aUtf8) {
    Arg a;
    const std::wstring wide = QvWiden(aUtf8);
    a.fValue.vt = VT_BSTR;
    a.fValue.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (!a.fValue.bstrVal) throw std::bad_alloc();
    return a;
  }
  static Arg LongRef(LONG* aValue) {
    Arg a;
    a.fValue.vt = VT_BYREF | VT_I4;
    a.fValue.plVal = aValue;
    return a;
  }
  static Arg StringRef(BSTR* aValue) {
    Arg a;
    a.fValue.vt = VT_BYREF | VT_BSTR;
    a.fValue.pbstrVal = aValue;
    return a;
  }

  Arg() { VariantInit(&fValue); }
  ~Arg() { VariantClear(&fValue); }
  Arg(Arg&& aOther) noexcept : fValue(aOther.fValue) { VariantInit(&aOther.fValue); }
  Arg(const Arg&) = delete;
  Arg& operator=(const Arg&) = delete;
  Arg& operator=(Arg&&) = delete;
  VARIANT fValue;
};

// A BSTR out-parameter, freed whatever the control left in it.
class OutString {
public:
  explicit OutString(const std::string& aInitial = std::string()) {
    const std::wstring wide = QvWiden(aInitial);
    fValue = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  }
  ~OutString() { SysFreeString(fValue); }
  OutString(const OutString&) = delete;
  OutString& operator=(const OutString&) = delete;
  BSTR* Address() { return &fValue; }
  std::string Text() const { return fValue ? QvNarrow(std::wstring_view(fValue, SysStringLen(fValue))) : std::string(); }

private:
  BSTR fValue = nullptr;
};

class Result {
public:
  Result() { VariantInit(&fValue); }
  ~Result() { VariantClear(&fValue); }
  Result(Result&& aOther) noexcept : fValue(aOther.fValue) { VariantInit(&aOther.fValue); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  Result& operator=(Result&&) = delete;

  int32_t AsLong() {
    VARIANT v;
    VariantInit(&v);
    if (FAILED(VariantChangeType(&v, &fValue, 0, VT_I4))) return kOposFailure;
    return v.lVal;
  }
  bool AsBool() {
    VARIANT v;
    VariantInit(&v);
    if (FAILED(VariantChangeType(&v, &fValue, 0, VT_BOOL))) return false;
    return v.boolVal != VARIANT_FALSE;
  }
  std::string AsString() {
    VARIANT v;
    VariantInit(&v);
    if (FAILED(VariantChangeType(&v, &fValue, 0, VT_BSTR))) return {};
    std::string text = v.bstrVal ? QvNarrow(std::wstring_view(v.bstrVal, SysStringLen(v.bstrVal))) : std::string();
    VariantClear(&v);
    return text;
  }
  VARIANT fValue;
};

class ComFiscalPrinter final : public QvOposFiscalPrinter {
public:
  ComFiscalPrinter(IDispatch* aControl, bool aUninitialise)
      : fControl(aControl), fUninitialise(aUninitialise), fThread(GetCurrentThreadId()) {}
  ~ComFiscalPrinter() override {
    fControl->Release();
    // COM was started for this object on its thread; it can only be stopped there.
    if (fUninitialise && GetCurrentThreadId() == fThread) CoUninitialize();
  }

  int32_t Open(const std::string& aDeviceName) override { return Method(L"Open", Args(Arg::String(aDeviceName))); }
  int32_t Close() override { return Method(L"Close", {}); }
  int32_t ClaimDevice(int32_t aTimeout) override { return Method(L"ClaimDevice", Args(Arg::Long(aTimeout))); }
  int32_t ReleaseDevice() override { return Method(L"ReleaseDevice", {}); }
  bool DeviceEnabled() override { return Get(L"DeviceEnabled").AsBool(); }
  void SetDeviceEnabled(bool aValue) override { Put(L"DeviceEnabled", Arg::Bool(aValue)); }
  int32_t ResultCodeExtended() override { return Get(L"ResultCodeExtended").AsLong(); }
  std::string ErrorString() override { return Get(L"ErrorString").AsString(); }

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
    OutString date;
    const int32_t rc = Method(L"GetDate", Args(Arg::StringRef(date.Address())));
    aDate = date.Text();
    return rc;
  }
  int32_t GetData(int32_t aDataItem, int32_t& aOptArgs, std::string& aData) override {
    LONG optArgs = aOptArgs;
    OutString data;
    const int32_t rc = Method(L"GetData", Args(Arg::Long(aDataItem), Arg::LongRef(&optArgs), Arg::StringRef(data.Address())));
    aOptArgs = optArgs;
    aData = data.Text();
    return rc;
  }
  int32_t DirectIO(int32_t aCommand, int32_t& aData, std::string& aString) override {
    LONG data = aData;
    OutString text(aString);
    const int32_t rc = Method(L"DirectIO", Args(Arg::Long(aCommand), Arg::LongRef(&data), Arg::StringRef(text.Address())));
    aData = data;
    aString = text.Text();
    return rc;
  }

  bool CoverOpen() override { return Get(L"CoverOpen").AsBool(); }
  bool DayOpened() override { return Get(L"DayOpened").AsBool(); }
  bool RecEmpty() override { return Get(L"RecEmpty").AsBool(); }
  bool RecNearEnd() override { return Get(L"RecNearEnd").AsBool(); }
  bool TrainingModeActive() override { return Get(L"TrainingModeActive").AsBool(); }
  int32_t PrinterState() override { return Get(L"PrinterState").AsLong(); }
  int32_t RemainingFiscalMemory() override { return Get(L"RemainingFiscalMemory").AsLong(); }
  std::string AdditionalTrailer() override { return Get(L"AdditionalTrailer").AsString(); }
  void SetAdditionalTrailer(const std::string& aValue) override { Put(L"AdditionalTrailer", Arg::String(aValue)); }
  std::string PreLine() override { return Get(L"PreLine").AsString(); }
  void SetPreLine(const std::string& aValue) override { Put(L"PreLine", Arg::String(aValue)); }
  int32_t FiscalReceiptType() override { return Get(L"FiscalReceiptType").AsLong(); }
  void SetFiscalReceiptType(int32_t aValue) override { Put(L"FiscalReceiptType", Arg::Long(aValue)); }

private:
  template <typename... T>
  static std::vector<Arg> Args(T&&... aArgs) {
    std::vector<Arg> args;
    args.reserve(sizeof...(aArgs));
    (args.push_back(std::move(aArgs)), ...);
    return args;
  }

  DISPID Id(const wchar_t* aName) {
    auto it = fIds.find(aName);
    if (it != fIds.end()) return it->second;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR name = const_cast<LPOLESTR>(aName);
    const HRESULT hr = fControl->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr))
      throw std::runtime_error("The OPOS control has no member " + QvNarrow(aName) + ": " + HresultText(hr));
    fIds.emplace(aName, id);
    return id;
  }

  // One call; arguments in their declared order (IDispatch takes them last first).
  void Invoke(const wchar_t* aName, WORD aFlags, std::vector<Arg>& aArgs, Result* aResult) {
    std::vector<VARIANT> reversed;
    reversed.reserve(aArgs.size());
    for (auto it = aArgs.rbegin(); it != aArgs.rend(); ++it) reversed.push_back(it->fValue);
    DISPPARAMS params{};
    params.rgvarg = reversed.empty() ? nullptr : reversed.data();
    params.cArgs = static_cast<UINT>(reversed.size());
    DISPID putId = DISPID_PROPERTYPUT;
    if (aFlags == DISPATCH_PROPERTYPUT) {
      params.rgdispidNamedArgs = &putId;
      params.cNamedArgs = 1;
    }
    EXCEPINFO exception{};
    UINT badArgument = 0;
    const HRESULT hr = fControl->Invoke(Id(aName), IID_NULL, LOCALE_USER_DEFAULT, aFlags, &params,
                                        aResult ? &aResult->fValue : nullptr, &exception, &badArgument);
    if (SUCCEEDED(hr)) return;
    std::string reason = HresultText(hr);
    if (hr == DISP_E_EXCEPTION) {
      if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
      if (exception.bstrDescription && SysStringLen(exception.bstrDescription) > 0)
        reason = QvNarrow(std::wstring_view(exception.bstrDescription, SysStringLen(exception.bstrDescription)));
      SysFreeString(exception.bstrSource);
      SysFreeString(exception.bstrDescription);
      SysFreeString(exception.bstrHelpFile);
    }
    throw std::runtime_error("The OPOS control failed in " + QvNarrow(aName) + ": " + reason);
  }

  int32_t Method(const wchar_t* aName, std::vector<Arg> aArgs) {
    Result result;
    Invoke(aName, DISPATCH_METHOD, aArgs, &result);
    return result.AsLong();
  }

  Result Get(const wchar_t* aName) {
    Result result;
    std::vector<Arg> none;
    Invoke(aName, DISPATCH_PROPERTYGET, none, &result);
    return result;
  }

  void Put(const wchar_t* aName, Arg aValue) {
    std::vector<Arg> args;
    args.push_back(std::move(aValue));
    Invoke(aName, DISPATCH_PROPERTYPUT, args, nullptr);
  }

  IDispatch* fControl;
  bool fUninitialise;
  DWORD fThread;
  std::map<std::wstring, DISPID> fIds;
};

}  // namespace

std::unique_ptr<QvOposFiscalPrinter> QvCreateOposFiscalPrinter() {
  // The control is an apartment-threaded ActiveX object: COM on this thread, unless the host
  // has started it already (in either model).
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const bool uninitialise = SUCCEEDED(init);
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) return nullptr;
  CLSID clsid;
  IDispatch* control = nullptr;
  if (FAILED(CLSIDFromProgID(kProgId, &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, __uuidof(IDispatch),
                              reinterpret_cast<void**>(&control))) ||
      !control) {
    // Not installed (no such ProgID) or cannot be created: as the header says, no control.
    if (uninitialise) CoUninitialize();
    return nullptr;
  }
  try {
    return std::make_unique<ComFiscalPrinter>(control, uninitialise);
  } catch (...) {
    control->Release();
    if (uninitialise) CoUninitialize();
    return nullptr;
  }
}
