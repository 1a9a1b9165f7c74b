// Secrets stay out of logs and temporary files; logs are private; a host that calls from
// several threads at once still gets correct answers. PRINT opens the shopper page, so this runs
// under a display of its own (xvfb-run).
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/uQV_LogWriter.h"
#include "io/uQVIOHandler_Base.h"
#include "tests/integration/PrintSession.h"
#include "tests/integration/faults/FaultSupport.h"

namespace fs = std::filesystem;

namespace {

using Security = PrintSession;

// Distinctive values: any of them in a file means the secret leaked.
const char* const kActivationCode = "ACTV-7f3a91c2-SECRET";
const char* const kPrinterPassword = "FPPW-55e0b7d4-SECRET";
const char* const kConnectionPassword = "CNPW-0c81d2aa-SECRET";

// A request of the maintenance operations: the receipt names the voucher in OriginalReceipt.
std::string MaintenanceRequest(int aHandle, const std::string& aVoucher) {
  return "<R><Driver>QVTF_VEZOVO_10</Driver><Handle>" + std::to_string(aHandle) +
         "</Handle><Parameters/><Receipt><Type>Sale</Type><Number>R-7</Number>"
         "<DateTime>2026-03-07T09:30:00</DateTime><ExternalReference>F-46</ExternalReference>"
         "<StoreCode>S1</StoreCode><TillCode>2</TillCode><OperatorCode>OP7</OperatorCode>"
         "<References><OriginalReceipt><ReceiptNumber>" + aVoucher +
         "</ReceiptNumber></OriginalReceipt></References><Lines/><Taxes/><Payments/></Receipt></R>";
}

// The hex dump of a logged value, as HexLog writes it: "41 43 54 ...".
std::string HexOf(const std::string& aText) {
  std::string hex;
  for (unsigned char c : aText) {
    if (!hex.empty()) hex += ' ';
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  return hex;
}

// A whole day at the till, with PDF vouchers (handed to the viewer) and with text vouchers (the
// printer command carries the printer password).
class SecretsOfADay : public Security, public ::testing::WithParamInterface<const char*> {};

TEST_P(SecretsOfADay, NoSecretInAnyLogOrTemporaryFile) {
  SimulatorProcess sim({"--autosubmit", "0", "--voucher", GetParam(), "--config",
                        WriteTempFile("config.json", TestStoreConfig())});
  const std::string logId = std::string("secrets-") + GetParam() + std::to_string(::getpid());
  const std::string parameters = std::string("<MerchantId>M/1001</MerchantId><VATNumber>IT01234567890</VATNumber>") +
                                 "<CountryCode>IT</CountryCode><ActivationCode>" + kActivationCode +
                                 "</ActivationCode><FPPassword>" + kPrinterPassword +
                                 "</FPPassword><CustomsClassification>GEN</CustomsClassification><HexLog>true</HexLog>";
  const ExportReply opened = Library().Call(
      "OPEN", "<ReceiptPrinterManager Version=\"1.0\"><Driver>QVTF_VEZOVO_10</Driver><Method>Open</Method><LogId>" + logId +
                  "</LogId><Connection><Type>HTTP</Type><URL>" + sim.Url() + "</URL><User>u</User><Password>" +
                  kConnectionPassword + "</Password></Connection><Parameters>" + parameters +
                  "</Parameters></ReceiptPrinterManager>");
  ASSERT_EQ(opened.Result, 0) << opened.Output;
  const int handle = std::atoi(Field(opened.Output, "Handle").c_str());

  // Every operation of a day at the till, one line each; the later ones name PRINT's voucher.
  std::string voucher;
  const std::vector<std::pair<std::string, std::function<std::string()>>> operations = {
      {"ELIGIBILITY", [&] { return EligibilityRequest(handle, "US", "200"); }},
      {"ELIGIBILITY", [&] { return EligibilityRequest(handle, "FR", "300"); }},
      {"PRINT", [&] { return PrintRequest(handle, SimpleReceipt("2026-03-07T09:05:03")); }},
      {"CHECKSTATUS", [&] { return MaintenanceRequest(handle, voucher); }},
      {"REPRINT", [&] { return MaintenanceRequest(handle, voucher); }},
      {"VOID", [&] { return MaintenanceRequest(handle, voucher); }},
      {"GETSUPPORT", [&] { return MaintenanceRequest(handle, ""); }},
      {"CLOSE", [&] { return CloseRequest(handle); }},
  };
  std::string logFile;
  for (const auto& [name, request] : operations) {
    const ExportReply reply = Library().Call(name, request());
    // The day must really happen: a failed operation might have skipped the logging it covers.
    EXPECT_EQ(reply.Result, 0) << name << ": " << reply.ErrorMessage;
    if (name == "PRINT") voucher = Field(reply.Output, "VoucherNumber");
    if (logFile.empty()) logFile = Field(reply.Output, "LogFileName");
  }
  ASSERT_FALSE(voucher.empty());
  ASSERT_FALSE(logFile.empty());
  ASSERT_TRUE(LogContains(logFile, "STOP"));  // everything of the device has been written

  // Every log of the day (the driver's and the printer manager's) and every temporary file.
  std::vector<std::string> files = FilesUnder(ExecutableFolder() + "LogFiles");
  const std::vector<std::string> temporary = FilesUnder(TempDir());
  files.insert(files.end(), temporary.begin(), temporary.end());
  ASSERT_GT(files.size(), 1u);
  if (std::string(GetParam()) == "text") {  // the printer did print the vouchers
    ASSERT_FALSE(FilesUnder(TempDir() + "jobs").empty());
  }
  for (const std::string& file : files) {
    if (file.find("/LogFiles/") == std::string::npos && file.rfind(TempDir() + "config.json", 0) == 0) continue;
    const std::string text = ReadFile(file);
    for (const char* secret : {kActivationCode, kPrinterPassword, kConnectionPassword}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << file;
      EXPECT_EQ(text.find(HexOf(secret)), std::string::npos) << secret << " (hex) in " << file;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Vouchers, SecretsOfADay, ::testing::Values("pdf", "text"),
                         [](const ::testing::TestParamInfo<const char*>& aInfo) { return std::string(aInfo.param); });

struct MaskCase {
  const char* Name;
  const char* Text;
  const char* Masked;
};

TEST(LogMasking, SecretValuesAreReplaced) {
  const MaskCase cases[] = {
      {"XmlElements", "<Parameters><FPPassword>pw</FPPassword><ActivationCode>ac</ActivationCode><X>1</X></Parameters>",
       "<Parameters><FPPassword>********</FPPassword><ActivationCode>********</ActivationCode><X>1</X></Parameters>"},
      {"ConnectionPassword", "<User>u</User><Password>p w</Password>", "<User>u</User><Password>********</Password>"},
      {"EmptyAndSelfClosing", "<FPPassword></FPPassword><FPPassword/>", "<FPPassword></FPPassword><FPPassword/>"},
      {"ParameterLines", "activationcode=abc\r\nfppassword=x y\r\nlogid=z", "activationcode=********\r\nfppassword=********\r\nlogid=z"},
      {"JsonMembers", R"({"ActivationCode":"a\"b","password": "p","merchantId":"M"})",
       R"({"ActivationCode":"********","password": "********","merchantId":"M"})"},
      {"NothingSecret", "<MerchantId>M/1001</MerchantId> PasswordPolicy=1", "<MerchantId>M/1001</MerchantId> PasswordPolicy=1"},
  };
  for (const MaskCase& c : cases) EXPECT_EQ(MaskLogSecrets(c.Text), c.Masked) << c.Name;
}

TEST_F(Security, DeviceLogFilesArePrivate) {
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig())});
  const int handle = Open(sim.Url(), "private" + std::to_string(::getpid()));
  const ExportReply reply = RunEligibility(handle, "US", "200");
  const std::string logFile = Field(reply.Output, "LogFileName");
  ASSERT_TRUE(LogContains(logFile, "Eligibility"));
  EXPECT_EQ(ModeOf(logFile), 0600);
  EXPECT_EQ(ModeOf(CacheFile()), 0600);
  EXPECT_EQ(ModeOf(TempDir() + "MLW-Vezovo"), 0700);
}

TEST_F(Security, LogFoldersWeCreateArePrivate) {
  const std::string folder = TempDir() + "logs/a/b";
  {
    tQV_LogWriter writer("private", folder, 0, false);  // writes private.log
    writer.Write(let_info, "a line");
  }  // written by the time the writer is gone
  EXPECT_EQ(ModeOf(TempDir() + "logs"), 0700);
  EXPECT_EQ(ModeOf(folder), 0700);
  EXPECT_EQ(ModeOf(folder + "/private.log"), 0600);
}

TEST_F(Security, HostThreadsOnDistinctDevicesGetCorrectAnswers) {
  // Against the one-thread rule: four host threads, each with its own device, call at the same
  // time; one more opens and closes devices all along. Every answer is the one a lone caller
  // gets (taken first, on one thread).
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig())});
  const std::vector<std::pair<std::string, std::string>> requests = {{"US", "200"}, {"US", "100"}, {"CH", "155"}, {"FR", "300"}};
  auto answer = [](const ExportReply& aReply) {
    return std::to_string(aReply.Result) + " " + Field(aReply.Output, "GrossAmountEligibility") + " " +
           Field(aReply.Output, "ResponseStatus") + " " + aReply.ErrorMessage;
  };
  std::vector<std::string> expected;
  {
    const int handle = Open(sim.Url(), "reference");
    for (const auto& [code, amount] : requests) expected.push_back(answer(RunEligibility(handle, code, amount)));
    Close(handle);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const ExportReply opened = Library().Call("OPEN", OpenRequest(sim.Url(), "thread" + std::to_string(t)));
      const int handle = std::atoi(Field(opened.Output, "Handle").c_str());
      if (handle <= 0) {
        ++wrong;
        return;
      }
      for (int i = 0; i < 12; ++i) {
        const size_t which = static_cast<size_t>(i + t) % requests.size();
        if (answer(RunEligibility(handle, requests[which].first, requests[which].second)) != expected[which]) ++wrong;
      }
      if (Library().Call("CLOSE", CloseRequest(handle)).Result != 0) ++wrong;
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 10; ++i) {
      const ExportReply opened = Library().Call("OPEN", OpenRequest(sim.Url(), "churn"));
      if (Library().Call("CLOSE", CloseRequest(std::atoi(Field(opened.Output, "Handle").c_str()))).Result != 0) ++wrong;
    }
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
