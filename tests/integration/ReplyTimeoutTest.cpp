// The reply time-out of GetStoreConfig, shortened through the library's test hook (read once per
// process, hence an executable of its own).
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "tests/integration/DriverSession.h"

namespace {

// Before the library is loaded and sends anything.
const int gShortTimeout = [] { return ::setenv("QVTF_VEZOVO_TEST_REPLY_TIMEOUT_MS", "1000", 1); }();

using ReplyTimeout = DriverSession;

TEST_F(ReplyTimeout, NoReplyEndsTheOperationWithTimeoutError) {
  SimulatorProcess sim({"--scenario", "GetStoreConfig=noreply/1", "--config", WriteTempFile("config.json", TestStoreConfig())});
  const int handle = Open(sim.Url(), "timeout");
  const auto start = std::chrono::steady_clock::now();
  const ExportReply reply = RunEligibility(handle, "US", "200");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(reply.Result, -1);
  EXPECT_EQ(reply.ErrorMessage, "Timeout on Waiting for Message");
  EXPECT_TRUE(LogContains(Field(reply.Output, "LogFileName"), "ERROR - WaitForMessageReceived:Timeout"));

  // The next one is answered.
  const ExportReply again = RunEligibility(handle, "US", "200");
  EXPECT_EQ(again.Result, 0) << again.Output;
}

TEST_F(ReplyTimeout, ReplyWithinTheTimeoutIsHandled) {
  SimulatorProcess sim({"--scenario", "GetStoreConfig=delay:300", "--config", WriteTempFile("config.json", TestStoreConfig())});
  const int handle = Open(sim.Url(), "timeout");
  const ExportReply reply = RunEligibility(handle, "US", "200");
  EXPECT_EQ(reply.Result, 0) << reply.Output;
  EXPECT_EQ(Field(reply.Output, "ResponseStatus"), "True");
}

}  // namespace

namespace {

TEST_F(ReplyTimeout, RepliesAtTheEdgeOfTheTimeoutEndOneWayOnly) {
  // Replies delayed around the 1000 ms time-out land before it, after it, or as it fires. Each
  // operation ends one way: answered (no error), or timed out (the time-out error and no answer);
  // never an answer carrying the time-out error.
  int answered = 0;
  int timedOut = 0;
  for (int delay = 960; delay <= 1040; delay += 5) {
    std::filesystem::remove(CacheFile());
    SimulatorProcess sim({"--scenario", "GetStoreConfig=delay:" + std::to_string(delay), "--config",
                          WriteTempFile("config.json", TestStoreConfig())});
    const int handle = Open(sim.Url(), "edge");
    const ExportReply reply = RunEligibility(handle, "US", "200");
    if (reply.Result == 0) {
      ++answered;
      EXPECT_EQ(reply.ErrorMessage, "") << delay;
      EXPECT_EQ(Field(reply.Output, "ResponseStatus"), "True") << delay;
    } else {
      ++timedOut;
      EXPECT_EQ(reply.ErrorMessage, "Timeout on Waiting for Message") << delay;
      EXPECT_EQ(Field(reply.Output, "ResponseStatus"), "False") << delay << "\n" << reply.Output;
      EXPECT_EQ(Field(reply.Output, "MinAmount"), "0") << delay;
    }
    Close(handle);
  }
  EXPECT_GT(answered + timedOut, 0);
}

}  // namespace
