#pragma once
// One COM object per completion or event handler of the browser runtime: IUnknown with a real
// reference count (the runtime keeps handlers as long as it likes) and Invoke forwarded to a
// function. Made with new; the creator owns the first reference (hand it to a QvComPtr).
#include <windows.h>

#include <functional>
#include <utility>

template <class I, class... Args>
class QvComHandler final : public I {
public:
  explicit QvComHandler(std::function<HRESULT(Args...)> aInvoke) : fInvoke(std::move(aInvoke)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID aIID, void** aObject) override {
    if (!aObject) return E_POINTER;
    if (IsEqualIID(aIID, IID_IUnknown) || IsEqualIID(aIID, I::kIID)) {
      *aObject = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *aObject = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&fRefs)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&fRefs);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // Nothing may unwind into the runtime's frames.
  HRESULT STDMETHODCALLTYPE Invoke(Args... aArgs) override {
    try {
      return fInvoke ? fInvoke(aArgs...) : S_OK;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

private:
  ~QvComHandler() = default;
  std::function<HRESULT(Args...)> fInvoke;
  LONG fRefs = 1;
};

// Releases a COM pointer it holds; moves, never copies.
template <class T>
class QvComPtr {
public:
  QvComPtr() = default;
  explicit QvComPtr(T* aAdopted) : fPtr(aAdopted) {}
  ~QvComPtr() { Reset(); }
  QvComPtr(const QvComPtr&) = delete;
  QvComPtr& operator=(const QvComPtr&) = delete;
  QvComPtr(QvComPtr&& aOther) noexcept : fPtr(std::exchange(aOther.fPtr, nullptr)) {}
  QvComPtr& operator=(QvComPtr&& aOther) noexcept {
    if (this != &aOther) {
      Reset();
      fPtr = std::exchange(aOther.fPtr, nullptr);
    }
    return *this;
  }
  // Takes a new reference to a pointer the caller keeps.
  static QvComPtr Share(T* aPtr) {
    if (aPtr) aPtr->AddRef();
    return QvComPtr(aPtr);
  }
  void Reset() {
    if (fPtr) std::exchange(fPtr, nullptr)->Release();
  }
  T* Get() const { return fPtr; }
  T* operator->() const { return fPtr; }
  explicit operator bool() const { return fPtr != nullptr; }
  T** Out() {
    Reset();
    return &fPtr;
  }

private:
  T* fPtr = nullptr;
};
