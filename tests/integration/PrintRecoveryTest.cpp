// PRINT recovering what the service already issued. An executable of its own: the reply time-out
// is shortened through the library's test hook (read once per process), and the library is loaded
// from a folder without the printer manager (only its shopper form helper beside it), so a text
// voucher's output fails for real.
#include <chrono>
#include <cstdlib>

#include "tests/integration/PrintSession.h"

namespace {

// Before the library is loaded and sends anything.
const int gShortTimeout = [] { return ::setenv("QVTF_VEZOVO_TEST_REPLY_TIMEOUT_MS", "1500", 1); }();

using PrintRecovery = PrintSession;

TEST_F(PrintRecovery, ALostCommitReplyIsRetriedOnceOnANewConnection) {
  SimulatorProcess sim({"--autosubmit", "0", "--scenario", "CommitTaxFree=noreply/1", "--record", RecordFile(),
                        "--config", WriteTempFile("config.json", TestStoreConfig())});
  const int handle = Open(sim.Url(), "retry", PrintParameters());
  const ExportReply reply = RunPrint(handle, SimpleReceipt("2026-03-07T09:05:03"));
  ASSERT_EQ(reply.Result, 0) << reply.Output;
  EXPECT_FALSE(Field(reply.Output, "VoucherNumber").empty());
  EXPECT_EQ(Field(reply.Output, "CustomerCountry"), "CHE");
  // The same text twice: the kept commit, sent again.
  const std::vector<std::string> commits = Recorded("CommitTaxFree");
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0], commits[1]);
  const std::string log = Field(reply.Output, "LogFileName");
  EXPECT_TRUE(LogContains(log, "ERROR - WaitForMessageReceived:Timeout"));
  EXPECT_TRUE(LogContains(log, "CommitTaxFree:Retry CommitTaxFree"));
  EXPECT_EQ(OpenedFiles().size(), 1u);
}

TEST_F(PrintRecovery, ASecondLostCommitReplyEndsWithTheTimeout) {
  SimulatorProcess sim({"--autosubmit", "0", "--scenario", "CommitTaxFree=noreply", "--record", RecordFile(),
                        "--config", WriteTempFile("config.json", TestStoreConfig())});
  const int handle = Open(sim.Url(), "retry2", PrintParameters());
  const ExportReply reply = RunPrint(handle, SimpleReceipt("2026-03-07T09:05:03"));
  EXPECT_EQ(reply.Result, -1);
  EXPECT_EQ(reply.ErrorMessage, "Timeout on Waiting for Message");
  EXPECT_EQ(Recorded("CommitTaxFree").size(), 2u);
  EXPECT_EQ(Field(reply.Output, "VoucherNumber"), "");
}

TEST_F(PrintRecovery, AVoucherWhoseOutputFailsStillReachesTheHost) {
  // A text voucher, and no printer manager beside the library: the service has issued the
  // voucher, so PRINT names the cause and carries the number, at once and without a second commit.
  SimulatorProcess sim({"--autosubmit", "0", "--voucher", "text", "--verbose", "--record", RecordFile(), "--config",
                        WriteTempFile("config.json", TestStoreConfig())});
  const int handle = Open(sim.Url(), "lost", PrintParameters());
  const auto start = std::chrono::steady_clock::now();
  const ExportReply reply = RunPrint(handle, SimpleReceipt("2026-03-07T09:05:03"));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reply.Result, -1);
  const std::string voucher = Field(reply.Output, "VoucherNumber");
  ASSERT_EQ(voucher.size(), 12u) << reply.Output;
  EXPECT_NE(SentDatas(sim, "CommitTaxFree").find(voucher), std::string::npos);
  EXPECT_NE(reply.ErrorMessage.find(voucher), std::string::npos) << reply.ErrorMessage;
  EXPECT_NE(reply.ErrorMessage.find("Unable to Load Library QvReceiptPrinterManager.dll"), std::string::npos)
      << reply.ErrorMessage;
  EXPECT_EQ(Field(reply.Output, "CustomerName"), "Anna");
  EXPECT_EQ(Recorded("CommitTaxFree").size(), 1u);
  // Well inside the (shortened) commit time-out that used to end such an exchange.
  EXPECT_LT(elapsed, std::chrono::seconds(30));
  EXPECT_TRUE(LogContains(Field(reply.Output, "LogFileName"), "ERROR - Voucher Output Error:Voucher " + voucher));
}

}  // namespace
