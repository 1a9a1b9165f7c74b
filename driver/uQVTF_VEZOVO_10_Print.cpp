// kTaxFree_VEZOVO: issuing a tax-free form. Print starts the shopper form's helper (hidden, waiting
// for the page address) and sends SetTaxFree; the reply hands the helper the page address on the
// event thread and waits for the form; TaxFreeRefund is answered with CommitTaxFree (kept for one
// retry); the CommitTaxFree reply brings the voucher number, the shopper's data and the voucher,
// which is output before the exchange ends.
#include <cmath>
#include <cstdio>

#include "core/QvError.h"
#include "base/uQV_Base.h"
#include "driver/QvShopperFormPool.h"
#include "driver/QvWireJson.h"
#include "driver/uQVTF_VEZOVO_10.h"
#include "driver/uQVTF_VEZOVO_10_Form.h"
#include "io/uQVIOHandler.h"
#include "receipt/uQvReceipt.h"

namespace {

const char* const kUserAborted = "User aborted Tax Free processing";

// The four custom attributes that name the source sale of a product line or a payment.
struct GroupKey {
  std::string Store, Till, Number;
  TDateTime DateTime = 0;
};

GroupKey ReadKey(const kCustomAttributeHolder& aLine) {
  GroupKey key{aLine.GetCustomAttribute("TXFStoreCode"), aLine.GetCustomAttribute("TXFTillCode"),
               aLine.GetCustomAttribute("TXFReceiptNumber"), 0};
  key.DateTime = ISOToDateTime(aLine.GetCustomAttribute("TXFReceiptDateTime"));
  return key;
}

// Compared in the order store, till, number, date-time, stopping at the first difference: a
// line's date-time is only parsed when the three texts match (a payment without attributes is
// never parsed).
bool SameKey(const kCustomAttributeHolder& aLine, const GroupKey& aKey) {
  if (aLine.GetCustomAttribute("TXFStoreCode") != aKey.Store) return false;
  if (aLine.GetCustomAttribute("TXFTillCode") != aKey.Till) return false;
  if (aLine.GetCustomAttribute("TXFReceiptNumber") != aKey.Number) return false;
  return ISOToDateTime(aLine.GetCustomAttribute("TXFReceiptDateTime")) == aKey.DateTime;
}

bool SameKey(const GroupKey& a, const GroupKey& b) {
  return a.Store == b.Store && a.Till == b.Till && a.Number == b.Number && a.DateTime == b.DateTime;
}

std::string Two(int aValue) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", aValue % 100);
  return text;
}

std::string Four(int aValue) {
  char text[8];
  std::snprintf(text, sizeof text, "%04d", aValue);
  return text;
}

std::string TimeText(TDateTime aValue) {  // hh:nn:ss
  const QvDateParts p = DecodeDateTime(aValue);
  return Two(p.Hour) + ":" + Two(p.Minute) + ":" + Two(p.Second);
}

std::string CompactDateTime(TDateTime aValue) {  // yyyymmddhhnnss
  const QvDateParts p = DecodeDateTime(aValue);
  return Four(p.Year) + Two(p.Month) + Two(p.Day) + Two(p.Hour) + Two(p.Minute) + Two(p.Second);
}

std::string SaleNumber(const GroupKey& aKey) {
  // yyddmm: the day before the month.
  const QvDateParts p = DecodeDateTime(aKey.DateTime);
  return aKey.Store + "-" + aKey.Till + "-" + Two(p.Year) + Two(p.Day) + Two(p.Month) + "-" + Two(p.Hour) +
         Two(p.Minute) + Two(p.Second) + "-" + aKey.Number;
}

const char* PaymentMethod(qvReceiptPaymentType aType) {
  switch (aType) {
    case rpt_Cash:
      return "1";
    case rpt_Cheque:
      return "2";
    case rpt_CreditCard:
      return "4";
    case rpt_DebitCard:
      return "5";
    default:
      return "13";
  }
}

std::string OperatorId(const kReceipt& aReceipt) {
  return !aReceipt.fOperatorCode.empty() ? aReceipt.fOperatorCode
                                         : "NOS-" + aReceipt.fStoreCode + "-" + aReceipt.fTillCode;
}

// One entry of receipts: the key's header, its totalItems and payments over the whole receipt,
// and an empty lineItems array for the lines that follow.
nlohmann::ordered_json ReceiptEntry(const kReceipt& aReceipt, const GroupKey& aKey) {
  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
  entry["date"] = DateToISO(aKey.DateTime);
  entry["time"] = TimeText(aKey.DateTime);
  entry["saleNumber"] = SaleNumber(aKey);
  entry["receiptNumber"] = aKey.Number;
  entry["uniqueId"] = kTaxFree_VEZOVO::BuildUniqueId(aKey.Store, aKey.Till, aKey.Number, aKey.DateTime);
  Currency totalItems;
  for (const auto& line : aReceipt.fLines) {
    const auto* sale = dynamic_cast<const kReceiptLineProductSale*>(line.get());
    if (sale != nullptr && SameKey(*sale, aKey)) totalItems += sale->fQuantity;
  }
  entry["totalItems"] = CurrToDotStr(totalItems);
  entry["hash"] = nullptr;
  entry["lineItems"] = nlohmann::ordered_json::array();
  nlohmann::ordered_json payments = nlohmann::ordered_json::array();
  for (const auto& payment : aReceipt.fPayments) {
    if (!SameKey(static_cast<const kCustomAttributeHolder&>(*payment), aKey)) continue;
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["amount"] = kTaxFree_VEZOVO::FormatAmount(payment->fAmount);
    item["paymentMethod"] = PaymentMethod(payment->fPaymentType);
    payments.push_back(std::move(item));
  }
  entry["paymentMethods"] = std::move(payments);
  return entry;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Texts of the request.

std::string kTaxFree_VEZOVO::FormatAmount(Currency aValue) {
  std::string text = aValue.ToString();
  const size_t point = text.find('.');
  if (point == std::string::npos) return text + ".00";
  if (text.size() - point - 1 == 1) return text + "0";
  return text;
}

std::string kTaxFree_VEZOVO::BuildUniqueId(const std::string& aStore, const std::string& aTill,
                                           const std::string& aNumber, TDateTime aDateTime) {
  return aStore + aTill + CompactDateTime(aDateTime) + aNumber;
}

std::string kTaxFree_VEZOVO::BuildReceiptRef(const kReceipt& aReceipt) {
  return BuildUniqueId(aReceipt.fStoreCode, aReceipt.fTillCode, aReceipt.fReceiptNumber, aReceipt.fReceiptDateTime);
}

std::string kTaxFree_VEZOVO::ComputeReceiptHash(const kReceipt& aReceipt) const {
  // The one-time hash joins the same four store values first; only the tail differs.
  const std::string dateTime = DateToISO(aReceipt.fReceiptDateTime) + TimeText(aReceipt.fReceiptDateTime);
  return ComputeOtpHash(dateTime + BuildReceiptRef(aReceipt) + aReceipt.fCustomerIdNumber);
}

bool kTaxFree_VEZOVO::InIssuingPeriod(TDateTime aReceiptDateTime) const {
  const TDateTime start = IssuingStartDate();
  const TDateTime end = IssuingEndDate();
  if (aReceiptDateTime < start) return false;
  // An end at midnight names its day: the whole of it is inside the period.
  if (end == std::floor(end)) return aReceiptDateTime < end + 1;
  return aReceiptDateTime <= end;
}

std::string kTaxFree_VEZOVO::BuildSetTaxFree(const kReceipt& aReceipt) const {
  nlohmann::ordered_json message = nlohmann::ordered_json::object();
  message["Type"] = "SetTaxFree";
  nlohmann::ordered_json& datas = message["Datas"] = nlohmann::ordered_json::object();
  datas["store"] = StoreBlock(aReceipt.fTillCode, OperatorId(aReceipt));

  nlohmann::ordered_json& transaction = datas["transaction"] = nlohmann::ordered_json::object();
  transaction["securityHash"] = ComputeReceiptHash(aReceipt);
  transaction["redirecttoUrl"] = kRedirectURL;
  transaction["paymentCompleted"] = true;
  transaction["binCode"] = nullptr;
  transaction["expiryDate"] = nullptr;
  transaction["cardSchemeId"] = nullptr;
  transaction["silentTransaction"] = false;

  // One entry per run of product lines with the same source sale: only a change of key opens one.
  nlohmann::ordered_json receipts = nlohmann::ordered_json::array();
  GroupKey current;
  int counter = 0;
  for (const auto& line : aReceipt.fLines) {
    const auto* sale = dynamic_cast<const kReceiptLineProductSale*>(line.get());
    if (sale == nullptr) continue;
    const GroupKey key = ReadKey(*sale);
    if (receipts.empty() || !SameKey(key, current)) {
      receipts.push_back(ReceiptEntry(aReceipt, key));
      counter = 0;
      current = key;
    }
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["id"] = std::to_string(++counter);
    item["description"] = sale->GetDescription();
    item["vatRate"] = FormatAmount(aReceipt.GetTaxRate(sale->fTaxCode));
    item["amount"] = FormatAmount(sale->fAmount);
    item["quantity"] = CurrToDotStr(sale->fQuantity);
    item["eligible"] = true;
    item["unitOfMeasure"] = nullptr;
    item["categoryCode"] = fCustomsClassification;
    item["serialNumber"] = nullptr;
    item["articleCode"] = sale->fCode;
    receipts.back()["lineItems"].push_back(std::move(item));
  }
  datas["receipts"] = std::move(receipts);

  nlohmann::ordered_json& shopper = datas["shopper"] = nlohmann::ordered_json::object();
  shopper["firstName"] = aReceipt.fCustomerName;
  shopper["lastName"] = aReceipt.fCustomerSurname;
  shopper["address"] = aReceipt.fCustomerAddress;
  shopper["city"] = aReceipt.fCustomerCity;
  shopper["province"] = aReceipt.fCustomerProvince;
  shopper["postCode"] = aReceipt.fCustomerZipCode;
  shopper["country"] = CountryToNumber(aReceipt.fCustomerCountry);
  switch (aReceipt.fCustomerIdType) {
    case cid_Passport:
      shopper["documentType"] = "PA";
      break;
    case cid_NationalId:
      shopper["documentType"] = "IC";
      break;
    default:
      shopper["documentType"] = nullptr;
      break;
  }
  shopper["documentNumber"] = aReceipt.fCustomerIdNumber;
  shopper["documentexpiryDate"] = nullptr;
  const std::string idCountry = CountryToNumber(aReceipt.fCustomerIdCountry);
  shopper["documentIssuingCountry"] = idCountry;
  shopper["nationality"] = idCountry;
  if (aReceipt.fCustomerDateOfBirth > 0)
    shopper["dateOfBirth"] = DateToISO(aReceipt.fCustomerDateOfBirth);
  else
    shopper["dateOfBirth"] = nullptr;
  shopper["fiscalCode"] = nullptr;
  shopper["email"] = aReceipt.fCustomerEmail;
  shopper["mobileNo"] = aReceipt.fCustomerMobileNumber;

  message["VezovoSocketID"] = nullptr;
  return WireJson(message);
}

std::string kTaxFree_VEZOVO::BuildCommitTaxFree(const std::string& aFiscalNumber, const std::string& aSocketID) {
  nlohmann::ordered_json message = nlohmann::ordered_json::object();
  message["Type"] = "CommitTaxFree";
  nlohmann::ordered_json& transaction = message["Datas"]["transaction"] = nlohmann::ordered_json::object();
  transaction["fiscalNumber"] = aFiscalNumber;
  transaction["redirectToUrl"] = nullptr;
  transaction["shopperId"] = nullptr;
  nlohmann::ordered_json& card = transaction["cardToken"] = nlohmann::ordered_json::object();
  card["token"] = "";
  card["provider"] = "";
  card["locationId"] = "";
  card["expiryDate"] = "";
  message["VezovoSocketID"] = aSocketID;
  return WireJson(message);
}

// ---------------------------------------------------------------------------------------------
// The operation (host thread).

bool kTaxFree_VEZOVO::Print(kReceipt& aReceipt, _int_PRINT_result& r) {
  // Every PRINT starts from an empty result: an exchange that ends without a CommitTaxFree reply
  // must not hand back the previous voucher's number and shopper.
  fPrintResult = _int_PRINT_result();
  if (!BeginOperation()) return false;

  if (!InIssuingPeriod(aReceipt.fReceiptDateTime)) {
    fIOHandler->SetCustomError(-6, "Receipt Date not valid");
    fIOHandler->WriteLog(let_error, "Print Error", "Receipt Date not valid");
    return true;  // nothing sent; the connection stays open
  }

  // Built before the exchange starts: a group date-time that does not parse leaves here.
  const std::string request = BuildSetTaxFree(aReceipt);
  // The browser's start-up (process, engine, window) is done before the reply: by the process's
  // warm helper, started after the previous form, or else by one started now, while SetTaxFree
  // is on its way and the service prepares the page. The reply only hands it the address.
  std::unique_ptr<TTaxFreeForm> form = fFormPoolUser.Pool().Take(kRedirectURL);
  // Without its helper no form can be shown: nothing goes to the service, and the cashier learns
  // what is missing where (not that the shopper gave up).
  if (const std::string missing = form->HelperMissing(); !form->Prestarted() && !missing.empty()) {
    fIOHandler->SetCustomError(-1, missing);
    fIOHandler->WriteLog(let_error, "Shopper Form", missing);
    DisconnectService();
    return true;
  }
  // The handlers never read the receipt: the commit's fiscal number is copied for them. Both
  // reach the event thread through the engine's lock as the exchange begins.
  fCommitFiscalNumber = aReceipt.fExternalReference;
  fShopperForm = std::move(form);
  try {
    // With the one retry of a CommitTaxFree whose reply did not come (see the engine).
    fEngine->Exchange("SetTaxFree", request, 0);
  } catch (...) {
    EndShopperFormNotTaken();
    throw;
  }
  EndShopperFormNotTaken();
  // The next shopper's form starts up now, hidden, off anyone's clock.
  fFormPoolUser.Pool().Refill(kRedirectURL);

  r = fPrintResult;

  DisconnectService();
  return true;
}

void kTaxFree_VEZOVO::EndShopperFormNotTaken() noexcept {
  std::unique_ptr<TTaxFreeForm> form = std::move(fShopperForm);
  if (!form) return;  // the SetTaxFree reply took it
  // The exchange ended another way (an Error or Close reply, a time-out, a lost connection, the
  // device closing): the helper has shown nothing and goes now.
  try {
    form->Abandon();
    if (!form->HelperLog().empty()) fIOHandler->WriteLog(let_info, "Shopper Form Helper", form->HelperLog());
  } catch (...) {
    // form's destruction still kills and reaps the helper
  }
  fIOHandler->WriteLog(let_info, "Shopper Form", "not shown: the exchange ended without a page address");
}

// ---------------------------------------------------------------------------------------------
// Reply handlers (event thread).

void kTaxFree_VEZOVO::HandleSetTaxFree(const nlohmann::ordered_json& aDatas) {
  // The hand-over has moved the exchange to ShopperForm and the pre-started form into our hands.
  std::unique_ptr<TTaxFreeForm> form = std::move(fFormInHand);
  const std::string url = tQV_JSONUtils::GetString(nlohmann::json(aDatas), "url");
  if (url.empty()) {
    const std::string message = "The SetTaxFree reply carries no url: the shopper form cannot be shown";
    if (fEngine->End(QvVezovoExchange::Outcome::HandlerFailed, -1, message)) fIOHandler->WriteLog(let_error, "SetTaxFree", message);
    return;
  }
  if (!form) form = std::make_unique<TTaxFreeForm>(kRedirectURL);  // none pre-started: ShowModal starts it

  // The browser lives in the helper process (its own apartment and message loop); this thread
  // waits for it, so messages that arrive meanwhile are handled after it ends. It is cancelled as
  // soon as the exchange ends otherwise (the operation's bound, the device closing).
  form->SetCancelled([this] { return fEngine->CurrentState() != QvVezovoExchange::State::ShopperForm; });
  fIOHandler->WriteLog(let_info, "Shopper Form", url);
  const TModalResult result = form->ShowModal(url);
  if (!form->HelperLog().empty()) fIOHandler->WriteLog(let_info, "Shopper Form Helper", form->HelperLog());
  if (result == TModalResult::mrOK) {
    fIOHandler->WriteLog(let_info, "Shopper Form", "completed");
    return;  // the exchange goes on with TaxFreeRefund
  }
  // A helper that is missing, cannot start or crashes is not the shopper's abort: a failure that
  // says what and where.
  if (result == TModalResult::mrFailed) {
    if (fEngine->End(QvVezovoExchange::Outcome::HandlerFailed, -1, form->Reason()))
      fIOHandler->WriteLog(let_error, "Shopper Form", form->Reason());
    return;
  }
  // No display is not the shopper's doing either: the error says why.
  const std::string message = result == TModalResult::mrNoDisplay ? form->Reason() : kUserAborted;
  if (fEngine->End(QvVezovoExchange::Outcome::Closed, -3, message)) {
    fIOHandler->WriteLog(let_error, kUserAborted, message);
    if (!form->Reason().empty()) fIOHandler->WriteLog(let_error, "Shopper Form", form->Reason());
  }
}

void kTaxFree_VEZOVO::StoreCommitResult(const nlohmann::json& aDatas) {
  using J = tQV_JSONUtils;
  _int_PRINT_result& p = fPrintResult;
  p.VoucherNumber = J::GetString(aDatas, "voucherNumber");
  p.VoucherRenderType = J::GetString(aDatas, "file.format");
  p.CustomerName = J::GetString(aDatas, "shopper.firstName");
  p.CustomerSurname = J::GetString(aDatas, "shopper.lastName");
  p.CustomerAddress = J::GetString(aDatas, "shopper.address");
  p.CustomerCity = J::GetString(aDatas, "shopper.city");
  p.CustomerZipCode = J::GetString(aDatas, "shopper.postCode");
  p.CustomerCountry = GetCountryCode3(J::GetString(aDatas, "shopper.country"));
  p.CustomerIdType = J::GetString(aDatas, "shopper.documentType");
  p.CustomerIdNumber = J::GetString(aDatas, "shopper.documentNumber");
  p.CustomerIdCountry = GetCountryCode3(J::GetString(aDatas, "shopper.documentIssuingCountry"));
  // The voucher is issued whatever its date of birth: one that does not parse stays empty.
  const std::string birth = J::GetString(aDatas, "shopper.dateOfBirth");
  try {
    p.CustomerDateOfBirth = ISOToDate(birth);
  } catch (const std::exception& e) {
    p.CustomerDateOfBirth = 0;
    fIOHandler->WriteLog(birth.empty() ? let_info : let_error, "CommitTaxFree",
                         std::string(e.what()) + "; the date of birth is left empty");
  }
  p.CustomerEMail = J::GetString(aDatas, "shopper.email");
  p.CustomerMobileNumber = J::GetString(aDatas, "shopper.mobilePrefix") + J::GetString(aDatas, "shopper.mobileNo");
}

void kTaxFree_VEZOVO::HandleCommitTaxFree(const nlohmann::ordered_json& aDatas) {
  // The engine has claimed the exchange: whatever happens, it ends now, and the voucher number
  // stays in the result so that the host can reprint a voucher whose output failed. An output
  // failure is this operation's error, not a handler's.
  std::string voucherNumber;
  try {
    const nlohmann::json datas(aDatas);
    StoreCommitResult(datas);
    voucherNumber = fPrintResult.VoucherNumber;
    const std::string format = fPrintResult.VoucherRenderType;
    if (format == "PDF" || format == "TXT") {
      kVezovoVoucherOutput(*fIOHandler, VoucherSettings())
          .OutputVoucher(format, voucherNumber, tQV_JSONUtils::GetString(datas, "file.buffer"));
    } else {
      // Issued all the same: a failed PRINT would invite a second form for the sale, and the host
      // can reprint. But it must not vanish without a trace.
      fIOHandler->WriteLog(let_error, "Voucher Output Error",
                 "Voucher " + voucherNumber + " has the format \"" + format + "\", which is not output");
    }
  } catch (const std::exception& e) {
    const std::string message = "Voucher " + voucherNumber + " was issued but not output: " + e.what();
    fIOHandler->SetCustomError(-1, message);
    fIOHandler->WriteLog(let_error, "Voucher Output Error", message);
  }
}
