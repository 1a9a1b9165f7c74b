/*
 * Gives the loader an environment options object that counts its own references: the creator holds
 * the first one, each successful QueryInterface adds one, and the Release that brings the count to
 * zero deletes the object. Each string option is kept as a wide string that its put copies in (a
 * null pointer stores an empty string) and its get hands out as a fresh CoTaskMemAlloc copy. The
 * single sign-on flag is kept as the BOOL it was given.
 */
#include "tools/shopperform-win32/QvEnvironmentOptions.h"

#include <cstring>
#include <utility>

namespace {

// The getters hand out a copy the caller frees with CoTaskMemFree.
HRESULT CopyOut(const std::wstring& aValue, LPWSTR* aOut) {
  if (!aOut) return E_POINTER;
  // The size counts the terminating null, so the copy below carries it too: an eight-character
  // version string takes (8 + 1) * 2 = 18 bytes with Windows' two-byte wchar_t.
  const size_t bytes = (aValue.size() + 1) * sizeof(wchar_t);
  *aOut = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  // On a failed allocation *aOut stays null and nothing is copied.
  if (!*aOut) return E_OUTOFMEMORY;
  std::memcpy(*aOut, aValue.c_str(), bytes);
  return S_OK;
}

std::wstring CopyIn(LPCWSTR aValue) { return aValue ? std::wstring(aValue) : std::wstring(); }

}  // namespace

QvEnvironmentOptions::QvEnvironmentOptions(std::wstring aTargetVersion, bool aAllowSingleSignOn)
    : fTargetCompatibleBrowserVersion(std::move(aTargetVersion)), fAllowSingleSignOn(aAllowSingleSignOn ? TRUE : FALSE) {}

HRESULT STDMETHODCALLTYPE QvEnvironmentOptions::QueryInterface(REFIID aIID, void** aObject) {
  if (!aObject) return E_POINTER;
  // Later option interfaces (…Options2 and on) are not offered: the loader then keeps their defaults.
  if (IsEqualIID(aIID, IID_IUnknown) || IsEqualIID(aIID, ICoreWebView2EnvironmentOptions::kIID)) {
    *aObject = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    AddRef();
    return S_OK;
  }
  *aObject = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE QvEnvironmentOptions::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&fRefs)); }

ULONG STDMETHODCALLTYPE QvEnvironmentOptions::Release() {
  const LONG left = InterlockedDecrement(&fRefs);
  // The count is returned from the local, because after the delete the object's fields must not be
  // read.
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE QvEnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* aValue) {
  return CopyOut(fAdditionalBrowserArguments, aValue);
}
HRESULT STDMETHODCALLTYPE QvEnvironmentOptions::put_AdditionalBrowserArguments(LPCWSTR aValue) {
  fAdditionalBrowserArguments = CopyIn(aValue);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE QvEnvironmentOptions::get_Language(LPWSTR* aValue) { return CopyOut(fLanguage, aValue); }
HRESULT STDMETHODCALLTYPE QvEnvironmentOptions::put_Language(LPCWSTR aValue) {
  fLanguage = CopyIn(aValue);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE QvEnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* aValue) {
  return CopyOut(fTargetCompatibleBrowserVersion, aValue);
}
HRESULT STDMETHODCALLTYPE QvEnvironmentOptions::put_TargetCompatibleBrowserVersion(LPCWSTR aValue) {
  fTargetCompatibleBrowserVersion = CopyIn(aValue);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE QvEnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* aAllow) {
  if (!aAllow) return E_POINTER;
  *aAllow = fAllowSingleSignOn;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE QvEnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL aAllow) {
  fAllowSingleSignOn = aAllow;
  return S_OK;
}
