// Secrets stay out of logs and temporary files; logs are private; a host that calls from
// several threads at once still gets correct answers.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/uQV_LogWriter.h"
#include "io/uQVIOHandler_Base.h"
#include "tests/integration/DriverSession.h"
#include "tests/integration/faults/FaultSupport.h"

namespace fs = std::filesystem;

namespace {

using Security = DriverSession;

// Distinctive values: any of them in a file means the secret leaked.
const char* const kActivationCode = "ACTV-7f3a91c2-SECRET";
const char* const kPrinterPassword = "FPPW-55e0b7d4-SECRET";
const char* const kConnectionPassword = "CNPW-0c81d2aa-SECRET";

TEST_F(Security, NoSecretInAnyLogOrTemporaryFile) {
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig())});
  const std::string logId = "secrets" + std::to_string(::getpid());
  const std::string parameters = std::string("<MerchantId>M/1001</MerchantId><VATNumber>IT01234567890</VATNumber>") +
                                 "<CountryCode>IT</CountryCode><ActivationCode>" + kActivationCode +
                                 "</ActivationCode><FPPassword>" + kPrinterPassword +
                                 "</FPPassword><HexLog>true</HexLog>";
  const ExportReply opened = Library().Call(
      "OPEN", "<ReceiptPrinterManager Version=\"1.0\"><Driver>QVTF_VEZOVO_10</Driver><Method>Open</Method><LogId>" + logId +
                  "</LogId><Connection><Type>HTTP</Type><URL>" + sim.Url() + "</URL><User>u</User><Password>" +
                  kConnectionPassword + "</Password></Connection><Parameters>" + parameters +
                  "</Parameters></ReceiptPrinterManager>");
  ASSERT_EQ(opened.Result, 0) << opened.Output;
  const int handle = std::atoi(Field(opened.Output, "Handle").c_str());

  // Every operation of a day at the till, one line each.
  const std::vector<std::pair<std::string, std::string>> operations = {
      {"ELIGIBILITY", EligibilityRequest(handle, "US", "200")},
      {"ELIGIBILITY", EligibilityRequest(handle, "FR", "300")},
      {"CLOSE", CloseRequest(handle)},
  };
  std::string logFile;
  for (const auto& [name, request] : operations) {
    const ExportReply reply = Library().Call(name, request);
    if (logFile.empty()) logFile = Field(reply.Output, "LogFileName");
  }
  ASSERT_FALSE(logFile.empty());
  ASSERT_TRUE(LogContains(logFile, "STOP"));  // everything of the device has been written

  std::vector<std::string> files = FilesUnder(fs::path(logFile).parent_path().string());
  const std::vector<std::string> temporary = FilesUnder(TempDir());
  files.insert(files.end(), temporary.begin(), temporary.end());
  ASSERT_GT(files.size(), 1u);
  for (const std::string& file : files) {
    if (file.find("/LogFiles/") == std::string::npos && file.rfind(TempDir() + "config.json", 0) == 0) continue;
    const std::string text = ReadFile(file);
    for (const char* secret : {kActivationCode, kPrinterPassword, kConnectionPassword}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << file;
      // The hex dump of a logged value would show it too.
      std::string hex;  // as HexLog writes it: "41 43 54 ..."
      for (unsigned char c : std::string(secret)) {
        if (!hex.empty()) hex += ' ';
        hex += "0123456789abcdef"[c >> 4];
        hex += "0123456789abcdef"[c & 15];
      }
      EXPECT_EQ(text.find(hex), std::string::npos) << secret << " (hex) in " << file;
    }
  }
}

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
