// Issuing: SetTaxFree answers the address of a shopper page served here; the page's submission
// sends TaxFreeRefund on the till's connection; CommitTaxFree issues the voucher.
#include <boost/beast/http.hpp>

#include <cstdio>
#include <map>
#include <memory>
#include <random>

#include "tools/simulator/SimJson.h"
#include "tools/simulator/SimService.h"
#include "tools/simulator/SimShopperPage.h"
#include "tools/simulator/SimVoucherFile.h"

namespace http = boost::beast::http;
using json = nlohmann::ordered_json;

namespace {

// One shopper page: the sale it was opened for and what the shopper confirmed.
struct SimPendingForm {
  // The till connection that sent SetTaxFree; the page's first POST pushes TaxFreeRefund on this
  // connection, and that push fails once the connection is gone.
  int fConnection = 0;
  // Socket id of the SetTaxFree request. It goes into the TaxFreeRefund envelope and is the key
  // under which CommitTaxFree later finds this form.
  std::string fSocketId;
  SimStore fStore;
  std::vector<SimVoucherLine> fLines;
  SimShopper fShopper;
  // Where the POST answer sends the browser: the request's redirect address when UsableRedirect
  // accepts it, else the simulator's own /done/ page.
  std::string fRedirect;
  // Handed to the page HTML; -1 means the page waits for the shopper, the same convention as the
  // --autosubmit option.
  int fAutoSubmitMs = -1;
  // Set only after TaxFreeRefund was pushed; a later POST then skips both the form update and the
  // push and only redirects again.
  bool fSubmitted = false;
  std::string fVoucherNumber;  // once committed: a repeated commit answers the same voucher
};

// Shared by the SetTaxFree and CommitTaxFree handlers and the /shopper page through one shared_ptr
// that each lambda captures. Forms are only ever inserted, never erased, so a token stays valid
// for the whole run.
struct IssuingState {
  std::map<std::string, SimPendingForm> fForms;          // by page token
  // Only the latest submission per socket id counts: a second form submitted under the same socket
  // id replaces the token, and CommitTaxFree then commits that one.
  std::map<std::string, std::string> fSubmittedBySocket;  // VezovoSocketID -> latest submitted token
  // Seeded once per run from std::random_device; each token takes two draws.
  std::mt19937_64 fRandom{std::random_device{}()};
};

// Two 64-bit draws printed as 16 zero-padded hex digits each give a 32-character token; the
// 33-byte buffer leaves room for the null that snprintf writes.
std::string NewToken(std::mt19937_64& aRandom) {
  char hex[33];
  std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(aRandom()),
                static_cast<unsigned long long>(aRandom()));
  return hex;
}

// Only an absolute web address of printable characters goes into a Location header: anything
// else (a line break above all) could add headers of its own.
bool UsableRedirect(const std::string& aUrl) {
  if (aUrl.rfind("https://", 0) != 0 && aUrl.rfind("http://", 0) != 0) return false;
  if (aUrl.size() > 2048) return false;
  for (char c : aUrl) {
    // Refuses the space and every control byte (<= 0x20), DEL and every non-ASCII byte, so a raw
    // space fails while a percent-escaped "%20" passes.
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  }
  return true;
}

// A missing store object or member gives empty strings, because SimMember yields null and SimText
// reads null as "". Values are given in SimStore's member order: merchantId, vatNumber, country,
// terminal, operatorId.
SimStore ReadStore(const json& aDatas) {
  const json& s = SimMember(aDatas, "store");
  return SimStore{SimText(s, "merchantId"), SimText(s, "vatNumber"), SimText(s, "country"), SimText(s, "terminal"),
                  SimText(s, "operatorId")};
}

// Flattens the lineItems of every receipt into one list, each line tagged with its receipt's
// saleNumber. A receipts value that is not an array gives no lines; a receipt without a lineItems
// array adds none.
std::vector<SimVoucherLine> ReadLines(const json& aDatas) {
  std::vector<SimVoucherLine> lines;
  const json& receipts = SimMember(aDatas, "receipts");
  if (!receipts.is_array()) return lines;
  for (const json& receipt : receipts) {
    const json& items = SimMember(receipt, "lineItems");
    if (!items.is_array()) continue;
    for (const json& item : items) {
      SimVoucherLine l;
      l.fSale = SimText(receipt, "saleNumber");
      l.fDescription = SimText(item, "description");
      l.fQuantity = SimText(item, "quantity");
      l.fAmountText = SimText(item, "amount");
      // An amount or VAT rate that does not parse reads as 0 rather than failing the request; the
      // amount's text as sent stays in fAmountText.
      if (!SimParseCents(l.fAmountText, l.fAmountCents)) l.fAmountCents = 0;
      // The rate goes through the same cents parser, so it is held in hundredths of a percent.
      if (!SimParseCents(SimText(item, "vatRate"), l.fVatRateHundredths)) l.fVatRateHundredths = 0;
      lines.push_back(std::move(l));
    }
  }
  return lines;
}

// The request's shopper, as the page shows it. A mobile number written "+39 333..." gives the
// prefix and the number; otherwise the prefix stays empty.
SimShopper ReadShopper(const json& aDatas) {
  const json& s = SimMember(aDatas, "shopper");
  SimShopper out;
  out.fFirstName = SimText(s, "firstName");
  out.fLastName = SimText(s, "lastName");
  out.fAddress = SimText(s, "address");
  out.fCity = SimText(s, "city");
  out.fPostCode = SimText(s, "postCode");
  out.fCountry = SimText(s, "country");
  out.fDocumentType = SimText(s, "documentType");
  out.fDocumentNumber = SimText(s, "documentNumber");
  out.fDocumentIssuingCountry = SimText(s, "documentIssuingCountry");
  out.fDateOfBirth = SimText(s, "dateOfBirth");
  out.fEmail = SimText(s, "email");
  std::string mobile = SimText(s, "mobileNo");
  // Only the first space splits: "+39 333 1234" gives prefix "+39" and number "333 1234";
  // "3331234" or "+393331234" (no space) goes whole into fMobileNo.
  std::size_t space = mobile.find(' ');
  if (!mobile.empty() && mobile[0] == '+' && space != std::string::npos) {
    out.fMobilePrefix = mobile.substr(0, space);
    out.fMobileNo = mobile.substr(space + 1);
  } else {
    out.fMobileNo = mobile;
  }
  return out;
}

// With aWithDateOfBirth false the dateOfBirth key is left out altogether rather than sent empty.
json ShopperJson(const SimShopper& s, bool aWithDateOfBirth) {
  json j = json::object();
  j["firstName"] = s.fFirstName;
  j["lastName"] = s.fLastName;
  j["address"] = s.fAddress;
  j["city"] = s.fCity;
  j["postCode"] = s.fPostCode;
  j["country"] = s.fCountry;
  j["documentType"] = s.fDocumentType;
  j["documentNumber"] = s.fDocumentNumber;
  j["documentIssuingCountry"] = s.fDocumentIssuingCountry;
  if (aWithDateOfBirth) j["dateOfBirth"] = s.fDateOfBirth;
  j["email"] = s.fEmail;
  j["mobilePrefix"] = s.fMobilePrefix;
  j["mobileNo"] = s.fMobileNo;
  return j;
}

// The commit's file as a faulty service might send it: a text voucher that does not say how many
// lines it has, or a format the till does not know.
json ShapedFile(SimService& aService, json aFile) {
  // Removes everything from the first opening tag through the end of the first closing tag; when
  // either tag is missing or the close comes first, the buffer is written back unchanged.
  if (aFile.value("format", "") == "TXT" && aService.Shaped("CommitTaxFree", SimAction::sa_NoLineCount)) {
    std::string buffer = aFile.value("buffer", "");
    const std::string close = "</total_number_of_lines>";
    const std::size_t start = buffer.find("<total_number_of_lines>");
    const std::size_t end = buffer.find(close);
    if (start != std::string::npos && end != std::string::npos && end > start) {
      // The erase count is end + close.size() - start; for
      // "a<total_number_of_lines>3</total_number_of_lines>b", start 1, end 25 and a 24-character
      // close erase 48 characters, leaving "ab".
      buffer.erase(start, end + close.size() - start);
    }
    aFile["buffer"] = buffer;
  }
  // The fileformat scenario replaces only the format label; the buffer stays as generated.
  if (auto format = aService.fServer.Scenarios().TakeShaping("CommitTaxFree", SimAction::sa_FileFormat)) {
    aFile["format"] = format->fText;
  }
  return aFile;
}

// no-store keeps browsers from caching the page, so a reload after submission fetches it again
// from here.
SimHttpResponse HtmlResponse(const SimHttpRequest& aRequest, http::status aStatus, const std::string& aBody) {
  SimHttpResponse r{aStatus, aRequest.version()};
  r.set(http::field::content_type, "text/html; charset=utf-8");
  r.set(http::field::cache_control, "no-store");
  r.body() = aBody;
  return r;
}

// Parses only what follows the first '?'; a target without a query, or without that name, gives
// "", which matches no token because every token has 32 characters.
std::string QueryValue(const std::string& aTarget, const std::string& aName) {
  std::size_t q = aTarget.find('?');
  if (q == std::string::npos) return std::string();
  std::map<std::string, std::string> query = SimParseForm(aTarget.substr(q + 1));
  auto it = query.find(aName);
  return it == query.end() ? std::string() : it->second;
}

SimHttpResponse ShopperPage(SimService& aService, IssuingState& aState, const SimHttpRequest& aRequest) {
  std::string token = QueryValue(std::string(aRequest.target()), "session");
  auto it = aState.fForms.find(token);
  if (it == aState.fForms.end()) {
    return HtmlResponse(aRequest, http::status::not_found, "<!DOCTYPE html><p>This form does not exist.</p>\n");
  }
  SimPendingForm& form = it->second;
  // The page posts back to its own address, so the POST finds the form by the same token.
  std::string action = "/shopper?session=" + token;
  if (aRequest.method() == http::verb::get) {
    return HtmlResponse(aRequest, http::status::ok, SimShopperPageHtml(form.fShopper, form.fStore, form.fLines, action, form.fAutoSubmitMs));
  }
  if (aRequest.method() != http::verb::post) {
    SimHttpResponse r = HtmlResponse(aRequest, http::status::method_not_allowed, "<!DOCTYPE html><p>GET or POST</p>\n");
    r.set(http::field::allow, "GET, POST");
    return r;
  }

  SimServer& server = aService.fServer;
  // First POST: apply the fields, then push TaxFreeRefund. fSubmitted and the socket mapping are
  // set only after the push succeeds, so a failed push leaves the form open for another
  // submission.
  if (!form.fSubmitted) {
    SimApplyForm(SimParseForm(aRequest.body()), form.fShopper);
    server.Log().Note(form.fConnection, "shopper form submitted: " + SimValidUtf8(aRequest.body()));
    // Empty Datas, carrying the socket id of the SetTaxFree request rather than anything from the
    // page request.
    json refund = SimDispatcher::Envelope("TaxFreeRefund", json::object(), form.fSocketId);
    if (!server.Push(form.fConnection, "TaxFreeRefund", SimReplies{refund})) {
      server.Log().Note(form.fConnection, "the till's connection has gone; no TaxFreeRefund");
      return HtmlResponse(aRequest, http::status::gone,
                          "<!DOCTYPE html><p>The till is no longer connected. Please ask the shop assistant.</p>\n");
    }
    form.fSubmitted = true;
    aState.fSubmittedBySocket[form.fSocketId] = token;
  } else {
    server.Log().Note(form.fConnection, "shopper form submitted again; already confirmed");
  }
  // 303 See Other makes the browser follow with a GET to fRedirect; the link in the body serves
  // clients that do not follow it. Every POST, repeated or not, ends here.
  SimHttpResponse r = HtmlResponse(aRequest, http::status::see_other,
                                   "<!DOCTYPE html><p>Thank you. <a href=\"" + SimEscapeHtml(form.fRedirect) +
                                       "\">Continue</a></p>\n");
  r.set(http::field::location, form.fRedirect);
  return r;
}

}  // namespace

void SimRegisterIssuing(SimService& aService) {
  // One state object per registration, kept alive by the lambdas that capture it; the service is
  // captured as a raw pointer, so aService must outlive these handlers.
  auto state = std::make_shared<IssuingState>();
  SimService* service = &aService;

  aService.fServer.Dispatcher().Register("SetTaxFree", [service, state](const SimRequest& r) {
    const json& datas = SimMember(r.fMessage, "Datas");
    SimPendingForm form;
    form.fConnection = r.fConnectionId;
    form.fSocketId = r.fSocketId;
    form.fStore = ReadStore(datas);
    form.fLines = ReadLines(datas);
    form.fShopper = ReadShopper(datas);
    // The return address is Datas.transaction.redirecttoUrl in exactly that spelling; anything
    // UsableRedirect refuses falls back to BaseUrl() + "/done/".
    std::string redirect = SimText(SimMember(datas, "transaction"), "redirecttoUrl");
    form.fRedirect = UsableRedirect(redirect) ? redirect : service->BaseUrl() + "/done/";
    // An autosubmit scenario for SetTaxFree overrides the --autosubmit setting for this one form,
    // with its delay carried in fDelayMs.
    auto autoSubmit = service->fServer.Scenarios().TakeShaping("SetTaxFree", SimAction::sa_AutoSubmit);
    form.fAutoSubmitMs = autoSubmit ? autoSubmit->fDelayMs : service->fSettings.fAutoSubmitMs;
    std::string token = NewToken(state->fRandom);
    // Each SetTaxFree opens a new form under a new token, even for a socket id that already has
    // one.
    state->fForms[token] = std::move(form);
    json reply = json::object();
    reply["url"] = service->BaseUrl() + "/shopper?session=" + token;
    return SimReplies{SimDispatcher::Envelope("SetTaxFree", reply, r.fSocketId)};
  });

  // The form is found by the message's socket id member, not by token. Only a form whose POST
  // pushed TaxFreeRefund is mapped, so a commit before the shopper confirms answers E21.
  aService.fServer.Dispatcher().Register("CommitTaxFree", [service, state](const SimRequest& r) {
    std::string socketId = SimText(r.fMessage, "VezovoSocketID");
    auto submitted = state->fSubmittedBySocket.find(socketId);
    if (submitted == state->fSubmittedBySocket.end()) {
      return SimReplies{SimDispatcher::ErrorReply("E21", "No confirmed shopper form for this VezovoSocketID",
                                                  r.fSocketId)};
    }
    // at() cannot throw here: every token in fSubmittedBySocket came from fForms, which is never
    // erased.
    SimPendingForm& form = state->fForms.at(submitted->second);
    // A repeated commit for the same form finds the voucher it issued and answers it again instead
    // of issuing a second one.
    SimVoucher* voucher = service->fVouchers.Find(form.fVoucherNumber);
    if (voucher == nullptr) {
      SimVoucher v;
      // The format is fixed at issue and stored in the voucher; repeated commits, reprints and
      // voids start from the stored value.
      v.fFormat = service->FormatFor("CommitTaxFree", service->fSettings.fVoucherFormat);
      v.fStore = form.fStore;
      v.fShopper = form.fShopper;
      v.fLines = form.fLines;
      // fiscalNumber comes from the commit's own Datas.transaction, not from the SetTaxFree
      // request.
      v.fFiscalNumber = SimText(SimMember(SimMember(r.fMessage, "Datas"), "transaction"), "fiscalNumber");
      v.fIssued = SimNowIso();
      // fLastUpdate starts equal to the issue time; a void moves it.
      v.fLastUpdate = v.fIssued;
      form.fVoucherNumber = service->fVouchers.Issue(std::move(v)).fNumber;
      voucher = service->fVouchers.Find(form.fVoucherNumber);
      service->fServer.Log().Note(r.fConnectionId, "issued voucher " + form.fVoucherNumber);
    } else {
      service->fServer.Log().Note(r.fConnectionId, "commit repeated; voucher " + form.fVoucherNumber + " again");
    }
    json datas = json::object();
    datas["voucherNumber"] = voucher->fNumber;
    // The file is rebuilt on every commit from the stored voucher, with an empty marker where
    // reprint and void pass "REPRINT" and "VOID", then passed through ShapedFile.
    datas["file"] = ShapedFile(*service, SimVoucherFile(*voucher, voucher->fFormat, "", service->SupportUrl()));
    // The nodob scenario for CommitTaxFree drops dateOfBirth from the shopper answered.
    datas["shopper"] = ShopperJson(voucher->fShopper, !service->Shaped("CommitTaxFree", SimAction::sa_NoDateOfBirth));
    return SimReplies{SimDispatcher::Envelope("CommitTaxFree", datas, r.fSocketId)};
  });

  // /shopper serves both the GET page and its POST, the token travelling in the session query
  // value.
  aService.fServer.RegisterPage("/shopper", [service, state](const SimHttpRequest& aRequest) {
    return ShopperPage(*service, *state, aRequest);
  });
  // Return page used when SetTaxFree gave no usable redirect address.
  aService.fServer.RegisterPage("/done/", [](const SimHttpRequest& aRequest) {
    return HtmlResponse(aRequest, http::status::ok, "<!DOCTYPE html><p>Tax-free form confirmed.</p>\n");
  });
}
