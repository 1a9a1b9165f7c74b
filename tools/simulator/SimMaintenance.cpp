// Reprint, void, status and support: answered from the vouchers issued in this run.
#include <boost/beast/http.hpp>

#include "tools/simulator/SimJson.h"
#include "tools/simulator/SimService.h"
#include "tools/simulator/SimShopperPage.h"
#include "tools/simulator/SimVoucherFile.h"

namespace http = boost::beast::http;
using json = nlohmann::ordered_json;

namespace {

// Builds the code, description and voucherNumber members; successes use it too, with code "" for a
// reprint and "00" for a void or status.
json Refusal(const std::string& aCode, const std::string& aDescription, const std::string& aNumber) {
  return json{{"code", aCode}, {"description", aDescription}, {"voucherNumber", aNumber}};
}

std::string VoucherNumberOf(const SimRequest& r) { return SimText(SimMember(r.fMessage, "Datas"), "voucherNumber"); }

// A refusal the scenarios ask for, or the service's own: unknown voucher, voided voucher.
std::optional<json> Refused(SimService& aService, const std::string& aType, SimVoucher* aVoucher,
                            const std::string& aNumber) {
  // A deny scenario for this message type, or an untyped one, wins over every check below, even
  // for a voucher that exists.
  if (auto deny = aService.fServer.Scenarios().TakeShaping(aType, SimAction::sa_Deny)) {
    return Refusal(deny->fCode, deny->fDescription, aNumber);
  }
  // Order of checks: unknown is E30; a voided voucher is E31 for a second void and E32 for a
  // reprint.
  if (aVoucher == nullptr) return Refusal("E30", "Voucher not found", aNumber);
  if (aVoucher->fVoided) {
    return aType == "VoidTaxFree" ? Refusal("E31", "Voucher already voided", aNumber)
                                  : Refusal("E32", "Voucher is voided", aNumber);
  }
  return std::nullopt;
}

// With aDates false (the nodates scenario) every date key, Last_update included, is left out and
// only the Is_ flags remain; a non-empty aBadDate replaces only Last_update's value.
json StatusJson(const SimVoucher& v, bool aDates, const std::string& aBadDate) {
  json s = json::object();
  auto date = [&](const char* aKey, const std::string& aValue) {
    if (aDates) s[aKey] = aValue;
  };
  s["Is_voided"] = v.fVoided;
  date("Voided_date", v.fVoidedDate);
  date("Back_office_voided_date", "");
  s["Is_confirmed"] = true;  // the commit confirmed it
  date("Confirmed_date", v.fIssued);
  s["Is_stamped"] = false;
  date("Stamped_date", "");
  s["Is_refunded"] = false;
  date("Refunded_date", "");
  s["Is_debited"] = false;
  date("Debit_date", "");
  date("Debit_rejected_date", "");
  date("Last_update", aBadDate.empty() ? v.fLastUpdate : aBadDate);
  return s;
}

}  // namespace

void SimRegisterMaintenance(SimService& aService) {
  SimService* service = &aService;
  SimDispatcher& dispatcher = aService.fServer.Dispatcher();

  dispatcher.Register("ReprintTaxFree", [service](const SimRequest& r) {
    std::string number = VoucherNumberOf(r);
    SimVoucher* v = service->fVouchers.Find(number);
    json datas;
    if (auto refusal = Refused(*service, r.fType, v, number)) {
      datas = *refusal;
    } else {
      datas = Refusal("", "", number);  // success: an empty code
      SimVoucherFormat format = service->FormatFor(r.fType, v->fFormat);
      // The nofile scenario leaves the file out of a successful answer entirely.
      if (!service->Shaped(r.fType, SimAction::sa_NoFile)) {
        datas["file"] = SimVoucherFile(*v, format, "REPRINT", service->SupportUrl());
      }
    }
    return SimReplies{SimDispatcher::Envelope(r.fType, datas, r.fSocketId)};
  });

  dispatcher.Register("VoidTaxFree", [service](const SimRequest& r) {
    std::string number = VoucherNumberOf(r);
    SimVoucher* v = service->fVouchers.Find(number);
    json datas;
    if (auto refusal = Refused(*service, r.fType, v, number)) {
      datas = *refusal;
    } else {
      // Marks the stored voucher: later reprints answer E32 and a second void E31, while
      // GetTaxFreeStatus still answers it with Is_voided true.
      v->fVoided = true;
      v->fVoidedDate = SimNowIso();
      v->fLastUpdate = v->fVoidedDate;
      service->fServer.Log().Note(r.fConnectionId, "voided voucher " + number);
      datas = Refusal("00", "Voucher voided", number);  // success: code 00
      SimVoucherFormat format = service->FormatFor(r.fType, v->fFormat);
      if (!service->Shaped(r.fType, SimAction::sa_NoFile)) {
        datas["file"] = SimVoucherFile(*v, format, "VOID", service->SupportUrl());
      }
    }
    return SimReplies{SimDispatcher::Envelope(r.fType, datas, r.fSocketId)};
  });

  // Status does not go through Refused: a voided voucher still answers "00" with its status, and
  // deny scenarios are not consulted.
  dispatcher.Register("GetTaxFreeStatus", [service](const SimRequest& r) {
    std::string number = VoucherNumberOf(r);
    SimVoucher* v = service->fVouchers.Find(number);
    json datas;
    if (v == nullptr) {
      datas = Refusal("E30", "Voucher not found", number);
    } else {
      bool dates = !service->Shaped(r.fType, SimAction::sa_NoDates);
      // The baddate text replaces Last_update, so it shows only when dates are included.
      auto bad = service->fServer.Scenarios().TakeShaping(r.fType, SimAction::sa_BadDate);
      datas = Refusal("00", "OK", number);
      datas["status"] = StatusJson(*v, dates, bad ? bad->fText : std::string());
    }
    return SimReplies{SimDispatcher::Envelope(r.fType, datas, r.fSocketId)};
  });

  dispatcher.Register("GetSupport", [service](const SimRequest& r) {
    json datas = json::object();
    // Under the nourl scenario GetSupport answers an empty Datas object.
    if (!service->Shaped(r.fType, SimAction::sa_NoUrl)) datas["url"] = service->SupportUrl();
    return SimReplies{SimDispatcher::Envelope(r.fType, datas, r.fSocketId)};
  });

  aService.fServer.RegisterPage("/support", [](const SimHttpRequest& aRequest) {
    SimHttpResponse page{http::status::ok, aRequest.version()};
    page.set(http::field::content_type, "text/html; charset=utf-8");
    page.body() = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Tax-free support</title>"
                  "</head><body><h1>Tax-free support</h1><p>Simulated service: no one will answer.</p></body></html>\n";
    return page;
  });
}
