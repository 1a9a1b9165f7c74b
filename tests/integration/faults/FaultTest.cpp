// Faults a host meets in the field, through the exports against tfsimulator: the disk, the
// logs, the cache shared by processes, the date, unloading. Each case is bounded in time (the
// probes by RunProbeScript, the in-process calls by the driver's own time-outs).
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/DriverSession.h"
#include "tests/integration/faults/FaultSupport.h"

namespace fs = std::filesystem;

namespace {

using Faults = DriverSession;

// A tmpfs of aSize mounted on the folder "$1" in a private mount namespace (only the probe sees
// it), filled to the last byte, then the rest of the script.
std::string OnAFullDisk(const std::string& aThen) {
  return "exec unshare -m /bin/sh -c 'mount -t tmpfs -o size=256k qvfull \"$1\" || exit 90; "
         "dd if=/dev/zero of=\"$1\"/filler bs=4k >/dev/null 2>&1; " + aThen + "' sh \"$@\"";
}

size_t Count(const std::string& aText, const std::string& aNeedle) {
  size_t n = 0;
  for (size_t at = aText.find(aNeedle); at != std::string::npos; at = aText.find(aNeedle, at + 1)) ++n;
  return n;
}

// A service that misbehaves on the wire while the device waits for its configuration: the call
// ends in time with a clear answer, and the next call (the service behaving again) works.
struct WireFault {
  const char* Name;
  const char* Scenario;
  int Result;            // of the first call
  const char* Message;   // part of its error text
  const char* LogLine;   // part of a line of the device log
};

class WireFaults : public DriverSession, public testing::WithParamInterface<WireFault> {};

TEST_P(WireFaults, CallEndsInTimeAndTheNextOneWorks) {
  const WireFault& fault = GetParam();
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig()), "--scenario", fault.Scenario});
  const int handle = Open(sim.Url(), std::string("wire") + fault.Name);
  const auto start = std::chrono::steady_clock::now();
  const ExportReply first = RunEligibility(handle, "US", "200");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(first.Result, fault.Result) << first.Output;
  EXPECT_NE(first.ErrorMessage.find(fault.Message), std::string::npos) << first.ErrorMessage;
  EXPECT_LT(took, std::chrono::seconds(15));  // the reply time-out (20 s) is not what ended it
  EXPECT_TRUE(LogContains(Field(first.Output, "LogFileName"), fault.LogLine));
  const ExportReply next = RunEligibility(handle, "CH", "250");
  EXPECT_EQ(next.Result, 0) << next.Output;
}

INSTANTIATE_TEST_SUITE_P(
    Service, WireFaults,
    testing::Values(
        // 17 MiB against the client's 16 MiB limit: refused while it arrives, the connection closed.
        WireFault{"HugeMessage", "GetStoreConfig=huge/1", -1, "lost", "larger than"},
        // Every byte of the reply in a frame of its own, 1 ms apart: read whole, used.
        WireFault{"Trickle", "GetStoreConfig=trickle/1:1", 0, "", "GetStoreConfig Sending"},
        // A TCP reset halfway through the reply's frame.
        WireFault{"ResetMidFrame", "GetStoreConfig=reset/1", -1, "lost", "lost"}),
    [](const testing::TestParamInfo<WireFault>& aInfo) { return std::string(aInfo.param.Name); });

TEST_F(Faults, LogFolderOnAFullDisk) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
  // The probe's logs go to LogFiles beside it; a full disk there loses lines and nothing else.
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig())});
  const std::string logFolder = ExecutableFolder() + "LogFiles";
  fs::create_directories(logFolder);
  const ProbeRun run = RunProbeScript(OnAFullDisk("\"$PROBE\" \"$LIB\" \"$URL\" eligibility fulllog"), sim.Url(),
                                      {logFolder}, TempDir());
  EXPECT_EQ(run.Status, 0) << run.Output;
  EXPECT_NE(run.Output.find("ELIGIBILITY 0"), std::string::npos) << run.Output;
}

TEST_F(Faults, LogFileThatCannotBeOpened) {
  // A folder where the day's log file should be: every append fails, the calls still answer.
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig())});
  const std::string logId = "blocked" + std::to_string(::getpid());
  const std::string blocker = ExecutableFolder() + "LogFiles/TaxFree/QVTF_VEZOVO_10_" + logId + "_" + TodayStamp() + ".log";
  fs::create_directories(blocker);
  const int handle = Open(sim.Url(), logId);
  const ExportReply reply = RunEligibility(handle, "US", "200");
  EXPECT_EQ(reply.Result, 0) << reply.Output;
  EXPECT_EQ(Field(reply.Output, "GrossAmountEligibility"), "True") << reply.Output;
  Close(handle);
  EXPECT_TRUE(fs::is_directory(blocker));
  fs::remove_all(blocker);
}

TEST_F(Faults, CacheFolderOnAFullDisk) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
  // TMPDIR on a full disk: the configuration cannot be cached. The operation still answers from
  // the configuration in memory, and the next process asks the service again.
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig()), "--record", RecordFile()});
  const std::string cacheDisk = TempDir() + "cachedisk";
  fs::create_directories(cacheDisk);
  const ProbeRun run = RunProbeScript(
      OnAFullDisk("export TMPDIR=\"$1\"; \"$PROBE\" \"$LIB\" \"$URL\" eligibility cache1 && "
                  "\"$PROBE\" \"$LIB\" \"$URL\" eligibility cache2"),
      sim.Url(), {cacheDisk}, TempDir());
  EXPECT_EQ(run.Status, 0) << run.Output;
  EXPECT_EQ(Count(run.Output, "ELIGIBILITY 0"), 2u) << run.Output;
  EXPECT_EQ(RecordedCount("GetStoreConfig"), 2u);
}

TEST_F(Faults, TwoProcessesFetchTheConfigurationAtOnce) {
  // Both miss the cache (the reply is slowed so their fetches overlap) and both write it: the
  // file is always one whole configuration and no temporary file stays behind.
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig()), "--scenario",
                        "GetStoreConfig=delay:300", "--record", RecordFile()});
  std::string expected;
  for (int round = 0; round < 3; ++round) {
    fs::remove(CacheFile());
    const ProbeRun run = RunProbeScript(
        "\"$PROBE\" \"$LIB\" \"$URL\" eligibility twoA & a=$!; \"$PROBE\" \"$LIB\" \"$URL\" eligibility twoB & b=$!; "
        "wait $a; ra=$?; wait $b; rb=$?; exit $((ra + rb))",
        sim.Url(), {}, TempDir());
    EXPECT_EQ(run.Status, 0) << run.Output;
    const std::string cached = ReadFile(CacheFile());
    ASSERT_FALSE(cached.empty());
    EXPECT_EQ(cached.substr(cached.size() - 3), "}\r\n");
    if (round == 0) expected = cached;
    EXPECT_EQ(cached, expected);
    EXPECT_EQ(FilesUnder(TempDir() + "MLW-Vezovo").size(), 1u);
  }
  EXPECT_EQ(RecordedCount("GetStoreConfig"), 6u);
}

TEST_F(Faults, DateChangesWhileADeviceIsOpen) {
  // The probe's clock moves one day on between two calls of one device (QV_TEST_CLOCK_OFFSET_FILE):
  // the second call finds yesterday's cache and asks the service for the new day's.
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig()), "--record", RecordFile()});
  const std::string offsetFile = WriteTempFile("clock-offset", "0");
  const ProbeRun run = RunProbeScript("QV_TEST_CLOCK_OFFSET_FILE=\"$1\" exec \"$PROBE\" \"$LIB\" \"$URL\" dayturn \"$1\"",
                                      sim.Url(), {offsetFile}, TempDir());
  EXPECT_EQ(run.Status, 0) << run.Output;
  EXPECT_EQ(RecordedCount("GetStoreConfig"), 2u);
}

TEST_F(Faults, UnloadWithDevicesOpenAndRepliesOnTheirWay) {
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig()), "--scenario",
                        "GetStoreConfig=delay:600"});
  const ProbeRun run = RunProbeScript("exec \"$PROBE\" \"$LIB\" \"$URL\" unload-mid", sim.Url(), {}, TempDir());
  EXPECT_EQ(run.Status, 0) << run.Output;
}

TEST_F(Faults, LoadAndUnloadAHundredTimes) {
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig())});
  const ProbeRun run = RunProbeScript("exec \"$PROBE\" \"$LIB\" \"$URL\" reload 100", sim.Url(), {}, TempDir(), 120);
  EXPECT_EQ(run.Status, 0) << run.Output.substr(run.Output.size() > 2000 ? run.Output.size() - 2000 : 0);
}

}  // namespace
