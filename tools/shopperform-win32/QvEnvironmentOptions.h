/*
 * Declares that options object: it implements the one options interface, keeps each value it is
 * given, and can only be destroyed through its own Release.
 */
#pragma once
// The browser environment's options, handed to the loader: the lowest runtime version the form
// accepts and single sign-on with the system's primary account turned off.
#include <string>

#include "tools/shopperform-win32/QvWebView2.h"

class QvEnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
public:
  QvEnvironmentOptions(std::wstring aTargetVersion, bool aAllowSingleSignOn);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID aIID, void** aObject) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* aValue) override;
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR aValue) override;
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* aValue) override;
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR aValue) override;
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* aValue) override;
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR aValue) override;
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* aAllow) override;
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL aAllow) override;

private:
  // A private destructor leaves Release as the only way to destroy it, so the object must be made
  // with new.
  ~QvEnvironmentOptions() = default;
  // Starts at one, the creator's reference, which the creator hands to a QvComPtr or releases.
  LONG fRefs = 1;
  std::wstring fAdditionalBrowserArguments;
  std::wstring fLanguage;
  std::wstring fTargetCompatibleBrowserVersion;
  // The constructor always overwrites this default with its own argument.
  BOOL fAllowSingleSignOn = FALSE;
};
