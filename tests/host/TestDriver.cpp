// A small driver registered only in the test library QVTF_TESTDRIVER. It fills every shown field
// of each record with known values, and its behaviour is set by the parameters of the request
// that creates the device:
//   TestError  "code|message": each operation records that error in the I/O handler;
//   TestThrow  text: each operation raises it;
//   TestFailCreate text: the constructor raises it (nothing may be registered then).
#include <charconv>

#include "core/QvError.h"
#include "host/uQVTaxFreeWrapper.h"
#include "io/uQVIOHandler.h"
#include "receipt/uQvReceipt.h"

namespace {
class kTaxFree_TEST : public kTaxFreeDevice {
public:
  explicit kTaxFree_TEST(const kTaxFreeHandler& aHandler) : kTaxFreeDevice(aHandler) {
    if (aHandler.ParameterExists("TestFailCreate")) throw EQvError(aHandler.GetParameter("TestFailCreate"));
    const std::string error = aHandler.GetParameter("TestError");
    if (!error.empty()) {
      const size_t bar = error.find('|');
      const std::string code = error.substr(0, bar);
      std::from_chars(code.data(), code.data() + code.size(), fErrorCode);
      fErrorText = bar == std::string::npos ? std::string() : error.substr(bar + 1);
      fHasError = true;
    }
    fThrow = aHandler.GetParameter("TestThrow");
  }

  bool Print(kReceipt& aReceipt, _int_PRINT_result& r) override {
    Begin("Print");
    r.IntPosID = "not shown";
    r.TransactionID = "T-" + std::to_string(fHandle);
    r.VoucherNumber = aReceipt.fReceiptNumber;
    r.CustomerName = "Anna & Co";
    r.CustomerSurname = "Rossi";
    r.CustomerCountry = GetCountryCode3("IT");
    r.CustomerEMail = "anna@example.org";
    r.CustomerIdType = "Passport";
    r.ReceiptNumber = aReceipt.fReceiptNumber;
    r.XmlVoucher = "<not-shown/>";
    return End(r);
  }
  bool Reprint(kReceipt& aReceipt, _int_REPRINT_result& r) override {
    Begin("Reprint");
    r.TransactionID = "T-" + std::to_string(fHandle);
    r.VoucherNumber = aReceipt.fReceiptNumber;
    return End(r);
  }
  bool Void(kReceipt& aReceipt, _int_VOID_result& r) override {
    Begin("Void");
    r.TransactionID = "V-" + std::to_string(fHandle);
    r.VoucherNumber = aReceipt.fReceiptNumber;
    return End(r);
  }
  bool CheckStatus(kReceipt& aReceipt, _int_CHECKSTATUS_result& r) override {
    Begin("CheckStatus");
    r.VoucherNumber = aReceipt.fReceiptNumber;
    r.Voided = true;
    r.VoidedDate = *TryEncodeDateTime(2024, 3, 7, 14, 5, 9, 0);
    r.Refunded = true;
    return End(r);
  }
  bool Eligibility(kEligibility& aEligibility, _int_ELIGIBILITY_result& r) override {
    Begin("Eligibility");
    const Currency minimum = Currency::Parse("154.50");
    const Currency maximum = Currency::FromUnits(100);
    r.ResponseStatus = true;
    r.CountryEligibility = !GetCountryNumber(aEligibility.fCountryISOAlphaCode).empty();
    r.GrossAmountEligibility = aEligibility.fGrossAmount >= minimum;
    r.MinAmount = minimum;
    r.MaxAmount = maximum;
    r.AmountBelowMinimum = aEligibility.fGrossAmount < minimum ? minimum - aEligibility.fGrossAmount : Currency();
    r.AmountOverMaximum = aEligibility.fGrossAmount;
    r.CreditCardEligibility = aEligibility.fCreditCard == "yes";
    return End(r);
  }
  bool GetSupport(kReceipt&, _int_GETSUPPORT_result& r) override {
    Begin("GetSupport");
    r.Url = "https://support.example.org/?a=1&b=2";
    return End(r);
  }

private:
  void Begin(const char* aOperation) {
    fIOHandler->ResetCustomError();
    fIOHandler->Debug(let_info, std::string("test driver ") + aOperation);
    if (!fThrow.empty()) throw EQvError(fThrow);
  }
  template <class TResult>
  bool End(TResult& r) {
    // The device base replaces these with the I/O handler's state.
    r.Error = true;
    r.ErrorText = "overwritten by the device base";
    if (fHasError) fIOHandler->SetCustomError(fErrorCode, fErrorText);
    return !fHasError;
  }

  bool fHasError = false;
  int32_t fErrorCode = 0;
  std::string fErrorText;
  std::string fThrow;
};

const kTaxFreeDriverRegistrar gRegistrar("QVTF_TEST_10", TaxFreeClassOf<kTaxFree_TEST>("kTaxFree_TEST"));
}  // namespace
