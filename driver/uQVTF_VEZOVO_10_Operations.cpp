// kTaxFree_VEZOVO: the operation frame (connection, the day's configuration, logging that never
// fails an operation) and eligibility. Issuing is in uQVTF_VEZOVO_10_Print.cpp, the other
// operations in uQVTF_VEZOVO_10_Maintenance.cpp.
#include <optional>

#include "core/QvError.h"
#include "core/QvUtf.h"
#include "driver/uQVTF_VEZOVO_10.h"
#include "io/uQVIOHandler.h"

bool kTaxFree_VEZOVO::BeginOperation() {
  fIOHandler->ResetCustomError();
  if (!fEngine->Connected() && !ConnectService()) return false;
  // The configuration step may have ended with the connection gone (a refusal the service closed
  // after, while the day's configuration was at hand): the operation goes on over a new one.
  if (EnsureStoreConfig()) return fEngine->Connected() || ConnectService();
  // The error is recorded; close what is left of the connection (and stop its watchdog).
  DisconnectService();
  return false;
}

bool kTaxFree_VEZOVO::ConnectService() { return fEngine->Connect(); }

bool kTaxFree_VEZOVO::DisconnectService() { return fEngine->Disconnect(); }

kVezovoVoucherSettings kTaxFree_VEZOVO::VoucherSettings() const {
  return kVezovoVoucherSettings{fLogId, fLayoutExists, fLayout, fPrinterSettings};
}

bool kTaxFree_VEZOVO::Eligibility(kEligibility& aEligibility, _int_ELIGIBILITY_result& r) {
  if (!BeginOperation()) return false;

  std::string code = aEligibility.fCountryISOAlphaCode;
  if (Utf16Length(TrimText(code)) == 3) code = GetCountryCode2(code);

  std::optional<kTaxFree_VEZOVO_Country> country;
  Currency threshold;
  {
    std::lock_guard<std::mutex> lock(fConfigLock);
    auto it = fCountries.find(code);
    if (it != fCountries.end()) country = it->second;
    threshold = fThresholdAmount;
  }
  if (!country) {
    fIOHandler->SetCustomError(-4, "Country " + code + " not found in list");
    r.ResponseStatus = false;
  } else {
    const Currency gross = aEligibility.fGrossAmount;
    r.GrossAmountEligibility = gross >= threshold;
    r.CountryEligibility = country->Eligible;
    if (r.GrossAmountEligibility) {
      r.AmountBelowMinimum = Currency();
    } else {
      r.AmountBelowMinimum = Currency::Subtract(threshold, gross);
    }
    r.MinAmount = threshold;
    r.MaxAmount = Currency();
    r.CreditCardEligibility = true;
    r.ResponseStatus = r.GrossAmountEligibility && r.CountryEligibility;
  }
  DisconnectService();
  return true;
}
