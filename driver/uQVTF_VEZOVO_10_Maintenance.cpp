// kTaxFree_VEZOVO: reprint, void, status and support. Each sends one request and waits for its one
// reply; the reply handlers run on the client's event thread.
#include "core/QvError.h"
#include "base/uQV_Base.h"
#include "driver/QvWireJson.h"
#include "driver/uQVTF_VEZOVO_10.h"
#include "io/uQVIOHandler.h"
#include "receipt/uQvReceipt.h"

namespace {

using ojson = nlohmann::ordered_json;

ojson Envelope(const char* aType, ojson aDatas) {
  ojson message = ojson::object();
  message["Type"] = aType;
  message["Datas"] = std::move(aDatas);
  return message;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Requests.

std::string kTaxFree_VEZOVO::MaintenanceOperatorId(const kReceipt& aReceipt) {
  if (!aReceipt.fOperatorCode.empty()) return aReceipt.fOperatorCode;
  return "NOS-" + aReceipt.fStoreCode + "-" + aReceipt.fTillCode;
}

std::string kTaxFree_VEZOVO::BuildReprintTaxFree(const kReceipt& aReceipt) const {
  ojson datas = ojson::object();
  datas["store"] = StoreBlock("", MaintenanceOperatorId(aReceipt));
  datas["voucherNumber"] = aReceipt.fOriginalReceipt.ReceiptNumber;
  ojson message = Envelope("ReprintTaxFree", std::move(datas));
  message["VezovoSocketID"] = "";
  return WireJson(message);
}

std::string kTaxFree_VEZOVO::BuildVoidTaxFree(const kReceipt& aReceipt) const {
  ojson datas = ojson::object();
  datas["store"] = StoreBlock("", MaintenanceOperatorId(aReceipt));
  datas["voucherNumber"] = aReceipt.fOriginalReceipt.ReceiptNumber;
  datas["voidFiscalNumber"] = aReceipt.fExternalReference;
  ojson message = Envelope("VoidTaxFree", std::move(datas));
  message["VezovoSocketID"] = "";
  return WireJson(message);
}

std::string kTaxFree_VEZOVO::BuildGetTaxFreeStatus(const kReceipt& aReceipt) const {
  ojson datas = ojson::object();
  datas["store"] = StoreBlock("", MaintenanceOperatorId(aReceipt));
  datas["voucherNumber"] = aReceipt.fOriginalReceipt.ReceiptNumber;
  return WireJson(Envelope("GetTaxFreeStatus", std::move(datas)));
}

std::string kTaxFree_VEZOVO::BuildGetSupport(const kReceipt& aReceipt, const std::string& aOtp) const {
  ojson datas = ojson::object();
  datas["store"] = StoreBlock(aReceipt.fTillCode, MaintenanceOperatorId(aReceipt));
  ojson transaction = ojson::object();
  transaction["securityHash"] = ComputeOtpHash(aOtp);
  transaction["otp"] = aOtp;
  datas["transaction"] = std::move(transaction);
  return WireJson(Envelope("GetSupport", std::move(datas)));
}

// ---------------------------------------------------------------------------------------------
// Operations (host thread). The request is built before connecting, so a request that cannot be
// built leaves no connection open. Every ending of the exchange other than the reply has recorded
// its own error; the copy is made either way (of an emptied result) and the connection closed.

bool kTaxFree_VEZOVO::Reprint(kReceipt& aReceipt, _int_REPRINT_result& r) {
  const std::string text = BuildReprintTaxFree(aReceipt);
  fReprintResult = {};
  if (!BeginOperation()) return false;
  fEngine->Exchange("ReprintTaxFree", text, 0);
  r = fReprintResult;
  DisconnectService();
  return true;
}

bool kTaxFree_VEZOVO::Void(kReceipt& aReceipt, _int_VOID_result& r) {
  const std::string text = BuildVoidTaxFree(aReceipt);
  fVoidResult = {};
  if (!BeginOperation()) return false;
  fEngine->Exchange("VoidTaxFree", text, 0);
  r = fVoidResult;
  DisconnectService();
  return true;
}

bool kTaxFree_VEZOVO::CheckStatus(kReceipt& aReceipt, _int_CHECKSTATUS_result& r) {
  const std::string text = BuildGetTaxFreeStatus(aReceipt);
  fGetStatusResult = {};
  if (!BeginOperation()) return false;
  fEngine->Exchange("GetTaxFreeStatus", text, 0);
  r = fGetStatusResult;
  DisconnectService();
  return true;
}

bool kTaxFree_VEZOVO::GetSupport(kReceipt& aReceipt, _int_GETSUPPORT_result& r) {
  // A fresh one-time text for every request: it is the nonce the security hash covers.
  const std::string text = BuildGetSupport(aReceipt, MakeOneTimeText());
  fGetSupportResult = {};
  if (!BeginOperation()) return false;
  fEngine->Exchange("GetSupport", text, 0);
  r = fGetSupportResult;
  DisconnectService();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Reply handlers (event thread). The engine runs each once it has claimed the exchange: a reply
// after its exchange has ended (the connection dropped, say) outputs no voucher and touches no
// result. An error a handler raises ends the exchange with -1 and that error.

void kTaxFree_VEZOVO::Refused(const std::string& aType, const std::string& aMessage) {
  fIOHandler->SetCustomError(-2, aMessage);
  fIOHandler->WriteLog(let_error, aType + " Refused", "Error -2: " + aMessage);
}

void kTaxFree_VEZOVO::OutputMaintenanceVoucher(const std::string& aFormat, const std::string& aVoucherNumber,
                                               const std::string& aBuffer) {
  // Only the two known forms are output. Another format is not an error of the operation (the
  // voucher exists; the host can reprint it), but it must not vanish without a trace.
  if (aFormat != "PDF" && aFormat != "TXT") {
    if (!aFormat.empty() || !aBuffer.empty())
      fIOHandler->WriteLog(let_error, "Voucher Output Error",
                 "Voucher " + aVoucherNumber + " has the format \"" + aFormat + "\", which is not output");
    return;
  }
  kVezovoVoucherOutput output(*fIOHandler, VoucherSettings());
  if (aFormat == "PDF") {
    output.SavePdfVoucher(aVoucherNumber, aBuffer);
  } else {
    output.PrintTextVoucher(aBuffer);
  }
}

void kTaxFree_VEZOVO::HandleReprintTaxFree(const nlohmann::ordered_json& aDatas) {
  const nlohmann::json datas(aDatas);
  const std::string code = tQV_JSONUtils::GetString(datas, "code");
  const std::string description = tQV_JSONUtils::GetString(datas, "description");
  const std::string number = tQV_JSONUtils::GetString(datas, "voucherNumber");
  fReprintResult.VoucherNumber = number;
  // A reprint succeeds only with an empty code.
  if (!code.empty()) {
    Refused("ReprintTaxFree", description + "[" + code + "]");
  } else {
    const std::string format = tQV_JSONUtils::GetString(datas, "file.format");
    OutputMaintenanceVoucher(format, number, tQV_JSONUtils::GetString(datas, "file.buffer"));
    fReprintResult.VoucherRenderType = format;
  }
}

void kTaxFree_VEZOVO::HandleVoidTaxFree(const nlohmann::ordered_json& aDatas) {
  const nlohmann::json datas(aDatas);
  const std::string code = tQV_JSONUtils::GetString(datas, "code");
  const std::string description = tQV_JSONUtils::GetString(datas, "description");
  const std::string number = tQV_JSONUtils::GetString(datas, "voucherNumber");
  fVoidResult.VoucherNumber = number;
  // A void succeeds only with the code 00; an empty code is a failure too.
  if (code != "00") {
    Refused("VoidTaxFree", description + "[" + code + "]");
  } else if (tQV_JSONUtils::GetObject(datas, "file") != nullptr) {
    const std::string format = tQV_JSONUtils::GetString(datas, "file.format");
    fVoidResult.VoucherRenderType = format;
    // The service has voided the voucher: the answer must say so, or the cashier voids again and
    // is refused as "already voided". The void voucher can be reprinted once the cause is fixed.
    try {
      OutputMaintenanceVoucher(format, number, tQV_JSONUtils::GetString(datas, "file.buffer"));
    } catch (const std::exception& e) {
      const std::string message = "Voucher " + number + " was voided but not output: " + e.what();
      fIOHandler->SetCustomError(-1, message);
      fIOHandler->WriteLog(let_error, "Voucher Output Error", message);
    }
  }
}

void kTaxFree_VEZOVO::HandleGetTaxFreeStatus(const nlohmann::ordered_json& aDatas) {
  const nlohmann::json datas(aDatas);
  // code and description are not evaluated: a status reply never records an error.
  fGetStatusResult.VoucherNumber = tQV_JSONUtils::GetString(datas, "voucherNumber");
  // Read whole before anything is stored: a date that does not parse leaves no half answer.
  _int_CHECKSTATUS_result s = fGetStatusResult;
  auto date = [&](const char* aMember) {
    const std::string text = tQV_JSONUtils::GetString(datas, std::string("status.") + aMember);
    return text.empty() ? TDateTime(0) : ISOToDateTime(text);  // missing: the zero date
  };
  auto flag = [&](const char* aMember) { return tQV_JSONUtils::GetBoolean(datas, std::string("status.") + aMember); };
  s.Voided = flag("Is_voided");
  s.VoidedDate = date("Voided_date");
  s.BackOfficeVoidedDate = date("Back_office_voided_date");
  s.Confirmed = flag("Is_confirmed");
  s.ConfirmedDate = date("Confirmed_date");
  s.Stamped = flag("Is_stamped");
  s.StampedDate = date("Stamped_date");
  s.Refunded = flag("Is_refunded");
  s.RefundedDate = date("Refunded_date");
  s.Debited = flag("Is_debited");
  s.DebitDate = date("Debit_date");
  s.DebitRejectedDate = date("Debit_rejected_date");
  s.LastUpdateDate = date("Last_update");
  fGetStatusResult = s;
}

void kTaxFree_VEZOVO::HandleGetSupport(const nlohmann::ordered_json& aDatas) {
  fGetSupportResult.Url = tQV_JSONUtils::GetString(nlohmann::json(aDatas), "url");  // empty when missing
}
