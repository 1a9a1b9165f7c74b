// Response fragments of the request wrappers: one element per line, no root, no declaration.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/uQV_Base.h"
#include "host/uQVTaxFreeWrapper.h"

namespace {
// One pass gives the same text as replacing & first and then < > " ': no entity is escaped twice.
// The runs between markup characters go out whole: an append per character costs more than the
// rest of building a fragment.
constexpr auto kMarkup = [] {
  std::array<bool, 256> markup{};
  for (unsigned char c : std::string_view("&<>\"'")) markup[c] = true;
  return markup;
}();

// Non-zero when one of the 8 bytes packed in aWord is a markup character (a byte's lane of
// x ^ c is zero where the byte is c). Texts are scanned a word at a time: a test per character
// cost a coverage callback each in the fuzz targets, most of what escaping cost there.
uint64_t MarkupLanes(uint64_t aWord) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  auto zeroLanes = [](uint64_t x) { return (x - kOnes) & ~x & (kOnes * 0x80); };
  return zeroLanes(aWord ^ (kOnes * '&')) | zeroLanes(aWord ^ (kOnes * '<')) | zeroLanes(aWord ^ (kOnes * '>')) |
         zeroLanes(aWord ^ (kOnes * '"')) | zeroLanes(aWord ^ (kOnes * '\''));
}

void AppendEscaped(std::string& aOut, std::string_view aText) {
  const char* s = aText.data();
  const size_t n = aText.size();
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + i, sizeof word);
      if (MarkupLanes(word) == 0) {
        i += 7;  // and the loop's step: the 8 bytes hold no markup
        continue;
      }
    }
    if (!kMarkup[static_cast<unsigned char>(s[i])]) continue;
    const char* entity;
    switch (s[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      default: entity = "&apos;"; break;
    }
    aOut.append(s + run, i - run);
    aOut += entity;
    run = i + 1;
  }
  aOut.append(s + run, n - run);
}

// Every text goes out escaped: a service or shopper text such as "Ann & <Co>" or one holding
// "</CustomerAddress><VoucherNumber>" must read back as itself, never as markup.
class FragmentWriter {
public:
  // Room for a whole fragment of any operation with the usual texts: growing from empty took
  // seven allocations and copies per answer.
  FragmentWriter() { fText.reserve(1024); }
  void Text(const char* aName, std::string_view aValue) {
    if (!fText.empty()) fText += "\r\n";
    fText += '<';
    fText += aName;
    fText += '>';
    AppendEscaped(fText, aValue);
    fText += "</";
    fText += aName;
    fText += '>';
  }
  void Flag(const char* aName, bool aValue) { Text(aName, BoolToText(aValue)); }
  void Date(const char* aName, TDateTime aValue) { Text(aName, DateToISO(aValue)); }
  void DateTime(const char* aName, TDateTime aValue) { Text(aName, DateTimeToISO(false, aValue)); }
  void Amount(const char* aName, Currency aValue) { Text(aName, kTaxFreeWrapper::FormatCurr(aValue)); }
  // The three elements every fragment ends with.
  template <class TResult>
  void Tail(const TResult& r) {
    Flag("Error", r.Error);
    Text("ErrorText", r.ErrorText);
    Text("LogFileName", r.LogFileName);
  }
  std::string& Result() { return fText; }

private:
  std::string fText;
};

template <class TResult>
void Finish(FragmentWriter& aWriter, const TResult& r, std::string& aOutput, std::string& aErrorMessage,
            int16_t& aResult) {
  aWriter.Tail(r);
  aOutput = std::move(aWriter.Result());
  aErrorMessage = r.ErrorText;
  aResult = r.Error ? -1 : 0;
}
}  // namespace

std::string kTaxFreeWrapper::XMLEscape(std::string_view aText) {
  std::string result;
  result.reserve(aText.size());
  AppendEscaped(result, aText);
  return result;
}

std::string kTaxFreeWrapper::FormatCurr(Currency aValue) {
  std::string text = CurrToDotStr(aValue);
  std::erase(text, ',');
  return text;
}

void kTaxFreeWrapper_PRINT::Format(std::string& aOutput, std::string& aErrorMessage, int16_t& aResult) {
  FragmentWriter w;
  const auto& r = fResult;
  w.Text("TransactionID", r.TransactionID);
  w.Text("VoucherNumber", r.VoucherNumber);
  w.Text("CustomerName", r.CustomerName);
  w.Text("CustomerSurname", r.CustomerSurname);
  w.Text("CustomerAddress", r.CustomerAddress);
  w.Text("CustomerZipCode", r.CustomerZipCode);
  w.Text("CustomerCity", r.CustomerCity);
  w.Text("CustomerProvince", r.CustomerProvince);
  w.Text("CustomerCountry", r.CustomerCountry);
  w.Date("CustomerDateOfBirth", r.CustomerDateOfBirth);
  w.Text("CustomerEmail", r.CustomerEMail);
  w.Text("CustomerMobileNumber", r.CustomerMobileNumber);
  w.Text("CustomerIdType", r.CustomerIdType);
  w.Text("CustomerIdNumber", r.CustomerIdNumber);
  w.Text("CustomerIdCountry", r.CustomerIdCountry);
  w.Text("ReceiptNumber", r.ReceiptNumber);
  w.Text("InvoiceNumber", r.InvoiceNumber);
  Finish(w, r, aOutput, aErrorMessage, aResult);
}

void kTaxFreeWrapper_REPRINT::Format(std::string& aOutput, std::string& aErrorMessage, int16_t& aResult) {
  FragmentWriter w;
  w.Text("TransactionID", fResult.TransactionID);
  w.Text("VoucherNumber", fResult.VoucherNumber);
  Finish(w, fResult, aOutput, aErrorMessage, aResult);
}

void kTaxFreeWrapper_VOID::Format(std::string& aOutput, std::string& aErrorMessage, int16_t& aResult) {
  FragmentWriter w;
  w.Text("TransactionID", fResult.TransactionID);
  w.Text("VoucherNumber", fResult.VoucherNumber);
  Finish(w, fResult, aOutput, aErrorMessage, aResult);
}

void kTaxFreeWrapper_OPEN::Format(std::string& aOutput, std::string& aErrorMessage, int16_t& aResult) {
  FragmentWriter w;
  w.Text("Handle", std::to_string(fResult.Handle));
  Finish(w, fResult, aOutput, aErrorMessage, aResult);
}

void kTaxFreeWrapper_CLOSE::Format(std::string& aOutput, std::string& aErrorMessage, int16_t& aResult) {
  FragmentWriter w;
  Finish(w, fResult, aOutput, aErrorMessage, aResult);
}

void kTaxFreeWrapper_ELIGIBILITY::Format(std::string& aOutput, std::string& aErrorMessage, int16_t& aResult) {
  FragmentWriter w;
  const auto& r = fResult;
  w.Flag("ResponseStatus", r.ResponseStatus);
  w.Flag("GrossAmountEligibility", r.GrossAmountEligibility);
  w.Flag("CountryEligibility", r.CountryEligibility);
  w.Amount("AmountBelowMinimum", r.AmountBelowMinimum);
  w.Amount("MinAmount", r.MinAmount);
  w.Amount("AmountOverMaximum", r.AmountOverMaximum);
  w.Amount("MaxAmount", r.MaxAmount);
  w.Flag("CreditCardEligibility", r.CreditCardEligibility);
  Finish(w, r, aOutput, aErrorMessage, aResult);
}

void kTaxFreeWrapper_CHECKSTATUS::Format(std::string& aOutput, std::string& aErrorMessage, int16_t& aResult) {
  FragmentWriter w;
  const auto& r = fResult;
  w.Text("VoucherNumber", r.VoucherNumber);
  w.Flag("Voided", r.Voided);
  w.DateTime("VoidedDate", r.VoidedDate);
  w.DateTime("BackOfficeVoidedDate", r.BackOfficeVoidedDate);
  w.Flag("Confirmed", r.Confirmed);
  w.DateTime("ConfirmedDate", r.ConfirmedDate);
  w.Flag("Stamped", r.Stamped);
  w.DateTime("StampedDate", r.StampedDate);
  w.Flag("Refunded", r.Refunded);
  w.DateTime("RefundedDate", r.RefundedDate);
  w.Flag("Debited", r.Debited);
  w.DateTime("DebitDate", r.DebitDate);
  w.DateTime("DebitRejectedDate", r.DebitRejectedDate);
  w.DateTime("LastUpdateDate", r.LastUpdateDate);
  Finish(w, r, aOutput, aErrorMessage, aResult);
}

void kTaxFreeWrapper_GETSUPPORT::Format(std::string& aOutput, std::string& aErrorMessage, int16_t& aResult) {
  FragmentWriter w;
  w.Text("Url", fResult.Url);
  Finish(w, fResult, aOutput, aErrorMessage, aResult);
}
