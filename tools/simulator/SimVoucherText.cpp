/*
 * Renders a voucher as coded print lines, each a two-character code followed by its text: the
 * shopper's part, then a store copy. The lines are gathered in order, then each one is escaped and
 * wrapped in a line element, after a leading element holding a count.
 */
#include "tools/simulator/SimVoucherText.h"

#include <algorithm>
#include <vector>

#include "tools/simulator/SimBase64.h"
#include "tools/simulator/SimDisplay.h"

namespace {

// Only &, < and > are replaced, and control bytes become spaces; bytes from 0x80 up pass through,
// so UTF-8 text stays whole.
std::string EscapeXml(const std::string& aText) {
  std::string out;
  for (char c : aText) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default:
        // A control character has no place in a printed line, and some are not allowed in XML.
        out += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
    }
  }
  return out;
}

// "label ....... value" in 42 columns, the width of a receipt line.
std::string Spread(const std::string& aLabel, const std::string& aValue) {
  const std::size_t width = 42;
  std::size_t used = aLabel.size() + aValue.size();
  return aLabel + std::string(used < width ? width - used : 1, ' ') + aValue;
}

}  // namespace

std::string SimRenderText(const SimVoucher& v, const std::string& aMark, const std::string& aSupportUrl) {
  std::vector<std::string> lines;
  // A line is the code directly followed by its value, so an empty value gives a line holding just
  // the code.
  auto add = [&](const char* aCode, const std::string& aValue) { lines.push_back(aCode + aValue); };
  const SimShopper& sh = v.fShopper;
  const SimStore& st = v.fStore;
  const std::string currency = SimCurrencyOf(st.fCountry);
  auto amount = [&](std::int64_t aCents) { return SimAmountText(aCents, currency); };

  add("01", "");
  add("10", "TAX-FREE FORM");
  if (!aMark.empty()) add("10", aMark);
  add("09", "Merchant " + st.fMerchantId);
  add("05", "VAT number " + st.fVatNumber);
  add("14", "Terminal " + st.fTerminal + "  Operator " + st.fOperatorId);
  add("50", "fiscal:" + v.fFiscalNumber);  // for the service's own use; not printed
  add("12", "");
  add("02", "Voucher " + v.fNumber);
  add("05", "Issued " + SimDateText(v.fIssued));
  if (v.fVoided) add("06", "VOIDED " + SimDateText(v.fVoidedDate));
  add("03", "Shopper");
  add("06", sh.fFirstName + " " + sh.fLastName);
  add("05", sh.fAddress);
  add("05", sh.fPostCode + " " + sh.fCity);
  add("05", SimCountryName(sh.fCountry));
  add("05", Spread(SimDocumentTypeName(sh.fDocumentType) + " " + sh.fDocumentNumber, SimCountryName(sh.fDocumentIssuingCountry)));
  add("05", Spread("Born", SimDateText(sh.fDateOfBirth)));
  add("14", sh.fEmail + "  " + sh.fMobilePrefix + sh.fMobileNo);
  add("04", "Articles");
  for (const SimVoucherLine& l : v.fLines) {
    add("14", l.fDescription);
    // The rate in hundredths goes through SimFormatCents, so 2200 prints as "22.00" before the
    // appended %.
    add("08", Spread("  " + l.fQuantity + " x  VAT " + SimFormatCents(l.fVatRateHundredths) + "%", amount(l.fAmountCents)));
  }
  add("12", "");
  add("05", Spread("Total", amount(v.TotalCents())));
  add("05", Spread("VAT included", amount(v.VatCents())));
  add("07", "REFUND " + amount(v.RefundCents()));
  std::string note = "Show this form with your goods at customs";
  std::reverse(note.begin(), note.end());
  add("15", note);  // the printer reverses it back
  add("61", SimBase64("Grazie \xC2\xB7 Danke \xC2\xB7 Merci \xC2\xB7 Gracias \xC2\xB7 Dzi\xC4\x99kujemy"));
  add("11", v.fNumber);
  add("21", "TFV:" + v.fNumber);
  add("22", aSupportUrl);
  add("23", "TFR:" + v.fNumber + ":" + SimFormatCents(v.RefundCents()));
  add("51", "layout:shopper-copy");
  add("70", "");
  add("13", "");
  add("10", "STORE COPY");
  add("02", "Voucher " + v.fNumber);
  add("06", sh.fFirstName + " " + sh.fLastName);
  add("05", Spread("Refund", amount(v.RefundCents())));
  add("11", v.fNumber);
  add("71", "");
  add("72", "");

  // Escaping happens only here, so the values gathered above stay raw until each one is wrapped.
  std::string out = "<total_number_of_lines>" + std::to_string(lines.size() + 1) + "</total_number_of_lines>";
  for (const std::string& l : lines) out += "<line>" + EscapeXml(l) + "</line>";
  return out;
}
