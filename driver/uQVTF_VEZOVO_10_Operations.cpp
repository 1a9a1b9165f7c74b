// kTaxFree_VEZOVO: the operation frame, eligibility, and the operations this build does not carry.
#include <optional>

#include "base/QvError.h"
#include "base/QvUtf.h"
#include "driver/uQVTF_VEZOVO_10.h"
#include "io/uQVIOHandler.h"

bool kTaxFree_VEZOVO::BeginOperation() {
  fIOHandler->ResetCustomError();
  if (!fConnected.load(std::memory_order_acquire) && !ConnectService()) return false;
  return EnsureStoreConfig();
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

bool kTaxFree_VEZOVO::NotAvailable(const char* aOperation) {
  fIOHandler->ResetCustomError();
  const std::string message = std::string(aOperation) + " is not available in this build";
  fIOHandler->SetCustomError(-1, message);
  fIOHandler->WriteLog(let_error, aOperation, message);
  return false;
}

bool kTaxFree_VEZOVO::Print(kReceipt&, _int_PRINT_result&) { return NotAvailable("PRINT"); }
