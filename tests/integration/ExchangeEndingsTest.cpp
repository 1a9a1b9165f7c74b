// How exchanges with the service end when they end badly: a drop while the commit is awaited, a
// refused configuration, a slow close, a cached configuration that does not parse, and vouchers
// the till cannot output. Whatever happens, an issued voucher reaches the host and the cashier is
// told what really happened. PRINT runs with the real shopper form helper (under xvfb-run).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/integration/PrintSession.h"

namespace fs = std::filesystem;

namespace {

// Before the library is loaded and sends anything: a reply that never comes ends the exchange in
// seconds rather than the better part of a minute.
const int gShortTimeout = [] { return ::setenv("QVTF_VEZOVO_TEST_REPLY_TIMEOUT_MS", "10000", 1); }();

class ExchangeEndings : public PrintSession {
protected:
  // Whether the last operation logged a close handshake that took too long. The driver waits five
  // seconds for the close, and the WebSocket client gives its close handshake five seconds too:
  // whichever runs out first writes the line.
  static bool SlowCloseLogged(const std::string& aLogFile, const SimulatorProcess& aSim) {
    const std::string driver = "Unable to disconnect to WSS at " + aSim.Url();
    const std::string client = "Close handshake with 127.0.0.1:" + std::to_string(aSim.Port()) + " did not finish in time";
    return !WaitForLogLine(aLogFile, [&](const std::string& aLine) {
              return aLine.find(driver) != std::string::npos || aLine.find(client) != std::string::npos;
            }).empty();
  }

  // A simulator on the test configuration that records what it receives, with further arguments.
  std::vector<std::string> SimArgs(std::vector<std::string> aMore) const {
    std::vector<std::string> args = {"--autosubmit", "0", "--verbose", "--record", RecordFile(), "--config",
                                     WriteTempFile("service-config.json", TestStoreConfig())};
    args.insert(args.end(), aMore.begin(), aMore.end());
    return args;
  }

  // A cache file of today holding aText.
  void WriteTodaysCache(const std::string& aText) const {
    fs::create_directories(TempDir() + "MLW-Vezovo");
    fs::permissions(TempDir() + "MLW-Vezovo", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(CacheFile(), std::ios::binary) << aText;
  }

  // The lines of the last operation in the log (from its START line on): a device's log file
  // is kept for the day, so earlier runs of a test must not answer for this one.
  static std::vector<std::string> LastOperationLog(const std::string& aLogFile) {
    std::vector<std::string> lines = ReadLines(aLogFile);
    for (size_t i = lines.size(); i > 0; --i)
      if (lines[i - 1].find("****** START ******") != std::string::npos) return {lines.begin() + (i - 1), lines.end()};
    return {};
  }

  // The first line of the last operation's log that aMatch accepts, waiting a few seconds for it
  // (the log has a thread of its own); "" when none comes.
  static std::string WaitForLogLine(const std::string& aLogFile, const std::function<bool(const std::string&)>& aMatch) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      for (const std::string& line : LastOperationLog(aLogFile))
        if (aMatch(line)) return line;
      if (std::chrono::steady_clock::now() > deadline) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  static bool LastOperationLogged(const std::string& aLogFile, const std::string& aNeedle) {
    return !WaitForLogLine(aLogFile, [&](const std::string& aLine) { return aLine.find(aNeedle) != std::string::npos; })
                .empty();
  }

  // The print jobs the printer manager wrote.
  std::vector<std::string> PrintJobs() const {
    std::vector<std::string> jobs;
    for (const auto& entry : fs::directory_iterator(TempDir() + "jobs")) jobs.push_back(entry.path().string());
    return jobs;
  }

  // The voucher number of the first CommitTaxFree reply the simulator wrote ("" without one).
  static std::string SentVoucherNumber(const SimulatorProcess& aSim) {
    const nlohmann::json datas = nlohmann::json::parse(SentDatas(aSim, "CommitTaxFree"), nullptr, false);
    return datas.is_object() ? datas.value("voucherNumber", "") : "";
  }

  static bool SimNoted(const SimulatorProcess& aSim, const std::string& aNeedle) {
    for (const std::string& line : aSim.OutputLines())
      if (line.rfind("NOTE ", 0) == 0 && line.find(aNeedle) != std::string::npos) return true;
    return false;
  }
};

// ---------------------------------------------------------------------------------------------
// A drop while the commit's reply is awaited: the reply cannot come on that connection, so the
// kept commit goes out once more on a new one, at once, as after a reply time-out.

struct CommitDrop {
  const char* Name;
  const char* Scenario;
  bool ServiceIssued;  // whether the service issued the voucher before the connection went
};

void PrintTo(const CommitDrop& aCase, std::ostream* aOut) { *aOut << aCase.Scenario; }

class DroppedCommit : public ExchangeEndings, public testing::WithParamInterface<CommitDrop> {};

TEST_P(DroppedCommit, IsRetriedOnceAndTheVoucherReachesTheHost) {
  SimulatorProcess sim(SimArgs({"--scenario", GetParam().Scenario}));
  const int handle = Open(sim.Url(), "drop", PrintParameters());
  const ExportReply reply = RunPrint(handle, SimpleReceipt("2026-03-07T09:05:03"));
  ASSERT_EQ(reply.Result, 0) << reply.ErrorMessage << "\n" << reply.Output;
  EXPECT_EQ(reply.ErrorMessage, "");
  const std::string voucher = Field(reply.Output, "VoucherNumber");
  ASSERT_EQ(voucher.size(), 12u) << reply.Output;
  EXPECT_EQ(voucher, SentVoucherNumber(sim));
  EXPECT_EQ(Field(reply.Output, "CustomerCountry"), "CHE");
  if (GetParam().ServiceIssued) {
    // The voucher the service issued on the lost connection, not a second one.
    EXPECT_TRUE(SimNoted(sim, "commit repeated; voucher " + voucher + " again"));
  }
  // The kept text, sent again.
  const std::vector<std::string> commits = Recorded("CommitTaxFree");
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0], commits[1]);
  EXPECT_TRUE(LastOperationLogged(Field(reply.Output, "LogFileName"), "Retry CommitTaxFree"));
  EXPECT_EQ(OpenedFiles().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(ExchangeEndings, DroppedCommit,
                         testing::Values(CommitDrop{"BeforeTheServiceSawIt", "CommitTaxFree=drop/1", false},
                                         CommitDrop{"AfterTheServiceIssuedTheVoucher", "CommitTaxFree=dropreply/1", true}),
                         [](const testing::TestParamInfo<CommitDrop>& aInfo) { return std::string(aInfo.param.Name); });

TEST_F(ExchangeEndings, ASecondDropOnTheCommitRetryEndsWithTheLostConnection) {
  SimulatorProcess sim(SimArgs({"--scenario", "CommitTaxFree=dropreply"}));
  const int handle = Open(sim.Url(), "drop2", PrintParameters());
  const ExportReply reply = RunPrint(handle, SimpleReceipt("2026-03-07T09:05:03"));
  EXPECT_EQ(reply.Result, -1);
  EXPECT_EQ(reply.ErrorMessage.rfind("Connection to WSS at ", 0), 0u) << reply.ErrorMessage;
  EXPECT_NE(reply.ErrorMessage.find(" lost"), std::string::npos) << reply.ErrorMessage;
  EXPECT_EQ(Recorded("CommitTaxFree").size(), 2u);
  EXPECT_EQ(Field(reply.Output, "VoucherNumber"), "");
  // The device is fine for the next operation.
  const ExportReply next = RunEligibility(handle, "US", "200");
  EXPECT_EQ(next.Result, 0) << next.ErrorMessage;
}

// ---------------------------------------------------------------------------------------------
// The configuration refused while the device has none of the day: the operation ends with the
// service's reason, and that error is gone once the service answers again.

struct Refusal {
  const char* Scenario;
  const char* Reason;
};
const Refusal kRefusals[] = {
    {"GetStoreConfig=error/1:E04:Store not enabled", "Store not enabled[E04]"},
    {"GetStoreConfig=close/1", "User aborted Tax Free processing"},
};

TEST_F(ExchangeEndings, ARefusedConfigurationEndsEligibilityWithTheServiceReason) {
  for (const Refusal& c : kRefusals) {
    SCOPED_TRACE(c.Scenario);
    fs::remove_all(TempDir() + "MLW-Vezovo");
    SimulatorProcess sim(SimArgs({"--scenario", c.Scenario}));
    const int handle = Open(sim.Url(), "refused");
    const ExportReply reply = RunEligibility(handle, "US", "200");
    EXPECT_EQ(reply.Result, -1);
    EXPECT_EQ(reply.ErrorMessage, c.Reason);
    EXPECT_EQ(Field(reply.Output, "ErrorText"), c.Reason);
    EXPECT_EQ(Field(reply.Output, "ResponseStatus"), "False");
    EXPECT_FALSE(fs::exists(CacheFile()));

    // The service answers the next request: nothing of the refusal is left.
    const ExportReply next = RunEligibility(handle, "US", "200");
    EXPECT_EQ(next.Result, 0) << next.Output;
    EXPECT_EQ(next.ErrorMessage, "");
    EXPECT_EQ(Field(next.Output, "ResponseStatus"), "True");
    Close(handle);
  }
}

TEST_F(ExchangeEndings, ARefusedConfigurationEndsPrintWithTheServiceReason) {
  for (const Refusal& c : kRefusals) {
    SCOPED_TRACE(c.Scenario);
    fs::remove_all(TempDir() + "MLW-Vezovo");
    fs::remove(RecordFile());
    SimulatorProcess sim(SimArgs({"--scenario", c.Scenario}));
    const int handle = Open(sim.Url(), "refused", PrintParameters());
    const ExportReply reply = RunPrint(handle, SimpleReceipt("2026-03-07T09:05:03"));
    EXPECT_EQ(reply.Result, -1);
    EXPECT_EQ(reply.ErrorMessage, c.Reason);
    EXPECT_EQ(Field(reply.Output, "VoucherNumber"), "");
    EXPECT_TRUE(Recorded("SetTaxFree").empty());
    Close(handle);
  }
}

TEST_F(ExchangeEndings, AConfigurationRefusalDoesNotOutliveTheVoucherIssuedAfterIt) {
  // The device has loaded the configuration of the day from the cache; the file goes, and the
  // service refuses the new request: the issue goes on with the configuration loaded, and the
  // voucher it brings is a success, not the refusal.
  SimulatorProcess sim(SimArgs({"--scenario", "GetStoreConfig=error/1:E04:Store not enabled"}));
  WriteTodaysCache(TestStoreConfig() + "\r\n");
  const int handle = Open(sim.Url(), "outlive", PrintParameters());
  ASSERT_EQ(RunEligibility(handle, "US", "200").Result, 0);
  fs::remove(CacheFile());
  const ExportReply reply = RunPrint(handle, SimpleReceipt("2026-03-07T09:05:03"));
  ASSERT_EQ(Recorded("GetStoreConfig").size(), 1u);
  const std::string voucher = Field(reply.Output, "VoucherNumber");
  ASSERT_EQ(voucher.size(), 12u) << reply.Output;
  EXPECT_EQ(voucher, SentVoucherNumber(sim));
  EXPECT_EQ(reply.Result, 0) << reply.ErrorMessage;
  EXPECT_EQ(reply.ErrorMessage, "");
}

// ---------------------------------------------------------------------------------------------
// A close handshake the service answers late (beyond the driver's five-second wait): the
// exchange was complete, so the operation's result stands and the slow close is only logged.

TEST_F(ExchangeEndings, ASlowCloseAfterEligibilityLeavesItsResult) {
  SimulatorProcess sim(SimArgs({"--scenario", "closedelay:8000"}));
  // Asked of the service, then (another device) answered from the cache: either way the close
  // comes after.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const int handle = Open(sim.Url(), "slowclose");
    const ExportReply reply = RunEligibility(handle, "US", "200");
    EXPECT_EQ(reply.Result, 0) << reply.ErrorMessage;
    EXPECT_EQ(reply.ErrorMessage, "");
    EXPECT_EQ(Field(reply.Output, "ResponseStatus"), "True");
    EXPECT_TRUE(SlowCloseLogged(Field(reply.Output, "LogFileName"), sim));
    Close(handle);
  }
  EXPECT_EQ(RecordedCount("GetStoreConfig"), 1u);
  EXPECT_TRUE(SimNoted(sim, "answering the close frame 8000 ms late"));
}

TEST_F(ExchangeEndings, ASlowCloseAfterPrintLeavesTheIssuedVoucher) {
  SimulatorProcess sim(SimArgs({"--scenario", "closedelay/1:8000"}));
  const int handle = Open(sim.Url(), "slowclose", PrintParameters());
  const ExportReply reply = RunPrint(handle, SimpleReceipt("2026-03-07T09:05:03"));
  EXPECT_EQ(reply.Result, 0) << reply.ErrorMessage;
  EXPECT_EQ(reply.ErrorMessage, "");
  const std::string voucher = Field(reply.Output, "VoucherNumber");
  ASSERT_EQ(voucher.size(), 12u) << reply.Output;
  EXPECT_EQ(voucher, SentVoucherNumber(sim));
  EXPECT_TRUE(SlowCloseLogged(Field(reply.Output, "LogFileName"), sim));
  EXPECT_EQ(OpenedFiles().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// A cache file of today that does not parse is as good as none: fetched anew and replaced.

TEST_F(ExchangeEndings, ACachedConfigurationThatDoesNotParseIsFetchedAnewAndReplaced) {
  const char* const broken[] = {
      R"({"threshold":"154.95","issuingStartDate":"x","issuingEndDate":"2099-12-31T23:59:59","countries":[]})",
      R"({"threshold":"154.95","issuingStartDate":"2000-01-01T00:0)",  // cut off while being written
  };
  // What the driver writes for the service's configuration: its wire form, CR LF.
  std::string fresh = TestStoreConfig();
  fresh.replace(fresh.find(R"("a/b \u00e9")"), 12, R"("a\/b \u00E9")");
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    fs::remove(RecordFile());
    SimulatorProcess sim(SimArgs({}));
    WriteTodaysCache(std::string(text) + "\r\n");
    const int handle = Open(sim.Url(), "badcache");
    const ExportReply reply = RunEligibility(handle, "US", "200");
    EXPECT_EQ(reply.Result, 0) << reply.ErrorMessage;
    EXPECT_EQ(reply.ErrorMessage, "");
    EXPECT_EQ(Field(reply.Output, "ResponseStatus"), "True");
    EXPECT_EQ(Field(reply.Output, "MinAmount"), "154.95");
    EXPECT_EQ(RecordedCount("GetStoreConfig"), 1u);
    EXPECT_EQ(ReadFile(CacheFile()), fresh + "\r\n");
    // Replaced in one step: no temporary left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(TempDir() + "MLW-Vezovo"), fs::directory_iterator()), 1);
    // The log says which file was set aside.
    EXPECT_TRUE(LastOperationLogged(Field(reply.Output, "LogFileName"), CacheFile()));
    Close(handle);
  }
}

// ---------------------------------------------------------------------------------------------
// Vouchers the till cannot output as they are.

TEST_F(ExchangeEndings, ATextVoucherWithoutItsLineCountFailsBeforeAnyJob) {
  SimulatorProcess sim(SimArgs({"--voucher", "text", "--scenario", "nolinecount"}));
  const int handle = Open(sim.Url(), "nolines", PrintParameters());
  const ExportReply reply = RunPrint(handle, SimpleReceipt("2026-03-07T09:05:03"));
  EXPECT_EQ(reply.Result, -1);
  const std::string voucher = Field(reply.Output, "VoucherNumber");
  ASSERT_EQ(voucher.size(), 12u) << reply.Output;
  EXPECT_EQ(voucher, SentVoucherNumber(sim));
  EXPECT_NE(reply.ErrorMessage.find(voucher), std::string::npos) << reply.ErrorMessage;
  EXPECT_EQ(Recorded("CommitTaxFree").size(), 1u);
  // Once the error is in the log, so is every command the printer got: none.
  const std::string log = Field(reply.Output, "LogFileName");
  EXPECT_NE(WaitForLogLine(log, [&](const std::string& l) { return l.find("ERROR") != std::string::npos &&
                                                                    l.find(voucher) != std::string::npos; }),
            "");
  for (const std::string& line : LastOperationLog(log)) EXPECT_EQ(line.find("PrintOnGeneric"), std::string::npos) << line;
  EXPECT_TRUE(PrintJobs().empty());
}

TEST_F(ExchangeEndings, AVoucherOfAnotherFormatIsIssuedAndLoggedAsAnError) {
  SimulatorProcess sim(SimArgs({"--scenario", "fileformat:HTML"}));
  const int handle = Open(sim.Url(), "html", PrintParameters());
  const ExportReply reply = RunPrint(handle, SimpleReceipt("2026-03-07T09:05:03"));
  EXPECT_EQ(reply.Result, 0) << reply.ErrorMessage;
  const std::string voucher = Field(reply.Output, "VoucherNumber");
  ASSERT_EQ(voucher.size(), 12u) << reply.Output;
  EXPECT_EQ(voucher, SentVoucherNumber(sim));
  const std::string log = Field(reply.Output, "LogFileName");
  const std::string line = WaitForLogLine(log, [&](const std::string& l) {
    return l.find("ERROR") != std::string::npos && l.find(voucher) != std::string::npos &&
           l.find("HTML") != std::string::npos;
  });
  EXPECT_NE(line, "") << "no such line in " << log;
  EXPECT_TRUE(OpenedFiles(0).empty());
  EXPECT_TRUE(PrintJobs().empty());
}

}  // namespace
