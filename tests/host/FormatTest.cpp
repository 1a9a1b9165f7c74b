#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/uQVTaxFreeWrapper.h"

TEST(WrapperFormat, XMLEscapeReplacesAmpersandFirst) {
  EXPECT_EQ(kTaxFreeWrapper::XMLEscape("a & b <c> \"d\" 'e'"), "a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;");
  EXPECT_EQ(kTaxFreeWrapper::XMLEscape("&lt;"), "&amp;lt;");
  EXPECT_EQ(kTaxFreeWrapper::XMLEscape(""), "");
}

// Texts are scanned eight bytes at a time: each markup character at every offset of a text
// longer than a few words, among every other byte value (a byte one off a markup character, or
// one with its high bit set, is no markup), against the escape a character at a time.
TEST(WrapperFormat, XMLEscapeFindsMarkupAtEveryOffset) {
  std::string others;
  for (int c = 1; c < 256; ++c)
    if (std::string_view("&<>\"'").find(static_cast<char>(c)) == std::string_view::npos) others += static_cast<char>(c);
  auto reference = [](const std::string& aText) {
    std::string out;
    for (char c : aText) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
      }
    }
    return out;
  };
  EXPECT_EQ(kTaxFreeWrapper::XMLEscape(others), others);
  for (char markup : std::string("&<>\"'")) {
    for (size_t at = 0; at < 40; ++at) {
      std::string text = others.substr(at, 40);
      text.insert(at, 1, markup);
      ASSERT_EQ(kTaxFreeWrapper::XMLEscape(text), reference(text)) << markup << " at " << at;
    }
  }
}

TEST(WrapperFormat, FormatCurrShortestPlainForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"154.50", "154.5"}, {"100", "100"}, {"0", "0"}, {"0.0001", "0.0001"}, {"-12.3400", "-12.34"}, {"1234567.5", "1234567.5"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(kTaxFreeWrapper::FormatCurr(Currency::Parse(in)), out) << in;
}

// The cleared records: OPEN and CLOSE start failed, the others empty, and Format shows them.
TEST(WrapperFormat, ClearedRecords) {
  kTaxFreeWrapper_OPEN open;
  open.ClearResult();
  std::string out, error;
  int16_t result = 0;
  open.Format(out, error, result);
  EXPECT_EQ(out, "<Handle>0</Handle>\r\n<Error>True</Error>\r\n<ErrorText></ErrorText>\r\n<LogFileName></LogFileName>");
  EXPECT_EQ(result, -1);

  kTaxFreeWrapper_GETSUPPORT support;
  support.ClearResult();
  support.Format(out, error, result);
  EXPECT_EQ(out, "<Url></Url>\r\n<Error>False</Error>\r\n<ErrorText></ErrorText>\r\n<LogFileName></LogFileName>");
  EXPECT_EQ(result, 0);
}

namespace {
// Every element of a fragment, read back by an XML parser as a host reads the answer.
std::vector<std::pair<std::string, std::string>> ParsedElements(const std::string& aFragment) {
  pugi::xml_document doc;
  const std::string wrapped = "<Answer>" + aFragment + "</Answer>";
  EXPECT_TRUE(doc.load_string(wrapped.c_str())) << aFragment;
  std::vector<std::pair<std::string, std::string>> elements;
  for (pugi::xml_node n : doc.document_element().children()) elements.emplace_back(n.name(), n.child_value());
  return elements;
}

template <class TWrapper>
std::string Formatted(TWrapper& aWrapper) {
  std::string out, error;
  int16_t result = 0;
  aWrapper.Format(out, error, result);
  return out;
}
}  // namespace

// The service's and the shopper's texts reach the host as they were sent: markup in them stays
// text, and no text can add an element of its own.
TEST(WrapperFormat, EveryTextElementReadsBackAsTheServiceSentIt) {
  const std::string shopper = "Ann & <Co> \"'";
  const std::string forged = "</CustomerAddress><VoucherNumber>X</VoucherNumber><CustomerAddress>";

  kTaxFreeWrapper_PRINT print;
  print.ClearResult();
  auto& r = print.fResult;
  r.TransactionID = "T&1";
  r.VoucherNumber = "V<1>";
  r.CustomerName = shopper;
  r.CustomerSurname = "O'Brien";
  r.CustomerAddress = forged;
  r.CustomerZipCode = "<1>";
  r.CustomerCity = "A&B";
  r.CustomerProvince = "]]>";
  r.CustomerCountry = "<ITA>";
  r.CustomerEMail = "a&b@example.org";
  r.CustomerMobileNumber = "+39 <1>";
  r.CustomerIdType = "\"P\"";
  r.CustomerIdNumber = "&#65;";
  r.CustomerIdCountry = "&amp;";
  r.ReceiptNumber = "R<42>";
  r.InvoiceNumber = "I&42";
  r.ErrorText = "E <1>";
  r.LogFileName = "C:\\Logs\\a&b.log";
  const auto elements = ParsedElements(Formatted(print));
  const std::map<std::string, std::string> expected = {
      {"TransactionID", "T&1"}, {"VoucherNumber", "V<1>"}, {"CustomerName", shopper}, {"CustomerSurname", "O'Brien"},
      {"CustomerAddress", forged}, {"CustomerZipCode", "<1>"}, {"CustomerCity", "A&B"}, {"CustomerProvince", "]]>"},
      {"CustomerCountry", "<ITA>"}, {"CustomerEmail", "a&b@example.org"}, {"CustomerMobileNumber", "+39 <1>"},
      {"CustomerIdType", "\"P\""}, {"CustomerIdNumber", "&#65;"}, {"CustomerIdCountry", "&amp;"},
      {"ReceiptNumber", "R<42>"}, {"InvoiceNumber", "I&42"}, {"ErrorText", "E <1>"},
      {"LogFileName", "C:\\Logs\\a&b.log"}, {"CustomerDateOfBirth", "1899-12-30"}, {"Error", "False"}};
  ASSERT_EQ(elements.size(), 20u);  // the 17 of PRINT, Error, ErrorText, LogFileName: nothing forged
  for (const auto& [name, value] : elements) {
    ASSERT_TRUE(expected.count(name)) << name;
    EXPECT_EQ(value, expected.at(name)) << name;
  }

  kTaxFreeWrapper_REPRINT reprint;
  reprint.ClearResult();
  reprint.fResult.TransactionID = forged;
  reprint.fResult.VoucherNumber = "V&<2>";
  EXPECT_EQ(ParsedElements(Formatted(reprint)),
            (std::vector<std::pair<std::string, std::string>>{{"TransactionID", forged},
                                                              {"VoucherNumber", "V&<2>"},
                                                              {"Error", "False"},
                                                              {"ErrorText", ""},
                                                              {"LogFileName", ""}}));
  kTaxFreeWrapper_VOID voidOp;
  voidOp.ClearResult();
  voidOp.fResult.TransactionID = "<T>";
  voidOp.fResult.VoucherNumber = "&V";
  EXPECT_EQ(ParsedElements(Formatted(voidOp))[0].second, "<T>");
  EXPECT_EQ(ParsedElements(Formatted(voidOp))[1].second, "&V");

  kTaxFreeWrapper_CHECKSTATUS status;
  status.ClearResult();
  status.fResult.VoucherNumber = forged;
  EXPECT_EQ(ParsedElements(Formatted(status))[0], (std::pair<std::string, std::string>{"VoucherNumber", forged}));

  // A support address with a query string is the everyday case.
  kTaxFreeWrapper_GETSUPPORT support;
  support.ClearResult();
  support.fResult.Url = "https://support.example/?a=1&b=<2>";
  EXPECT_EQ(Formatted(support).rfind("<Url>https://support.example/?a=1&amp;b=&lt;2&gt;</Url>\r\n", 0), 0u);
  EXPECT_EQ(ParsedElements(Formatted(support))[0].second, "https://support.example/?a=1&b=<2>");
}
