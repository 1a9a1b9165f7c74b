// The test library driven through its exports, loaded as a host loads it. Each test loads a
// fresh copy (and unloads it afterwards), so handles start at 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/QvDate.h"
#include "core/QvUtf.h"
#include "platform/QvLocale.h"
#include "platform/QvPaths.h"
#include "tests/host/HostLibrary.h"

namespace {
// This is a minimal sale receipt with empty Lines, Taxes and Payments. The expected fragments
// below show its Number R-42 returned as VoucherNumber and ReceiptNumber, so those expectations
// depend on this value.
const char* const kReceipt =
    "<Receipt><Type>Sale</Type><Number>R-42</Number><DateTime>2025-06-11T10:00:00</DateTime>"
    "<Lines/><Taxes/><Payments/></Receipt>";

// Builds a per-test id from the suite and test name, so each test writes its own log file, which
// SetUp deletes first.
std::string LogId() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string id = std::string(info->test_suite_name()) + "-" + info->name();
  // '/' is replaced so the id stays a single component of the log file name built by LogFile.
  for (char& c : id)
    if (c == '/') c = '-';
  return id;
}

// A request of the test driver over an HTTP channel (never connected).
std::string Request(const std::string& aInner = "", const std::string& aParameters = "", const std::string& aHead = "") {
  // Driver, LogId, the optional head (such as Handle), Connection and Parameters come in that
  // order. aInner, such as a Receipt or Eligibility element, follows Parameters as a sibling.
  return "<ReceiptPrinterManager><Driver>QVTF_TEST_10</Driver><LogId>" + LogId() + "</LogId>" + aHead +
         "<Connection><Type>HTTP</Type><URL>http://127.0.0.1:9/</URL></Connection><Parameters>" + aParameters +
         "</Parameters>" + aInner + "</ReceiptPrinterManager>";
}
// The handle goes in the head slot, before Connection. A request without a Handle makes an
// operation create a device.
std::string WithHandle(int aHandle, const std::string& aInner = "") {
  return Request(aInner, "", "<Handle>" + std::to_string(aHandle) + "</Handle>");
}

// The directory is LogFiles/TaxFree/ under the executable's directory, built with the platform
// separator.
std::string LogDir() {
  return QvExecutableDir() + "LogFiles" + kQvPathDelim + "TaxFree" + kQvPathDelim;
}
std::string LogFile(const std::string& aLogId) {
  // The name is the driver key, the log id and today's compact date, joined by underscores.
  return LogDir() + "QVTF_TEST_10_" + aLogId + "_" + DateToCompact(TodayLocal()) + ".log";
}

std::string Join(const std::vector<std::string>& aLines) {
  std::string s;
  // Joins with CRLF and no trailing break, the separator used between fragment elements, so
  // {"a","b"} becomes "a\r\nb".
  for (const auto& l : aLines) s += (s.empty() ? "" : "\r\n") + l;
  return s;
}

// Element names of a fragment: every element starts a line; an escaped text may hold line
// breaks of its own, but never a '<'.
std::vector<std::string> ElementNames(const std::string& aFragment) {
  // For "<A>x</A>\r\n<B></B>" the first name read is A. The next "\r\n<" sits right after </A>,
  // and skipping two bytes puts at on the '<' of B, giving ["A","B"].
  std::vector<std::string> names;
  for (size_t at = 0; at != std::string::npos;) {
    // For "<Error>True</Error>" at 0, find('>') is 6, so substr(1, 5) gives "Error".
    names.push_back(aFragment.substr(at + 1, aFragment.find('>', at) - at - 1));
    at = aFragment.find("\r\n<", at);
    // npos from the search ends the loop after the last element.
    if (at != std::string::npos) at += 2;
  }
  return names;
}

std::vector<std::string> ReadLines(const std::string& aFile) {
  std::ifstream in(aFile);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) {
    // getline splits only on LF, so a CR left on a CRLF line is dropped before comparing.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  return lines;
}

class Exports : public testing::Test {
protected:
  // Removing first means the log assertions see only this run's entries. A file that does not
  // exist makes remove return false, not throw.
  void SetUp() override {
    std::filesystem::remove(LogFile(LogId()));
    fLib = std::make_unique<HostLibrary>(QVTF_TESTDRIVER_PATH);
  }
  // Resetting unloads the library. UnloadClosesOpenDevicesAndReloadStartsFresh relies on unloading
  // closing open devices.
  void TearDown() override { fLib.reset(); }
  ExportReply Call(const std::string& aExport, const std::string& aText) { return fLib->Call(aExport, aText); }
  std::unique_ptr<HostLibrary> fLib;
};

// These are the element names of each export's fragment, in order. PRINT has 17 of its own, and
// every export ends with Error, ErrorText and LogFileName. ExpectFailure checks failed calls
// against this table too, so a fragment must be complete whatever the outcome.
const std::map<std::string, std::vector<std::string>> kElements = {
    {"PRINT",
     {"TransactionID", "VoucherNumber", "CustomerName", "CustomerSurname", "CustomerAddress", "CustomerZipCode",
      "CustomerCity", "CustomerProvince", "CustomerCountry", "CustomerDateOfBirth", "CustomerEmail",
      "CustomerMobileNumber", "CustomerIdType", "CustomerIdNumber", "CustomerIdCountry", "ReceiptNumber",
      "InvoiceNumber", "Error", "ErrorText", "LogFileName"}},
    {"REPRINT", {"TransactionID", "VoucherNumber", "Error", "ErrorText", "LogFileName"}},
    {"VOID", {"TransactionID", "VoucherNumber", "Error", "ErrorText", "LogFileName"}},
    {"OPEN", {"Handle", "Error", "ErrorText", "LogFileName"}},
    {"CLOSE", {"Error", "ErrorText", "LogFileName"}},
    {"ELIGIBILITY",
     {"ResponseStatus", "GrossAmountEligibility", "CountryEligibility", "AmountBelowMinimum", "MinAmount",
      "AmountOverMaximum", "MaxAmount", "CreditCardEligibility", "Error", "ErrorText", "LogFileName"}},
    {"CHECKSTATUS",
     {"VoucherNumber", "Voided", "VoidedDate", "BackOfficeVoidedDate", "Confirmed", "ConfirmedDate", "Stamped",
      "StampedDate", "Refunded", "RefundedDate", "Debited", "DebitDate", "DebitRejectedDate", "LastUpdateDate",
      "Error", "ErrorText", "LogFileName"}},
    {"GETSUPPORT", {"Url", "Error", "ErrorText", "LogFileName"}},
};

// A failed call: complete fragment of the export, Error True, the message escaped in the
// fragment and plain in the error text, result -1.
void ExpectFailure(const ExportReply& aReply, const std::string& aExport, const std::string& aMessageStart) {
  EXPECT_EQ(aReply.Result, -1);
  EXPECT_EQ(ElementNames(aReply.Output), kElements.at(aExport)) << aReply.Output;
  EXPECT_NE(aReply.Output.find("<Error>True</Error>"), std::string::npos) << aReply.Output;
  // rfind at position 0 matches only at the start, so the message must begin with aMessageStart
  // but may continue after it.
  EXPECT_EQ(aReply.ErrorMessage.rfind(aMessageStart, 0), 0u) << aReply.ErrorMessage;
}
}  // namespace

TEST_F(Exports, EachExportWritesItsExactFragment) {
  // Operations report the per-test log file, while OPEN and CLOSE report an empty LogFileName.
  const std::string log = "<LogFileName>" + LogFile(LogId()) + "</LogFileName>";
  struct Case {
    std::string Export;
    std::string Inner;
    std::vector<std::string> Lines;
  };
  // In the ELIGIBILITY case the expected values satisfy 154.5 - 100 = 54.5 for AmountBelowMinimum,
  // and amounts carry no trailing zeros. Texts holding '&' come back as &amp;.
  const std::vector<Case> cases = {
      {"PRINT", kReceipt,
       {"<TransactionID>T-1</TransactionID>", "<VoucherNumber>R-42</VoucherNumber>",
        "<CustomerName>Anna &amp; Co</CustomerName>", "<CustomerSurname>Rossi</CustomerSurname>",
        "<CustomerAddress></CustomerAddress>", "<CustomerZipCode></CustomerZipCode>", "<CustomerCity></CustomerCity>",
        "<CustomerProvince></CustomerProvince>", "<CustomerCountry>ITA</CustomerCountry>",
        "<CustomerDateOfBirth>1899-12-30</CustomerDateOfBirth>", "<CustomerEmail>anna@example.org</CustomerEmail>",
        "<CustomerMobileNumber></CustomerMobileNumber>", "<CustomerIdType>Passport</CustomerIdType>",
        "<CustomerIdNumber></CustomerIdNumber>", "<CustomerIdCountry></CustomerIdCountry>",
        "<ReceiptNumber>R-42</ReceiptNumber>", "<InvoiceNumber></InvoiceNumber>", "<Error>False</Error>",
        "<ErrorText></ErrorText>", log}},
      {"REPRINT", kReceipt,
       {"<TransactionID>T-2</TransactionID>", "<VoucherNumber>R-42</VoucherNumber>", "<Error>False</Error>",
        "<ErrorText></ErrorText>", log}},
      {"VOID", kReceipt,
       {"<TransactionID>V-3</TransactionID>", "<VoucherNumber>R-42</VoucherNumber>", "<Error>False</Error>",
        "<ErrorText></ErrorText>", log}},
      {"CHECKSTATUS", kReceipt,
       {"<VoucherNumber>R-42</VoucherNumber>", "<Voided>True</Voided>", "<VoidedDate>2024-03-07T14:05:09</VoidedDate>",
        "<BackOfficeVoidedDate>1899-12-30T00:00:00</BackOfficeVoidedDate>", "<Confirmed>False</Confirmed>",
        "<ConfirmedDate>1899-12-30T00:00:00</ConfirmedDate>", "<Stamped>False</Stamped>",
        "<StampedDate>1899-12-30T00:00:00</StampedDate>", "<Refunded>True</Refunded>",
        "<RefundedDate>1899-12-30T00:00:00</RefundedDate>", "<Debited>False</Debited>",
        "<DebitDate>1899-12-30T00:00:00</DebitDate>", "<DebitRejectedDate>1899-12-30T00:00:00</DebitRejectedDate>",
        "<LastUpdateDate>1899-12-30T00:00:00</LastUpdateDate>", "<Error>False</Error>", "<ErrorText></ErrorText>",
        log}},
      {"ELIGIBILITY",
       "<Eligibility><CountryISOAlphaCode>it</CountryISOAlphaCode><GrossAmount>100</GrossAmount>"
       "<CreditCard>yes</CreditCard></Eligibility>",
       {"<ResponseStatus>True</ResponseStatus>", "<GrossAmountEligibility>False</GrossAmountEligibility>",
        "<CountryEligibility>True</CountryEligibility>", "<AmountBelowMinimum>54.5</AmountBelowMinimum>",
        "<MinAmount>154.5</MinAmount>", "<AmountOverMaximum>100</AmountOverMaximum>", "<MaxAmount>100</MaxAmount>",
        "<CreditCardEligibility>True</CreditCardEligibility>", "<Error>False</Error>", "<ErrorText></ErrorText>",
        log}},
      {"GETSUPPORT", "",
       {"<Url>https://support.example.org/?a=1&amp;b=2</Url>", "<Error>False</Error>", "<ErrorText></ErrorText>", log}},
      {"OPEN", "", {"<Handle>7</Handle>", "<Error>False</Error>", "<ErrorText></ErrorText>", "<LogFileName></LogFileName>"}},
      {"CLOSE", "", {"<Error>False</Error>", "<ErrorText></ErrorText>", "<LogFileName></LogFileName>"}},
  };
  for (const auto& c : cases) {
    // Without a Handle each operation creates (and keeps) a device of its own: handles 1 to 6.
    const std::string request = c.Export == "CLOSE" ? WithHandle(7) : Request(c.Inner);
    const ExportReply reply = Call(c.Export, request);
    // The whole fragment is compared, so element order, CRLF separators and escaping all count.
    EXPECT_EQ(reply.Output, Join(c.Lines)) << c.Export;
    EXPECT_EQ(reply.ErrorMessage, "") << c.Export;
    EXPECT_EQ(reply.Result, 0) << c.Export;
  }
}

TEST_F(Exports, OpenNumbersFromOneAndCloseRemoves) {
  // Keeps the text before "</Handle>", so "<Handle>1</Handle>..." yields "<Handle>1".
  auto handleOf = [](const ExportReply& r) { return r.Output.substr(0, r.Output.find("</Handle>")); };
  EXPECT_EQ(handleOf(Call("OPEN", Request())), "<Handle>1");
  EXPECT_EQ(handleOf(Call("OPEN", Request())), "<Handle>2");
  // Opening an existing handle returns it rather than creating handle 3.
  EXPECT_EQ(handleOf(Call("OPEN", WithHandle(1))), "<Handle>1");  // an open device: same handle

  // Handle 7 was never issued, and the failure fragment reports Handle 0.
  ExportReply missing = Call("OPEN", WithHandle(7));
  ExpectFailure(missing, "OPEN", "Device Handle not found");
  EXPECT_EQ(missing.Output, Join({"<Handle>0</Handle>", "<Error>True</Error>",
                                  "<ErrorText>Device Handle not found</ErrorText>", "<LogFileName></LogFileName>"}));

  // CLOSE without a Handle is refused rather than creating a device.
  ExpectFailure(Call("CLOSE", Request()), "CLOSE", "TaxFree Device has not previously opened");
  EXPECT_EQ(Call("CLOSE", WithHandle(1)).Result, 0);
  // Once closed, the handle is unknown to every export, not only CLOSE.
  ExpectFailure(Call("CLOSE", WithHandle(1)), "CLOSE", "Device Handle not found");
  ExpectFailure(Call("PRINT", WithHandle(1, kReceipt)), "PRINT", "Device Handle not found");

  // Handles only grow; a negative handle counts as none and creates a device.
  EXPECT_EQ(Call("PRINT", WithHandle(-5, kReceipt)).Result, 0);
  // The PRINT with -5 took handle 3, so this OPEN gets 4, and closed handle 1 is not reused.
  EXPECT_EQ(handleOf(Call("OPEN", Request())), "<Handle>4");
  // An operation on an open device uses it.
  EXPECT_NE(Call("PRINT", WithHandle(2, kReceipt)).Output.find("<TransactionID>T-2</TransactionID>"), std::string::npos);
}

// Every malformed request still yields the export's full fragment, with Error True and result -1.
TEST_F(Exports, MalformedRequestsFailWithACompleteFragment) {
  struct Case {
    const char* Name;
    std::string Export;
    std::string Text;
    std::string Message;
  };
  // The 100000 nested elements are refused with the nesting message by both OPEN and PRINT, not by
  // the generic XML message.
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "<a>";
  for (int i = 0; i < 100000; ++i) nested += "</a>";
  // The root's name is not checked, since <R> passes. Messages quote the text as sent, so " tcp"
  // keeps its space. The driver key is matched case-sensitively. "&#9;" reaches the LogId check as
  // a tab after XML decoding.
  const std::vector<Case> cases = {
      {"not XML", "OPEN", "hello", "Request is not well-formed XML"},
      {"empty text", "PRINT", "", "Request is not well-formed XML"},
      {"unclosed", "CLOSE", "<ReceiptPrinterManager><Handle>1</Handle>", "Request is not well-formed XML"},
      {"bare root", "OPEN", "<Anything/>", "Parameters node not found"},
      {"no Parameters", "PRINT", "<ReceiptPrinterManager><Driver>QVTF_TEST_10</Driver></ReceiptPrinterManager>",
       "Parameters node not found"},
      {"connection type", "OPEN",
       "<R><Driver>QVTF_TEST_10</Driver><Connection><Type> tcp</Type></Connection><Parameters/></R>",
       "Connection Type  tcp is not valid"},
      {"parity", "OPEN",
       "<R><Connection><Type>Serial</Type><Parity>mark</Parity></Connection><Parameters/></R>",
       "Connection Parity mark is not valid"},
      {"handle text", "CLOSE", "<R><Handle>one</Handle><Parameters/></R>", "Error in processing node Handle as integer."},
      {"port text", "OPEN", "<R><Connection><Type>tcp</Type><Port>x</Port></Connection><Parameters/></R>",
       "Error in processing node Port as integer."},
      {"timeout parameter", "OPEN", Request("", "<ConnectTimeout>abc</ConnectTimeout>"), "'abc' is not a valid integer value"},
      {"unknown driver", "ELIGIBILITY", "<R><Driver>NOPE</Driver><Parameters/><Eligibility/></R>",
       "TaxFree Driver [NOPE] not registered."},
      {"driver case", "OPEN", "<R><Driver>qvtf_test_10</Driver><Parameters/></R>",
       "TaxFree Driver [qvtf_test_10] not registered."},
      {"no Eligibility", "ELIGIBILITY", Request(), "Eligibility node not found"},
      {"no Receipt", "REPRINT", Request(), "Receipt node not found"},
      {"deep", "OPEN", nested, "Request is nested too deeply"},
      {"deep, code page step", "PRINT", nested, "Request is nested too deeply"},
      {"unclosed, device operation", "ELIGIBILITY", "<R><Parameters/><Eligibility>", "Request is not well-formed XML"},
      {"LogId parent", "OPEN", "<R><Driver>QVTF_TEST_10</Driver><LogId>../../escaped</LogId><Connection><Type>HTTP</Type></Connection><Parameters/></R>",
       "LogId [../../escaped] cannot be part of a log file name"},
      {"LogId separator", "PRINT", "<R><Driver>QVTF_TEST_10</Driver><LogId>a\\b</LogId><Connection><Type>HTTP</Type></Connection><Parameters/>" + std::string(kReceipt) + "</R>",
       "LogId [a\\b] cannot be part of a log file name"},
      {"LogId control", "GETSUPPORT", "<R><Driver>QVTF_TEST_10</Driver><LogId>a&#9;b</LogId><Connection><Type>HTTP</Type></Connection><Parameters/></R>",
       "LogId [a\tb] cannot be part of a log file name"},
      {"create fails", "OPEN", Request("", "<TestFailCreate>no device today</TestFailCreate>"), "no device today"},
      {"driver raises", "GETSUPPORT", Request("", "<TestThrow>service & co down</TestThrow>"), "service & co down"},
  };
  // SCOPED_TRACE tags every failure inside ExpectFailure with the case name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ExpectFailure(Call(c.Export, c.Text), c.Export, c.Message);
  }
  // Only the device whose operation raised was registered (handle 1); the refused requests
  // used no handle.
  EXPECT_EQ(Call("OPEN", Request()).Output.substr(0, 17), "<Handle>2</Handle");
  // The LogId with parent steps produced no file beside the executable or directly under LogFiles.
  EXPECT_FALSE(std::filesystem::exists(QvExecutableDir() + "escaped_" + DateToCompact(TodayLocal()) + ".log"));
  EXPECT_FALSE(std::filesystem::exists(QvExecutableDir() + "LogFiles/escaped_" + DateToCompact(TodayLocal()) + ".log"));
}

TEST_F(Exports, HostTextThatIsNotARequest) {
  std::u16string lone = u"<R><Driver>QVTF_TEST_10</Driver><LogId>x";
  // 0xD800 is a high surrogate with no low surrogate after it, so the text is not valid UTF-16.
  lone += char16_t(0xD800);
  lone += u"</LogId><Parameters/></R>";
  ExpectFailure(fLib->CallRaw("OPEN", lone), "OPEN", "Request text is not valid UTF-16");

  // 8 Mi + 1 characters are refused as too large.
  const std::u16string huge(8u * 1024u * 1024u + 1u, u' ');
  ExpectFailure(fLib->CallRaw("PRINT", huge), "PRINT", "Request too large");

  // A length prefix that does not match the text (here almost 4 GiB before a few characters) is
  // refused by the size check before any of the text is read.
  {
    // StringAllocatorLayout shows the prefix is a little-endian byte count. Here that is
    // 0xFFFFFFFE = 4294967294 bytes, reported as 4294967294 / 2 = 2147483647 characters. The
    // aggregate initialiser zeroes the remaining bytes, so the text is terminated.
    alignas(char16_t) unsigned char block[4 + 16] = {0xFE, 0xFF, 0xFF, 0xFF};
    // garbage points just past the prefix, where an export expects the first character, and
    // alignas keeps it aligned for char16_t.
    auto* garbage = reinterpret_cast<char16_t*>(block + 4);
    std::u16string_view(u"<R/>").copy(garbage, 4);
    // The export's raw function pointer is called, so the hand-built block reaches it unchanged.
    auto print = reinterpret_cast<qvtf_operation_fn>(fLib->Symbol("PRINT"));
    char16_t* out = nullptr;
    char16_t* error = nullptr;
    ExportReply reply;
    reply.Result = print(garbage, &out, &error);
    // Either pointer may be left null, so an empty view is used. Len reads the character count
    // from the prefix.
    reply.Output = Utf16ToUtf8(std::u16string_view(out == nullptr ? u"" : out, fLib->Len(out)));
    reply.ErrorMessage = Utf16ToUtf8(std::u16string_view(error == nullptr ? u"" : error, fLib->Len(error)));
    // Reply strings come from the library's allocator and go back through its Free.
    fLib->Free(out);
    fLib->Free(error);
    ExpectFailure(reply, "PRINT", "Request too large: 2147483647 characters");
  }

  // Null output pointers are not written through.
  auto open = reinterpret_cast<qvtf_operation_fn>(fLib->Symbol("OPEN"));
  const std::u16string text = u"<R/>";
  // Alloc builds a length-prefixed string, the form an export reads.
  char16_t* in = fLib->Alloc(text.data(), static_cast<uint32_t>(text.size()));
  EXPECT_EQ(open(in, nullptr, nullptr), -1);
  // A null request is refused with -1 as well.
  EXPECT_EQ(open(nullptr, nullptr, nullptr), -1);
  fLib->Free(in);
}

TEST_F(Exports, DriverErrorsReachTheResponse) {
  // After XML decoding the parameter holds a code before '|' and the message after it. Only the
  // message reaches ErrorMessage, unescaped, and the fragment escapes it again.
  const ExportReply reply = Call("PRINT", Request(kReceipt, "<TestError>-10|Service refused: A &amp; B</TestError>"));
  ExpectFailure(reply, "PRINT", "Service refused: A & B");
  EXPECT_EQ(reply.ErrorMessage, "Service refused: A & B");
  EXPECT_NE(reply.Output.find("<ErrorText>Service refused: A &amp; B</ErrorText>"), std::string::npos);
  // The record is kept on a driver-reported failure, log file name included.
  EXPECT_NE(reply.Output.find("<CustomerName>Anna &amp; Co</CustomerName>"), std::string::npos);
  EXPECT_NE(reply.Output.find("<LogFileName>" + LogFile(LogId()) + "</LogFileName>"), std::string::npos);
}

TEST_F(Exports, DeviceLogHasStartBannersAndStop) {
  ASSERT_EQ(Call("OPEN", Request()).Result, 0);
  ASSERT_EQ(Call("CHECKSTATUS", WithHandle(1, kReceipt)).Result, 0);
  ASSERT_EQ(Call("ELIGIBILITY", WithHandle(1, "<Eligibility/>")).Result, 0);
  ASSERT_EQ(Call("CLOSE", WithHandle(1)).Result, 0);
  // The log has six lines: START from OPEN, a banner and one driver line for each of the two
  // operations, then STOP from CLOSE. OPEN and CLOSE write no banner.
  const std::vector<std::string> lines = ReadLines(LogFile(LogId()));
  ASSERT_EQ(lines.size(), 6u) << LogFile(LogId());
  // Each log line has a prefix ending in " - ", which entry strips.
  auto entry = [](const std::string& l) { return l.substr(l.find(" - ") + 3); };
  EXPECT_EQ(entry(lines[0]), "*************************** START ***************************");
  // A banner is 60 dashes, a space and the operation name.
  EXPECT_EQ(entry(lines[1]), std::string(60, '-') + " CheckStatus");
  EXPECT_EQ(entry(lines[2]), "test driver CheckStatus");
  EXPECT_EQ(entry(lines[3]), std::string(60, '-') + " Eligibility");
  EXPECT_EQ(entry(lines[4]), "test driver Eligibility");
  EXPECT_EQ(entry(lines[5]), "*************************** STOP ****************************");
}

TEST_F(Exports, UnloadClosesOpenDevicesAndReloadStartsFresh) {
  ASSERT_EQ(Call("OPEN", Request()).Result, 0);
  ASSERT_EQ(Call("CHECKSTATUS", WithHandle(1, kReceipt)).Result, 0);
  // Unloading with handle 1 still open must close it, so the log ends with STOP.
  fLib.reset();
  const std::vector<std::string> lines = ReadLines(LogFile(LogId()));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("STOP"), std::string::npos);
  fLib = std::make_unique<HostLibrary>(QVTF_TESTDRIVER_PATH);
  // A fresh load numbers handles from 1 again.
  EXPECT_EQ(Call("OPEN", Request()).Output.substr(0, 17), "<Handle>1</Handle");
}

TEST_F(Exports, VersionOfRegisteredDriversOnly) {
  // VERSION takes the bare driver key, not an XML request.
  const ExportReply known = Call("VERSION", "QVTF_TEST_10");
  EXPECT_EQ(known.Result, 0);
  EXPECT_EQ(known.Output, "Version 1.04 - " + QvFormatShortDate(2025, 6, 11));
  EXPECT_EQ(known.ErrorMessage, "");
  // The lookup is case-sensitive. A lowercase, empty or unregistered key still returns 0, with
  // empty output rather than a failure.
  for (const char* key : {"qvtf_test_10", "", "QVTF_VEZOVO_10"}) {
    const ExportReply unknown = Call("VERSION", key);
    EXPECT_EQ(unknown.Result, 0);
    EXPECT_EQ(unknown.Output, "") << key;
  }
}

TEST_F(Exports, PrintAppliesTheRequestCodePage) {
  // U+00C3 is byte 0xC3 in the ANSI code page, which Windows-1253 reads as Greek capital gamma.
  const std::string receipt =
      "<Receipt><Type>Sale</Type><Number>N\xC3\x83</Number><DateTime>2025-06-11T10:00:00</DateTime>"
      "<Lines/><Taxes/><Payments/></Receipt>";
  EXPECT_NE(Call("PRINT", Request(receipt, "<CP>GR</CP>")).Output.find("<VoucherNumber>N\xCE\x93</VoucherNumber>"),
            std::string::npos);
  // An empty CP with FPCP gr leaves the number unconverted.
  EXPECT_NE(Call("PRINT", Request(receipt, "<CP></CP><FPCP>gr</FPCP>")).Output.find("<VoucherNumber>N\xC3\x83<"),
            std::string::npos);
  // Any other code page keeps the texts as typed, also letters the Western code page has not.
  const std::string names = "\xC5\x81ukasz G\xC5\x91z\xC5\x91 \xC5\xA0imi\xC4\x87";  // Łukasz Gőző Šimić
  std::string named = receipt;
  // Replaces the three bytes "N\xC3\x83", N plus a two-byte character, with the names.
  named.replace(named.find("N\xC3\x83"), 3, names);
  for (const char* codePage : {"<CP>it</CP>", "<CP>IT</CP>", "<CP>1250</CP>", "<FPCP>en</FPCP>"})
    EXPECT_NE(Call("PRINT", Request(named, codePage)).Output.find("<VoucherNumber>" + names + "</VoucherNumber>"),
              std::string::npos)
        << codePage;
  // Other exports never look at the code page.
  EXPECT_NE(Call("REPRINT", Request(receipt, "<CP>gr</CP>")).Output.find("<VoucherNumber>N\xC3\x83<"),
            std::string::npos);
}

TEST_F(Exports, StringAllocatorLayout) {
  char16_t* s = fLib->Alloc(u"abc", 3);
  ASSERT_NE(s, nullptr);
  // The four bytes before the text hold its byte length, 3 characters * 2 = 6, little-endian.
  const auto* block = reinterpret_cast<const unsigned char*>(s) - 4;
  EXPECT_EQ(block[0], 6);
  EXPECT_EQ(block[1] | block[2] | block[3], 0);
  EXPECT_EQ(std::u16string(s, 3), u"abc");
  // A zero character follows the counted characters.
  EXPECT_EQ(s[3], u'\0');
  EXPECT_EQ(fLib->Len(s), 3u);
  fLib->Free(s);

  // A null source with length 2 gives two zero characters plus the terminator.
  char16_t* zeros = fLib->Alloc(nullptr, 2);
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(fLib->Len(zeros), 2u);
  EXPECT_EQ(zeros[0] | zeros[1] | zeros[2], 0);
  fLib->Free(zeros);

  EXPECT_EQ(fLib->Len(nullptr), 0u);
  fLib->Free(nullptr);
  // The byte count 2 * 0xFFFFFFFF would not fit the 32-bit prefix, and Alloc returns null instead
  // of a block.
  EXPECT_EQ(fLib->Alloc(u"x", 0xFFFFFFFFu), nullptr);
}
