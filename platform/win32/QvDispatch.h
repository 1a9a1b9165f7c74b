#pragma once
// A COM automation object driven by the names of its methods and properties (IDispatch): the
// arguments, results and out-parameters our callers use, converted from and to UTF-8. A failed
// call (an HRESULT, or an exception the object raises) throws std::runtime_error with the
// object's own description.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/QvWide.h"

// One argument of a call; owns the BSTR it passes by value.
class QvDispatchArg {
public:
  static QvDispatchArg Long(int32_t aValue) {
    QvDispatchArg a;
    a.fValue.vt = VT_I4;
    a.fValue.lVal = aValue;
    return a;
  }
  static QvDispatchArg Bool(bool aValue) {
    QvDispatchArg a;
    a.fValue.vt = VT_BOOL;
    a.fValue.boolVal = aValue ? VARIANT_TRUE : VARIANT_FALSE;
    return a;
  }
  // The currency type: a 64-bit count of ten-thousandths.
  static QvDispatchArg Currency(int64_t aValue) {
    QvDispatchArg a;
    a.fValue.vt = VT_CY;
    a.fValue.cyVal.int64 = aValue;
    return a;
  }
  static QvDispatchArg String(const std::string& aUtf8) {
    QvDispatchArg a;
    const std::wstring wide = QvWiden(aUtf8);
    a.fValue.vt = VT_BSTR;
    a.fValue.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (!a.fValue.bstrVal) throw std::bad_alloc();
    return a;
  }
  static QvDispatchArg LongRef(LONG* aValue) {
    QvDispatchArg a;
    a.fValue.vt = VT_BYREF | VT_I4;
    a.fValue.plVal = aValue;
    return a;
  }
  static QvDispatchArg StringRef(BSTR* aValue) {
    QvDispatchArg a;
    a.fValue.vt = VT_BYREF | VT_BSTR;
    a.fValue.pbstrVal = aValue;
    return a;
  }

  QvDispatchArg() { VariantInit(&fValue); }
  ~QvDispatchArg() { VariantClear(&fValue); }
  QvDispatchArg(QvDispatchArg&& aOther) noexcept : fValue(aOther.fValue) { VariantInit(&aOther.fValue); }
  QvDispatchArg(const QvDispatchArg&) = delete;
  QvDispatchArg& operator=(const QvDispatchArg&) = delete;
  QvDispatchArg& operator=(QvDispatchArg&&) = delete;

  VARIANT fValue;
};

// A BSTR out-parameter, freed whatever the object left in it.
class QvDispatchOutString {
public:
  explicit QvDispatchOutString(const std::string& aInitial = std::string()) {
    const std::wstring wide = QvWiden(aInitial);
    fValue = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  }
  ~QvDispatchOutString() { SysFreeString(fValue); }
  QvDispatchOutString(const QvDispatchOutString&) = delete;
  QvDispatchOutString& operator=(const QvDispatchOutString&) = delete;
  BSTR* Address() { return &fValue; }
  std::string Text() const { return fValue ? QvNarrow(std::wstring_view(fValue, SysStringLen(fValue))) : std::string(); }

private:
  BSTR fValue = nullptr;
};

// What a call returned, converted on request; a value that does not convert gives the fallback.
class QvDispatchResult {
public:
  QvDispatchResult() { VariantInit(&fValue); }
  ~QvDispatchResult() { VariantClear(&fValue); }
  QvDispatchResult(QvDispatchResult&& aOther) noexcept : fValue(aOther.fValue) { VariantInit(&aOther.fValue); }
  QvDispatchResult(const QvDispatchResult&) = delete;
  QvDispatchResult& operator=(const QvDispatchResult&) = delete;
  QvDispatchResult& operator=(QvDispatchResult&&) = delete;

  int32_t AsLong(int32_t aFallback) const {
    VARIANT v;
    VariantInit(&v);
    if (FAILED(VariantChangeType(&v, const_cast<VARIANT*>(&fValue), 0, VT_I4))) return aFallback;
    return v.lVal;
  }
  bool AsBool() const {
    VARIANT v;
    VariantInit(&v);
    if (FAILED(VariantChangeType(&v, const_cast<VARIANT*>(&fValue), 0, VT_BOOL))) return false;
    return v.boolVal != VARIANT_FALSE;
  }
  std::string AsString() const {
    VARIANT v;
    VariantInit(&v);
    if (FAILED(VariantChangeType(&v, const_cast<VARIANT*>(&fValue), 0, VT_BSTR))) return {};
    std::string text = v.bstrVal ? QvNarrow(std::wstring_view(v.bstrVal, SysStringLen(v.bstrVal))) : std::string();
    VariantClear(&v);
    return text;
  }

  VARIANT fValue;
};

class QvDispatchObject {
public:
  // A new instance of the class registered under aProgId; nullptr when no such class is
  // registered or it cannot be created. COM is started on this thread when the host has not
  // started it (in either model), and stopped again with the object when it is released on the
  // same thread.
  static std::unique_ptr<QvDispatchObject> Create(const wchar_t* aProgId) {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const bool uninitialise = SUCCEEDED(init);
    if (FAILED(init) && init != RPC_E_CHANGED_MODE) return nullptr;
    CLSID clsid;
    IDispatch* object = nullptr;
    if (FAILED(CLSIDFromProgID(aProgId, &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, __uuidof(IDispatch),
                                reinterpret_cast<void**>(&object))) ||
        !object) {
      if (uninitialise) CoUninitialize();
      return nullptr;
    }
    std::unique_ptr<QvDispatchObject> wrapper(new (std::nothrow) QvDispatchObject(object, uninitialise));
    if (!wrapper) {
      object->Release();
      if (uninitialise) CoUninitialize();
    }
    return wrapper;
  }

  ~QvDispatchObject() {
    fObject->Release();
    // COM was started for this object on its thread; it can only be stopped there.
    if (fUninitialise && GetCurrentThreadId() == fThread) CoUninitialize();
  }
  QvDispatchObject(const QvDispatchObject&) = delete;
  QvDispatchObject& operator=(const QvDispatchObject&) = delete;

  QvDispatchResult Call(const wchar_t* aName, std::vector<QvDispatchArg> aArgs) {
    QvDispatchResult result;
    Invoke(aName, DISPATCH_METHOD, aArgs, &result);
    return result;
  }

  QvDispatchResult Get(const wchar_t* aName, std::vector<QvDispatchArg> aArgs = {}) {
    QvDispatchResult result;
    Invoke(aName, DISPATCH_PROPERTYGET, aArgs, &result);
    return result;
  }

  void Put(const wchar_t* aName, QvDispatchArg aValue) {
    std::vector<QvDispatchArg> args;
    args.push_back(std::move(aValue));
    Invoke(aName, DISPATCH_PROPERTYPUT, args, nullptr);
  }

  template <typename... T>
  static std::vector<QvDispatchArg> Args(T&&... aArgs) {
    std::vector<QvDispatchArg> args;
    args.reserve(sizeof...(aArgs));
    (args.push_back(std::forward<T>(aArgs)), ...);
    return args;
  }

private:
  QvDispatchObject(IDispatch* aObject, bool aUninitialise)
      : fObject(aObject), fUninitialise(aUninitialise), fThread(GetCurrentThreadId()) {}

  DISPID Id(const wchar_t* aName) {
    auto it = fIds.find(aName);
    if (it != fIds.end()) return it->second;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR name = const_cast<LPOLESTR>(aName);
    const HRESULT hr = fObject->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr))
      throw std::runtime_error("The object has no member " + QvNarrow(aName) + ": " +
                               QvSystemErrorText(static_cast<DWORD>(hr)));
    fIds.emplace(aName, id);
    return id;
  }

  // One call; arguments in their declared order (IDispatch takes them last first).
  void Invoke(const wchar_t* aName, WORD aFlags, std::vector<QvDispatchArg>& aArgs, QvDispatchResult* aResult) {
    const DISPID id = Id(aName);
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
    const HRESULT hr = fObject->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, aFlags, &params,
                                       aResult ? &aResult->fValue : nullptr, &exception, &badArgument);
    if (SUCCEEDED(hr)) return;
    std::string reason = QvSystemErrorText(static_cast<DWORD>(hr));
    if (hr == DISP_E_EXCEPTION) {
      if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
      if (exception.bstrDescription && SysStringLen(exception.bstrDescription) > 0)
        reason = QvNarrow(std::wstring_view(exception.bstrDescription, SysStringLen(exception.bstrDescription)));
      else if (exception.scode != 0)
        reason = QvSystemErrorText(static_cast<DWORD>(exception.scode));
      SysFreeString(exception.bstrSource);
      SysFreeString(exception.bstrDescription);
      SysFreeString(exception.bstrHelpFile);
    }
    throw std::runtime_error(QvNarrow(aName) + " failed: " + reason);
  }

  IDispatch* fObject;
  bool fUninitialise;
  DWORD fThread;
  std::map<std::wstring, DISPID> fIds;
};
