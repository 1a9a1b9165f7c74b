/*
 * Builds the shopper's HTML form page and reads back what that form posts. SimShopperPageHtml puts
 * the page together from helpers that each return an HTML fragment, with every shown value passed
 * through SimEscapeHtml and each field named after an entry of kSimShopperFields. On a post,
 * SimParseForm splits and URL-decodes the body into a name/value map, and SimApplyForm copies the
 * names it knows into a SimShopper through Member, replacing invalid UTF-8 on the way. A field is
 * read back only if Member maps the name it was rendered under.
 */
#include "tools/simulator/SimShopperPage.h"

#include <cctype>

#include "tools/simulator/SimDisplay.h"

// Member pairs entry i with the i-th pointer in its own array, so a name added or moved here must
// be added or moved there at the same index.
const char* const kSimShopperFields[13] = {"firstName", "lastName", "address",  "city",
                                           "postCode",  "country",  "documentType", "documentNumber",
                                           "documentIssuingCountry", "dateOfBirth", "email",
                                           "mobilePrefix", "mobileNo"};

namespace {

// Returns the member of s posted under aName, or nullptr for any other name; the pointers are
// rebuilt on each call, so they always point into the s passed in.
std::string* Member(SimShopper& s, const std::string& aName) {
  std::string* members[13] = {&s.fFirstName, &s.fLastName, &s.fAddress, &s.fCity, &s.fPostCode,
                              &s.fCountry, &s.fDocumentType, &s.fDocumentNumber, &s.fDocumentIssuingCountry,
                              &s.fDateOfBirth, &s.fEmail, &s.fMobilePrefix, &s.fMobileNo};
  for (int i = 0; i < 13; ++i) {
    if (aName == kSimShopperFields[i]) return members[i];
  }
  return nullptr;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// URL-decodes one name or value: '+' becomes a space and %XX becomes the byte XX, so "%2B" gives
// '+' while a bare '+' gives a space. A '%' that is not followed by two hex digits inside the
// string, such as "%4" at the end, is copied as it stands.
std::string Decode(const std::string& aText) {
  std::string out;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    char c = aText[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < aText.size() && HexValue(aText[i + 1]) >= 0 && HexValue(aText[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(aText[i + 1]) * 16 + HexValue(aText[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// One labelled input whose id and name are both aName, so the label points at it and the post
// carries it under that name; only aValue is escaped, and the other arguments are written as
// given.
std::string Input(const char* aName, const char* aLabel, const std::string& aValue, const char* aType = "text") {
  return std::string("<label for=\"") + aName + "\">" + aLabel + "</label><input type=\"" + aType + "\" id=\"" +
         aName + "\" name=\"" + aName + "\" value=\"" + SimEscapeHtml(aValue) + "\">\n";
}

// A country by name; the value posted is its numeric code, as the service sent it. A code the
// table does not know stays selectable as it was sent.
std::string CountrySelect(const char* aName, const char* aLabel, const std::string& aCode) {
  // An empty or unknown code finds no country, so the extra option below keeps it selected and
  // posts it back unchanged; an empty code is shown as "(choose)".
  std::optional<SimCountry> current = SimFindCountry(aCode);
  std::string html = std::string("<label for=\"") + aName + "\">" + aLabel + "</label><select id=\"" + aName +
                     "\" name=\"" + aName + "\">";
  if (!current) {
    html += "<option value=\"" + SimEscapeHtml(aCode) + "\" selected>" +
            (aCode.empty() ? std::string("(choose)") : SimEscapeHtml(aCode)) + "</option>";
  }
  for (const SimCountry& c : SimAllCountries()) {
    // The form posts back the code as the service wrote it (numeric, without leading zeros).
    std::string value = current && current->fNumeric == c.fNumeric ? aCode : std::to_string(std::stoi(c.fNumeric));
    html += "<option value=\"" + SimEscapeHtml(value) + "\"" + (current && current->fNumeric == c.fNumeric ? " selected" : "") +
            ">" + SimEscapeHtml(c.fName) + "</option>";
  }
  return html + "</select>\n";
}

// The articles and what the shopper gets back, in the store's currency.
std::string SaleTable(const SimStore& aStore, const std::vector<SimVoucherLine>& aLines) {
  // A voucher holding only these lines, so the total, VAT and refund come from the same SimVoucher
  // methods that the issued voucher uses.
  SimVoucher sale;
  sale.fLines = aLines;
  const std::string currency = SimCurrencyOf(aStore.fCountry);
  std::string html = "<table class=\"sale\">\n<tr><th>Article</th><th class=\"n\">Quantity</th><th class=\"n\">Amount</th></tr>\n";
  for (const SimVoucherLine& l : aLines) {
    html += "<tr><td>" + SimEscapeHtml(l.fDescription) + "</td><td class=\"n\">" + SimEscapeHtml(l.fQuantity) +
            "</td><td class=\"n\">" + SimEscapeHtml(SimAmountText(l.fAmountCents, currency)) + "</td></tr>\n";
  }
  html += "<tr class=\"total\"><td colspan=\"2\">Total</td><td class=\"n\" id=\"total\">" +
          SimEscapeHtml(SimAmountText(sale.TotalCents(), currency)) + "</td></tr>\n";
  html += "<tr><td colspan=\"2\">VAT included</td><td class=\"n\">" +
          SimEscapeHtml(SimAmountText(sale.VatCents(), currency)) + "</td></tr>\n";
  html += "<tr class=\"refund\"><td colspan=\"2\">Your refund</td><td class=\"n\" id=\"refund\">" +
          SimEscapeHtml(SimAmountText(sale.RefundCents(), currency)) + "</td></tr>\n</table>\n";
  return html;
}

}  // namespace

// Replaces the five characters that HTML gives meaning to, quotes included, so an escaped value
// can sit inside a double-quoted attribute as well as in text; every other byte passes through.
std::string SimEscapeHtml(const std::string& aText) {
  std::string out;
  for (char c : aText) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string SimShopperPageHtml(const SimShopper& s, const SimStore& aStore, const std::vector<SimVoucherLine>& aLines,
                               const std::string& aAction, int aAutoSubmitMs) {
  // Offers the codes PA and IC by name; a non-empty stored type that is neither is added as its
  // own selected option so it posts back unchanged. With an empty type no option is marked, and
  // the browser then selects the first one, Passport.
  std::string documentType = "<label for=\"documentType\">Document type</label><select id=\"documentType\" name=\"documentType\">";
  bool known = false;
  for (const char* option : {"PA", "IC"}) {
    bool selected = s.fDocumentType == option;
    known = known || selected;
    documentType += std::string("<option value=\"") + option + "\"" + (selected ? " selected" : "") + ">" +
                    (std::string(option) == "PA" ? "Passport" : "Identity card") + "</option>";
  }
  if (!known && !s.fDocumentType.empty()) {
    documentType += "<option value=\"" + SimEscapeHtml(s.fDocumentType) + "\" selected>" +
                    SimEscapeHtml(s.fDocumentType) + "</option>";
  }
  documentType += "</select>\n";
  // The browser shows the date field in the shopper's own format; the date also stands written out
  // beside it, which no one misreads.
  std::string born = SimDateText(s.fDateOfBirth);
  // The input holds the raw stored value; the written-out text is added only when SimDateText
  // returns something different, so the same text is never shown twice.
  std::string dateOfBirth = Input("dateOfBirth", "Date of birth", s.fDateOfBirth, "date");
  if (born != s.fDateOfBirth) dateOfBirth += "<span></span><small id=\"bornText\">" + SimEscapeHtml(born) + "</small>\n";

  // The shopper's details and the purchase side by side, so that the window shows Confirm without
  // scrolling; on a narrow window the purchase goes below.
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<title>Tax-free form: shopper</title>\n"
      "<style>body{font-family:sans-serif;margin:1.2em 2em}h1{margin:0 0 .6em}h2{font-size:1.1em;margin:0 0 .5em}"
      ".page{display:flex;flex-wrap:wrap;gap:1em 3em;align-items:flex-start}"
      "form{display:grid;grid-template-columns:max-content minmax(12em,20em);gap:.35em 1em;align-items:center}"
      "label{text-align:right}input,select{font:inherit;padding:.1em .3em}"
      "small{color:#555;margin-top:-.25em}button{grid-column:2;justify-self:start;font:inherit;padding:.3em 1.5em;"
      "margin-top:.4em}p{margin:0 0 .7em}"
      "table.sale{border-collapse:collapse}"
      "table.sale th,table.sale td{padding:.2em .6em;text-align:left}.n{text-align:right!important}"
      "tr.total td{border-top:1px solid #888;font-weight:bold}tr.refund td{font-weight:bold;font-size:1.15em}"
      "</style>\n"
      "</head><body>\n<h1>Tax-free form</h1>\n<div class=\"page\">\n<section>\n"
      "<p>Please check your details.</p>\n"
      "<form id=\"shopper\" method=\"post\" action=\"" + SimEscapeHtml(aAction) + "\">\n" +
      Input("firstName", "First name", s.fFirstName) + Input("lastName", "Last name", s.fLastName) +
      Input("address", "Address", s.fAddress) + Input("city", "City", s.fCity) +
      Input("postCode", "Post code", s.fPostCode) + CountrySelect("country", "Country of residence", s.fCountry) +
      documentType + Input("documentNumber", "Document number", s.fDocumentNumber) +
      CountrySelect("documentIssuingCountry", "Document issued by", s.fDocumentIssuingCountry) + dateOfBirth +
      Input("email", "E-mail", s.fEmail, "email") + Input("mobilePrefix", "Mobile prefix", s.fMobilePrefix, "tel") +
      Input("mobileNo", "Mobile number", s.fMobileNo, "tel") +
      "<button type=\"submit\" id=\"confirm\">Confirm</button>\n</form>\n</section>\n"
      "<section>\n<h2>Your purchase</h2>\n" +
      SaleTable(aStore, aLines) + "</section>\n</div>\n";
  // A negative delay adds no script, and zero submits on the first timer tick after loading. The
  // delay is written as a decimal integer, so it needs no escaping.
  if (aAutoSubmitMs >= 0) {
    // HTMLFormElement.prototype.submit: a field named "submit" cannot shadow it, and it skips
    // the browser's own checks, as a shopper pressing Confirm on prefilled data would pass them.
    html += "<script>setTimeout(function(){HTMLFormElement.prototype.submit.call("
            "document.getElementById('shopper'));}, " +
            std::to_string(aAutoSubmitMs) + ");</script>\n";
  }
  html += "</body></html>\n";
  return html;
}

// Splits on raw '&' and '=' before decoding, so an encoded "%26" or "%3D" stays inside its value.
// Empty pairs, as between the two '&' of "a=1&&b=2", are skipped; a pair without '=' maps its name
// to an empty string, and map assignment leaves a repeated name with its last value.
std::map<std::string, std::string> SimParseForm(const std::string& aBody) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos <= aBody.size()) {
    std::size_t amp = aBody.find('&', pos);
    std::string pair = aBody.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      out[Decode(pair.substr(0, eq))] = eq == std::string::npos ? std::string() : Decode(pair.substr(eq + 1));
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return out;
}

std::string SimValidUtf8(const std::string& aText) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(aText.data());
  std::size_t n = aText.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char c = p[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
    if (ok && len > 1) {  // no overlong forms, surrogates or code points beyond U+10FFFF
      // 0x7F >> len keeps the lead byte's payload bits: 5 of them for two bytes, 4 for three, 3
      // for four.
      unsigned cp = c & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
      static const unsigned kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (ok) {
      out.append(aText, i, len);
      i += len;
    } else {
      out += '?';
      ++i;
    }
  }
  return out;
}

// Posted names that Member does not know are ignored, and members missing from the post keep their
// earlier values.
void SimApplyForm(const std::map<std::string, std::string>& aForm, SimShopper& aShopper) {
  // Posted bytes go into JSON and onto the voucher, which both need valid UTF-8.
  for (const auto& [name, value] : aForm) {
    if (std::string* member = Member(aShopper, name)) *member = SimValidUtf8(value);
  }
}
