// PRINT end to end: the built library through its exports, the simulator, and the real shopper
// form helper under a display of its own (the test runs under xvfb-run). The simulator's page
// submits itself, so no person is needed.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/QvProcess.h"
#include "tests/integration/PrintSession.h"

namespace fs = std::filesystem;

namespace {

using Print = PrintSession;

std::string Key(const std::string& aTill, const std::string& aNumber, const std::string& aDateTime) {
  return "<CustomAttributes><TXFStoreCode>S1</TXFStoreCode><TXFTillCode>" + aTill + "</TXFTillCode><TXFReceiptNumber>" +
         aNumber + "</TXFReceiptNumber><TXFReceiptDateTime>" + aDateTime + "</TXFReceiptDateTime></CustomAttributes>";
}

// Two source sales: A (S1/2/45, 7 March 2026 09:05:03) and B (S1/3/46, 6 March 2026 18:30:00);
// product lines A, B, A; payments A cash, B gift card, A credit card, and one without attributes.
std::string TwoSalesReceipt() {
  const std::string a = Key("2", "45", "2026-03-07T09:05:03");
  const std::string b = Key("3", "46", "2026-03-06T18:30:00");
  return "<Receipt><Type>Sale</Type><StoreCode>S1</StoreCode><TillCode>2</TillCode><Number>45</Number>"
         "<DateTime>2026-03-07T09:05:03</DateTime><ExternalReference>FISC-45</ExternalReference>"
         "<CustomerName>Anna</CustomerName><CustomerSurname>Keller</CustomerSurname>"
         "<CustomerAddress>Via Roma 1/A</CustomerAddress><CustomerZIPCode>8001</CustomerZIPCode>"
         "<CustomerCity>Zurich</CustomerCity><CustomerProvince>ZH</CustomerProvince><CustomerCountry>CH</CustomerCountry>"
         "<CustomerIdType>Passport</CustomerIdType><CustomerIdNumber>X123</CustomerIdNumber>"
         "<CustomerIdCountry>FR</CustomerIdCountry><CustomerDateOfBirth>1985-04-12</CustomerDateOfBirth>"
         "<CustomerEmail>anna@example.ch</CustomerEmail><CustomerMobileNumber>+41 791234567</CustomerMobileNumber>"
         "<Lines>"
         "<ProductSale><Code>BAG</Code><Description>Bag</Description><Quantity>1</Quantity><TaxCode>A</TaxCode>"
         "<Price>10</Price><Amount>10</Amount>" + a + "</ProductSale>"
         "<ProductSale><Code>HAT</Code><Description>Hat</Description><Quantity>2</Quantity><TaxCode>B</TaxCode>"
         "<Price>6.25</Price><Amount>12.5</Amount>" + b + "</ProductSale>"
         "<ProductSale><Code>SCF</Code><Description>Scarf</Description><Quantity>1.5</Quantity><TaxCode>X</TaxCode>"
         "<Price>4.8967</Price><Amount>7.345</Amount>" + a + "</ProductSale>"
         "</Lines><Taxes>"
         "<Tax><Type>VAT</Type><Code>A</Code><Rate>22</Rate></Tax><Tax><Type>VAT</Type><Code>B</Code><Rate>10</Rate></Tax>"
         "</Taxes><Payments>"
         "<Payment><Type>Cash</Type><Amount>10</Amount>" + a + "</Payment>"
         "<Payment><Type>GiftCard</Type><Amount>12.5</Amount>" + b + "</Payment>"
         "<Payment><Type>CreditCard</Type><Amount>7.345</Amount>" + a + "</Payment>"
         "<Payment><Type>Cash</Type><Amount>5</Amount></Payment>"
         "</Payments></Receipt>";
}

const char* const kExpectedSetTaxFree =
    R"({"Type":"SetTaxFree","Datas":{"store":{"merchantId":"M\/1001","vatNumber":"IT01234567890","country":"380",)"
    R"("posVersion":"1.04","terminal":"2","operatorId":"NOS-S1-2"},"transaction":{"securityHash":)"
    R"("4f86a7ed1a542ecae025387baf2d96bf24127c4df477e9709203344289b73159","redirecttoUrl":)"
    R"("https:\/\/www.vezovo.com\/taxfree\/done\/","paymentCompleted":true,"binCode":null,"expiryDate":null,)"
    R"("cardSchemeId":null,"silentTransaction":false},"receipts":[)"
    // A
    R"({"date":"2026-03-07","time":"09:05:03","saleNumber":"S1-2-260703-090503-45","receiptNumber":"45",)"
    R"("uniqueId":"S122026030709050345","totalItems":"2.5","hash":null,"lineItems":[)"
    R"({"id":"1","description":"Bag","vatRate":"22.00","amount":"10.00","quantity":"1","eligible":true,)"
    R"("unitOfMeasure":null,"categoryCode":"GEN","serialNumber":null,"articleCode":"BAG"}],)"
    R"("paymentMethods":[{"amount":"10.00","paymentMethod":"1"},{"amount":"7.345","paymentMethod":"4"}]},)"
    // B
    R"({"date":"2026-03-06","time":"18:30:00","saleNumber":"S1-3-260603-183000-46","receiptNumber":"46",)"
    R"("uniqueId":"S132026030618300046","totalItems":"2","hash":null,"lineItems":[)"
    R"({"id":"1","description":"Hat","vatRate":"10.00","amount":"12.50","quantity":"2","eligible":true,)"
    R"("unitOfMeasure":null,"categoryCode":"GEN","serialNumber":null,"articleCode":"HAT"}],)"
    R"("paymentMethods":[{"amount":"12.50","paymentMethod":"13"}]},)"
    // A again: its own line, the whole key's total and payments
    R"({"date":"2026-03-07","time":"09:05:03","saleNumber":"S1-2-260703-090503-45","receiptNumber":"45",)"
    R"("uniqueId":"S122026030709050345","totalItems":"2.5","hash":null,"lineItems":[)"
    R"({"id":"1","description":"Scarf","vatRate":"0.00","amount":"7.345","quantity":"1.5","eligible":true,)"
    R"("unitOfMeasure":null,"categoryCode":"GEN","serialNumber":null,"articleCode":"SCF"}],)"
    R"("paymentMethods":[{"amount":"10.00","paymentMethod":"1"},{"amount":"7.345","paymentMethod":"4"}]}],)"
    R"("shopper":{"firstName":"Anna","lastName":"Keller","address":"Via Roma 1\/A","city":"Zurich","province":"ZH",)"
    R"("postCode":"8001","country":"756","documentType":"PA","documentNumber":"X123","documentexpiryDate":null,)"
    R"("documentIssuingCountry":"250","nationality":"250","dateOfBirth":"1985-04-12","fiscalCode":null,)"
    R"("email":"anna@example.ch","mobileNo":"+41 791234567"}},"VezovoSocketID":null})";

const char* const kExpectedCommitTaxFree =
    R"({"Type":"CommitTaxFree","Datas":{"transaction":{"fiscalNumber":"FISC-45","redirectToUrl":null,)"
    R"("shopperId":null,"cardToken":{"token":"","provider":"","locationId":"","expiryDate":""}}},)"
    R"("VezovoSocketID":"SIM-ID"})";

// The simulator's socket ids differ per run: the recorded one is checked for its form and replaced.
std::string WithoutSocketId(const std::string& aText) {
  static const std::regex id(R"("VezovoSocketID":"SIM-[0-9]+-[0-9a-f]{16}")");
  return std::regex_replace(aText, id, R"("VezovoSocketID":"SIM-ID")");
}

TEST_F(Print, IssuesAPdfVoucherWithTheExactServiceTexts) {
  SimulatorProcess sim({"--autosubmit", "0", "--verbose", "--record", RecordFile(), "--config",
                        WriteTempFile("config.json", TestStoreConfig())});
  const int handle = Open(sim.Url(), "print", PrintParameters());
  const ExportReply reply = RunPrint(handle, TwoSalesReceipt());
  ASSERT_EQ(reply.Result, 0) << reply.Output;

  ASSERT_EQ(Recorded("SetTaxFree").size(), 1u);
  EXPECT_EQ(Recorded("SetTaxFree")[0], kExpectedSetTaxFree);
  ASSERT_EQ(Recorded("CommitTaxFree").size(), 1u);
  EXPECT_EQ(WithoutSocketId(Recorded("CommitTaxFree")[0]), kExpectedCommitTaxFree) << Recorded("CommitTaxFree")[0];

  // The shopper as the service confirmed it: alpha-3 countries, prefix and number joined.
  const nlohmann::json sent = nlohmann::json::parse(SentDatas(sim, "CommitTaxFree"));
  const std::string voucher = sent["voucherNumber"];
  EXPECT_EQ(Field(reply.Output, "VoucherNumber"), voucher);
  EXPECT_EQ(Field(reply.Output, "CustomerName"), "Anna");
  EXPECT_EQ(Field(reply.Output, "CustomerSurname"), "Keller");
  EXPECT_EQ(Field(reply.Output, "CustomerAddress"), "Via Roma 1/A");
  EXPECT_EQ(Field(reply.Output, "CustomerZipCode"), "8001");
  EXPECT_EQ(Field(reply.Output, "CustomerCity"), "Zurich");
  EXPECT_EQ(Field(reply.Output, "CustomerCountry"), "CHE");
  EXPECT_EQ(Field(reply.Output, "CustomerIdType"), "PA");
  EXPECT_EQ(Field(reply.Output, "CustomerIdNumber"), "X123");
  EXPECT_EQ(Field(reply.Output, "CustomerIdCountry"), "FRA");
  EXPECT_EQ(Field(reply.Output, "CustomerDateOfBirth"), "1985-04-12");
  EXPECT_EQ(Field(reply.Output, "CustomerEmail"), "anna@example.ch");
  EXPECT_EQ(Field(reply.Output, "CustomerMobileNumber"), "+41791234567");
  EXPECT_EQ(Field(reply.Output, "Error"), "False");

  // The PDF: exactly the decoded bytes, in the temporary folder, handed to the opener.
  const std::vector<std::string> opened = OpenedFiles();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(fs::path(opened[0]).parent_path(), fs::path(TempDir()).parent_path());
  EXPECT_EQ(fs::path(opened[0]).filename().string().rfind("TFPL_" + voucher + "_", 0), 0u) << opened[0];
  const std::string pdf = ReadFile(opened[0]);
  EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
  EXPECT_EQ(pdf, DecodeBase64ForTest(sent["file"]["buffer"]));

  EXPECT_TRUE(LogContains(Field(reply.Output, "LogFileName"), "Shopper Form:completed"));
}

TEST_F(Print, PrintsATextVoucherAsOneJobPerPage) {
  SimulatorProcess sim({"--autosubmit", "0", "--voucher", "text", "--verbose", "--config",
                        WriteTempFile("config.json", TestStoreConfig())});
  const int handle = Open(sim.Url(), "text", PrintParameters());
  const ExportReply reply = RunPrint(handle, SimpleReceipt("2026-03-07T09:05:03"));
  ASSERT_EQ(reply.Result, 0) << reply.Output;
  const std::string voucher = Field(reply.Output, "VoucherNumber");
  ASSERT_FALSE(voucher.empty());

  std::vector<std::string> jobs;
  for (const auto& entry : fs::directory_iterator(TempDir() + "jobs")) jobs.push_back(ReadFile(entry.path().string()));
  ASSERT_EQ(jobs.size(), 2u);  // the page end between the shopper's and the store's copy
  for (const std::string& job : jobs) {
    EXPECT_NE(job.find("==== end of job"), std::string::npos);
    EXPECT_NE(job.find("[BARCODE"), std::string::npos) << job;
  }
  EXPECT_TRUE(OpenedFiles(0).empty());  // nothing to open for a printed voucher
}

TEST_F(Print, ServiceCloseInsteadOfTaxFreeRefundIsAUserAbort) {
  SimulatorProcess sim({"--autosubmit", "0", "--scenario", "TaxFreeRefund=close", "--record", RecordFile(),
                        "--config", WriteTempFile("config.json", TestStoreConfig())});
  const int handle = Open(sim.Url(), "close", PrintParameters());
  const ExportReply reply = RunPrint(handle, SimpleReceipt("2026-03-07T09:05:03"));
  EXPECT_EQ(reply.Result, -1);
  EXPECT_EQ(reply.ErrorMessage, "User aborted Tax Free processing");
  EXPECT_EQ(Field(reply.Output, "VoucherNumber"), "");
  EXPECT_TRUE(Recorded("CommitTaxFree").empty());
}

// The helpers' processes (children of this one): the form's, and the pool's warm one after a PRINT.
std::vector<pid_t> FindHelpers() {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos || line.find("(qvshopperform)") == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid() && state != 'Z')
      found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

// The helper's process, once it runs (the device's first PRINT has no warm helper beside it).
pid_t FindHelper() {
  const std::vector<pid_t> helpers = FindHelpers();
  return helpers.empty() ? -1 : helpers.back();
}

TEST_F(Print, TheFormEndingWithoutTheRedirectIsAUserAbort) {
  // No auto-submit: the page waits for a shopper, and the window goes away without one.
  SimulatorProcess sim({"--record", RecordFile(), "--config", WriteTempFile("config.json", TestStoreConfig())});
  const int handle = Open(sim.Url(), "abort", PrintParameters());
  std::atomic<bool> killed{false};
  std::thread closer([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const pid_t helper = FindHelper();
      if (helper > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the window show
        killed = ::kill(helper, SIGTERM) == 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const ExportReply reply = RunPrint(handle, SimpleReceipt("2026-03-07T09:05:03"));
  closer.join();
  ASSERT_TRUE(killed);
  EXPECT_EQ(reply.Result, -1);
  EXPECT_EQ(reply.ErrorMessage, "User aborted Tax Free processing");
  EXPECT_TRUE(Recorded("CommitTaxFree").empty());
  EXPECT_TRUE(LogContains(Field(reply.Output, "LogFileName"), "ERROR - User aborted Tax Free processing"));
}

// ---- The form's helper starts with SetTaxFree ----------------------------------------------
// The helper's steps are traced (QV_SHOPPERFORM_TRACE) on its standard error, which the driver
// logs: "trace <monotonic ms> <step>".

class PrintTraced : public PrintSession {
protected:
  void SetUp() override {
    PrintSession::SetUp();
    ::setenv("QV_SHOPPERFORM_TRACE", "1", 1);
  }
  void TearDown() override {
    ::unsetenv("QV_SHOPPERFORM_TRACE");
    PrintSession::TearDown();
  }
  // The time stamp of the first traced step starting with aStep, or -1.
  static double Stamp(const std::string& aLog, const std::string& aStep) {
    std::istringstream lines(aLog);
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find("trace ");
      if (at == std::string::npos) continue;
      char* end = nullptr;
      const double ms = std::strtod(line.c_str() + at + 6, &end);
      if (end != nullptr && *end == ' ' && std::string(end + 1).rfind(aStep, 0) == 0) return ms;
    }
    return -1;
  }
  // The part of the device's day log that the last PRINT wrote (earlier runs write the same file).
  static std::string LastPrint(const std::string& aLogFile) {
    const std::string log = ReadFile(aLogFile);
    const size_t banner = log.rfind("------------------------------------------------------------ Print");
    return banner == std::string::npos ? log : log.substr(banner);
  }
  // The log's lines about the form, for failure messages (the log also holds whole vouchers).
  static std::string FormLines(const std::string& aLog) {
    std::istringstream lines(aLog);
    std::string out;
    for (std::string line; std::getline(lines, line);)
      if (line.find("trace ") != std::string::npos || line.find("Shopper Form") != std::string::npos) out += line + "\n";
    return out;
  }
  // The helper's process id, from its first trace line, or -1.
  static pid_t TracedHelper(const std::string& aLog) {
    const size_t at = aLog.find("started (process ");
    return at == std::string::npos ? -1 : static_cast<pid_t>(std::atoi(aLog.c_str() + at + 17));
  }
  // Whether a process of aGroup (the helper and what it started) still runs, after up to 5 s.
  static bool GroupStillRuns(pid_t aGroup) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      bool found = false;
      DIR* proc = ::opendir("/proc");
      while (proc != nullptr && !found) {
        const dirent* e = ::readdir(proc);
        if (e == nullptr) break;
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        char state = 0;
        int ppid = 0, group = 0;
        if (close != std::string::npos && std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &ppid, &group) == 3)
          found = state != 'Z' && (pid == aGroup || group == aGroup);
      }
      if (proc != nullptr) ::closedir(proc);
      if (!found || std::chrono::steady_clock::now() > deadline) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

TEST_F(PrintTraced, TheFormsBrowserStartsWhileTheServiceAnswers) {
  // The service takes 2 s for the page: the helper is up and waiting, hidden, long before.
  SimulatorProcess sim({"--autosubmit", "0", "--scenario", "SetTaxFree=delay:2000", "--config",
                        WriteTempFile("config.json", TestStoreConfig())});
  const int handle = Open(sim.Url(), "early", PrintParameters());
  const ExportReply reply = RunPrint(handle, SimpleReceipt("2026-03-07T09:05:03"));
  ASSERT_EQ(reply.Result, 0) << reply.Output;
  EXPECT_FALSE(Field(reply.Output, "VoucherNumber").empty());
  const std::string logFile = Field(reply.Output, "LogFileName");
  ASSERT_TRUE(LogContains(logFile, "Shopper Form:completed"));
  const std::string log = LastPrint(logFile);
  const double started = Stamp(log, "started (process");
  const double waiting = Stamp(log, "waiting for the page address");
  const double received = Stamp(log, "page address received");
  const double shown = Stamp(log, "window shown");
  ASSERT_GT(started, 0) << FormLines(log);
  EXPECT_NE(log.find(", the page address to come on standard input"), std::string::npos) << FormLines(log);
  // Ready before the address came, and shown only after it.
  EXPECT_GT(waiting, started) << FormLines(log);
  EXPECT_GT(received, waiting) << FormLines(log);
  EXPECT_GT(received - started, 1000) << FormLines(log);  // started with the request, not with the reply
  EXPECT_GT(shown, received) << FormLines(log);
  EXPECT_FALSE(GroupStillRuns(TracedHelper(log)));
}

struct EarlyEnd {
  const char* Name;
  std::vector<std::string> Scenarios;  // for SetTaxFree
  const char* Message;
  bool HelperWaits;  // the reply comes late enough for the helper to be waiting for the address
};
void PrintTo(const EarlyEnd& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class PrintEarlyEnd : public PrintTraced, public testing::WithParamInterface<EarlyEnd> {};

// The service's reply ends the exchange instead of bringing the page: the helper, started with
// the request, goes without ever showing its window, and nothing of it stays behind.
TEST_P(PrintEarlyEnd, EndsTheWaitingHelperWithoutAWindow) {
  std::vector<std::string> args{"--autosubmit", "0", "--record", RecordFile(), "--config",
                                WriteTempFile("config.json", TestStoreConfig())};
  for (const std::string& scenario : GetParam().Scenarios) {
    args.push_back("--scenario");
    args.push_back(scenario);
  }
  SimulatorProcess sim(args);
  const int handle = Open(sim.Url(), GetParam().Name, PrintParameters());
  const ExportReply reply = RunPrint(handle, SimpleReceipt("2026-03-07T09:05:03"));
  EXPECT_EQ(reply.Result, -1);
  EXPECT_EQ(reply.ErrorMessage, GetParam().Message);
  EXPECT_EQ(Field(reply.Output, "VoucherNumber"), "");
  EXPECT_TRUE(Recorded("CommitTaxFree").empty());
  // Reaped: no child of ours left but the pool's warm helper for the next PRINT.
  EXPECT_LE(FindHelpers().size(), 1u);
  const std::string logFile = Field(reply.Output, "LogFileName");
  ASSERT_TRUE(LogContains(logFile, "Shopper Form:not shown: the exchange ended without a page address"));
  const std::string log = LastPrint(logFile);
  EXPECT_EQ(log.find("page address received"), std::string::npos) << FormLines(log);
  EXPECT_EQ(log.find("window shown"), std::string::npos) << FormLines(log);
  if (GetParam().HelperWaits) {
    EXPECT_NE(log.find("waiting for the page address"), std::string::npos) << FormLines(log);
    const pid_t helper = TracedHelper(log);
    ASSERT_GT(helper, 0) << FormLines(log);
    const std::vector<pid_t> left = FindHelpers();
    EXPECT_EQ(std::count(left.begin(), left.end(), helper), 0);
    EXPECT_FALSE(GroupStillRuns(helper)) << "a process of the helper's group " << helper << " still runs";
  }
  // The device goes on: the next PRINT shows its form and issues.
  const ExportReply next = RunPrint(handle, SimpleReceipt("2026-03-07T09:06:00"));
  EXPECT_EQ(next.Result, 0) << next.Output;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PrintEarlyEnd,
    testing::Values(
        EarlyEnd{"ErrorAtOnce", {"SetTaxFree=error/1:E50:Shopper refused"}, "Shopper refused[E50]", false},
        EarlyEnd{"CloseAtOnce", {"SetTaxFree=close/1"}, "User aborted Tax Free processing", false},
        EarlyEnd{"ErrorWhileTheHelperWaits",
                 {"SetTaxFree=delay/1:3000", "SetTaxFree=error/1:E50:Shopper refused"},
                 "Shopper refused[E50]",
                 true},
        EarlyEnd{"CloseWhileTheHelperWaits",
                 {"SetTaxFree=delay/1:3000", "SetTaxFree=close/1"},
                 "User aborted Tax Free processing",
                 true}),
    [](const testing::TestParamInfo<EarlyEnd>& i) { return std::string(i.param.Name); });

TEST_F(Print, EverySecondPrintStartsFromAnEmptyResult) {
  SimulatorProcess sim({"--autosubmit", "0", "--config", WriteTempFile("config.json", TestStoreConfig())});
  const int handle = Open(sim.Url(), "stale", PrintParameters());
  const ExportReply first = RunPrint(handle, SimpleReceipt("2026-03-07T09:05:03"));
  ASSERT_EQ(first.Result, 0) << first.Output;
  ASSERT_FALSE(Field(first.Output, "VoucherNumber").empty());

  // The second ends without a CommitTaxFree reply: no display for the form. Its answer must not
  // carry the first voucher; the error says why the form did not show, the log has the helper's
  // reason.
  const std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  const ExportReply second = RunPrint(handle, SimpleReceipt("2026-03-07T09:06:00"));
  ::setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(second.Result, -1);
  EXPECT_NE(second.ErrorMessage.find("no display"), std::string::npos) << second.ErrorMessage;
  EXPECT_EQ(Field(second.Output, "VoucherNumber"), "");
  EXPECT_EQ(Field(second.Output, "CustomerName"), "");
  EXPECT_EQ(Field(second.Output, "CustomerCountry"), "");
  EXPECT_TRUE(LogContains(Field(second.Output, "LogFileName"), "Shopper Form Helper:"));
}

TEST_F(Print, AReplyWithoutDateOfBirthStillOutputsTheVoucher) {
  SimulatorProcess sim({"--autosubmit", "0", "--scenario", "nodob", "--config",
                        WriteTempFile("config.json", TestStoreConfig())});
  const int handle = Open(sim.Url(), "nodob", PrintParameters());
  const ExportReply reply = RunPrint(handle, SimpleReceipt("2026-03-07T09:05:03"));
  ASSERT_EQ(reply.Result, 0) << reply.Output;
  EXPECT_FALSE(Field(reply.Output, "VoucherNumber").empty());
  EXPECT_EQ(Field(reply.Output, "CustomerDateOfBirth"), "1899-12-30");  // no date (0), as fragments write it
  EXPECT_EQ(Field(reply.Output, "CustomerName"), "Anna");
  EXPECT_EQ(OpenedFiles().size(), 1u);
  EXPECT_TRUE(LogContains(Field(reply.Output, "LogFileName"), "the date of birth is left empty"));
}

TEST_F(Print, OnlyReceiptsInsideTheIssuingPeriodAreIssued) {
  // The period's end is given as a midnight time stamp: that whole day is inside.
  const std::string config =
      R"({"threshold":"100","issuingStartDate":"2025-01-01T00:00:00","issuingEndDate":"2025-06-30T00:00:00",)"
      R"("countries":[{"name":"Switzerland","iso_country_code":756,"iso_alpha_code2":"CH","iso_currency_code":756,)"
      R"("currency_code":"CHF","eligible":true}]})";
  SimulatorProcess sim({"--autosubmit", "0", "--record", RecordFile(), "--config", WriteTempFile("config.json", config)});
  const int handle = Open(sim.Url(), "period", PrintParameters());
  struct Case {
    const char* DateTime;
    bool Issued;
  };
  const Case cases[] = {
      {"2024-12-31T23:59:59", false},  // before the start
      {"2025-01-01T00:00:00", true},   // the start itself
      {"2025-06-30T23:59:59", true},   // the last day, to its end
      {"2025-07-01T00:00:00", false},  // after the end
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    const ExportReply reply = RunPrint(handle, SimpleReceipt(c.DateTime));
    if (c.Issued) {
      ++sent;
      EXPECT_EQ(reply.Result, 0) << c.DateTime << reply.Output;
      EXPECT_FALSE(Field(reply.Output, "VoucherNumber").empty()) << c.DateTime;
    } else {
      EXPECT_EQ(reply.Result, -1) << c.DateTime;
      EXPECT_EQ(reply.ErrorMessage, "Receipt Date not valid") << c.DateTime;
      EXPECT_EQ(Field(reply.Output, "VoucherNumber"), "") << c.DateTime;
      EXPECT_TRUE(LogContains(Field(reply.Output, "LogFileName"), "ERROR - Print Error:Receipt Date not valid"));
    }
    EXPECT_EQ(Recorded("SetTaxFree").size(), sent) << c.DateTime;  // a refused receipt sends nothing
  }
}

TEST_F(Print, AGroupDateTimeThatDoesNotParseSendsNothing) {
  SimulatorProcess sim({"--autosubmit", "0", "--record", RecordFile(), "--config",
                        WriteTempFile("config.json", TestStoreConfig())});
  const int handle = Open(sim.Url(), "baddate", PrintParameters());
  std::string receipt = SimpleReceipt("2026-03-07T09:05:03");
  const std::string good = "<TXFReceiptDateTime>2026-03-07T09:05:03</TXFReceiptDateTime>";
  receipt.replace(receipt.find(good), good.size(), "<TXFReceiptDateTime>07/03/2026</TXFReceiptDateTime>");
  const ExportReply reply = RunPrint(handle, receipt);
  EXPECT_EQ(reply.Result, -1);
  EXPECT_EQ(reply.ErrorMessage, "DateTime Format invalid: [07/03/2026]");
  EXPECT_TRUE(Recorded("SetTaxFree").empty());
}

// ---- The warm helper ----------------------------------------------------------------------

// After a PRINT the process keeps one helper waiting, hidden, for the next one: the next PRINT of
// any device shows its page in it. It goes with the CLOSE of the last device, with its group.
TEST_F(PrintTraced, TheNextPrintTakesTheWarmHelperWhichGoesWithTheLastClose) {
  SimulatorProcess sim({"--autosubmit", "0", "--config", WriteTempFile("config.json", TestStoreConfig())});
  const int first = Open(sim.Url(), "warm1", PrintParameters());
  const int second = Open(sim.Url(), "warm2", PrintParameters());
  const ExportReply one = RunPrint(first, SimpleReceipt("2026-03-07T09:05:03"));
  ASSERT_EQ(one.Result, 0) << one.Output;
  const std::vector<pid_t> warm = FindHelpers();
  ASSERT_EQ(warm.size(), 1u);
  // The other device's PRINT, at once: the service answers SetTaxFree at once too.
  const ExportReply two = RunPrint(second, SimpleReceipt("2026-03-07T09:06:00"));
  ASSERT_EQ(two.Result, 0) << two.Output;
  const std::string log = LastPrint(Field(two.Output, "LogFileName"));
  EXPECT_EQ(TracedHelper(log), warm[0]) << FormLines(log);
  EXPECT_FALSE(GroupStillRuns(warm[0]));
  const std::vector<pid_t> next = FindHelpers();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_NE(next[0], warm[0]);
  // One device closed: the other may still issue, the helper waits on.
  ASSERT_EQ(Library().Call("CLOSE", CloseRequest(first)).Result, 0);
  EXPECT_EQ(FindHelpers(), next);
  ASSERT_EQ(Library().Call("CLOSE", CloseRequest(second)).Result, 0);
  EXPECT_FALSE(GroupStillRuns(next[0])) << "a process of the warm helper's group outlived the last CLOSE";
  EXPECT_TRUE(FindHelpers().empty());
}

// The library unloaded with a device still open and a warm helper waiting: the helper's whole
// group goes with the unload (a host process of its own unloads; it checks and says).
TEST_F(Print, NoProcessOfTheWarmHelperOutlivesTheUnload) {
  SimulatorProcess sim({"--autosubmit", "0", "--config", WriteTempFile("config.json", TestStoreConfig())});
  std::string print = PrintRequest(0, SimpleReceipt("2026-03-07T09:05:03"));
  print.replace(print.find("<Handle>0</Handle>"), 18, "<Handle>@HANDLE@</Handle>");
  QvChildProcess probe;
  std::string error;
  ASSERT_TRUE(probe.Start(QV_PRINT_UNLOAD_PROBE_PATH,
                          {QVTF_VEZOVO_10_PATH, OpenRequest(sim.Url(), "unload", PrintParameters()), print}, error))
      << error;
  ASSERT_EQ(probe.Wait(std::chrono::seconds(120)), QvChildEnd::Exited) << probe.StdErr();
  EXPECT_EQ(probe.ExitCode(), 0) << probe.StdErr();
}

}  // namespace
