// What a device leaves behind: handle-less calls, unloading with a reply still on its way, a
// process that exits without unloading, and the keep-alive watchdog of a device's later
// connections.
#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/DriverSession.h"
#include "tests/tools/ThreadCount.h"

extern char** environ;

namespace {

using DeviceLifetime = DriverSession;

// The exit status of the probe run with these arguments (-1 when it did not exit normally).
int RunProbe(const std::vector<std::string>& aArgs) {
  std::vector<std::string> args = {QV_EXIT_PROBE_PATH, QVTF_VEZOVO_10_PATH};
  args.insert(args.end(), aArgs.begin(), aArgs.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DeviceLifetime, HandlelessCallsLeaveNoDeviceBehind) {
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig())});
  const std::string request =
      "<ReceiptPrinterManager><Driver>QVTF_VEZOVO_10</Driver><LogId>nohandle</LogId><Connection><Type>HTTP</Type><URL>" +
      sim.Url() + "</URL></Connection><Parameters>" + DefaultParameters() +
      "</Parameters><Eligibility><CountryISOAlphaCode>US</CountryISOAlphaCode><GrossAmount>200</GrossAmount>"
      "<CreditCard/></Eligibility></ReceiptPrinterManager>";
  // The first call may start threads that stay for the process (the library's own).
  ASSERT_EQ(Library().Call("ELIGIBILITY", request).Result, 0);
  const int before = QvThreadCount();
  for (int i = 0; i < 20; ++i) {
    const ExportReply reply = Library().Call("ELIGIBILITY", request);
    ASSERT_EQ(reply.Result, 0) << reply.Output;
  }
  EXPECT_LE(QvThreadCount(), before + 1);

  // Its handle was never reported and is never handed out again: the next OPEN gets a new one.
  const int handle = Open(sim.Url());
  EXPECT_GT(handle, 21);
  // The log of each handle-less device has its STOP line.
  const ExportReply last = Library().Call("ELIGIBILITY", request);
  EXPECT_TRUE(LogContains(Field(last.Output, "LogFileName"), "STOP"));
}

// The names in aFolder that begin with aPrefix.
std::vector<std::string> FilesStartingWith(const std::string& aFolder, const std::string& aPrefix) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(aFolder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name).rfind(aPrefix, 0) == 0) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

// A host (or a fuzzer) may open many devices that never connect: until its first operation a
// device has no thread and no file, and one that never runs one leaves nothing behind.
TEST_F(DeviceLifetime, AnOpenedDeviceCostsNothingUntilItsFirstOperation) {
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig())});
  // What the library keeps for the process (its own log writer, the trusted certificates) exists.
  const int warm = Open(sim.Url(), "warm");
  const ExportReply warmReply = RunEligibility(warm, "US", "200");
  ASSERT_EQ(warmReply.Result, 0) << warmReply.Output;
  Close(warm);
  const std::string logFile = Field(warmReply.Output, "LogFileName");
  const std::string folder = logFile.substr(0, logFile.find_last_of('/') + 1);
  ASSERT_FALSE(folder.empty()) << warmReply.Output;
  const int before = QvThreadCount();

  const std::string logId = "lazy" + std::to_string(::getpid());
  const std::string stem = "QVTF_VEZOVO_10_" + logId + "_";
  Close(Open(sim.Url(), logId));
  const int handle = Open(sim.Url(), logId);
  EXPECT_EQ(QvThreadCount(), before) << "threads after OPEN";
  EXPECT_TRUE(FilesStartingWith(folder, stem).empty()) << "a log file after OPEN";

  for (int operation = 1; operation <= 2; ++operation) {
    const ExportReply reply = RunEligibility(handle, "US", "200");
    ASSERT_EQ(reply.Result, 0) << reply.Output;
    // The connection's threads (I/O, events, the send thread) end soon after it; the log writer stays.
    EXPECT_TRUE(QvWaitForThreadCount(before + 1, std::chrono::seconds(5)))
        << QvThreadCount() - before << " threads after operation " << operation;
  }
  Close(handle);
  EXPECT_TRUE(QvWaitForThreadCount(before, std::chrono::seconds(5)))
      << QvThreadCount() - before << " threads after CLOSE";
  // One file, from the START line stamped at OPEN to the STOP line: the device closed unused wrote none.
  const std::vector<std::string> files = FilesStartingWith(folder, stem);
  ASSERT_EQ(files.size(), 1u);
  const std::vector<std::string> lines = ReadLines(folder + files[0]);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines.front().find("START"), std::string::npos) << lines.front();
  EXPECT_NE(lines.back().find("STOP"), std::string::npos) << lines.back();
  EXPECT_NE(lines[1].find("Eligibility"), std::string::npos) << lines[1];
  for (const std::string& name : files) std::remove((folder + name).c_str());
}

TEST_F(DeviceLifetime, UnloadWithAReplyStillOnItsWay) {
  // The probe's reply time-out (300 ms) ends the exchange before the delayed reply comes; the
  // library is unloaded at once, with the device open and the reply on its way.
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig()), "--scenario",
                        "GetStoreConfig=delay:600"});
  EXPECT_EQ(RunProbe({sim.Url(), "unload"}), 0);
}

TEST_F(DeviceLifetime, ExitWithoutUnload) {
  // The probe leaves the library loaded, with its device open after a secure exchange, and
  // exits: the library's teardown runs at exit, where OpenSSL's exit handler may already have run.
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig())});
  EXPECT_EQ(RunProbe({sim.Url(), "exit"}), 0);
}

TEST_F(DeviceLifetime, WatchdogReopensTheSecondConnection) {
  // The first connection runs without the watchdog; from the second on, a connection that fails
  // is retried in the background every 5 s until the service is back.
  auto sim = std::make_unique<SimulatorProcess>(std::vector<std::string>{"--config", WriteTempFile("config.json", TestStoreConfig())});
  const int port = sim->Port();
  const std::string url = sim->Url();
  const int handle = Open(url, "watchdog");
  const ExportReply first = RunEligibility(handle, "US", "200");
  ASSERT_EQ(first.Result, 0) << first.Output;
  const std::string log = Field(first.Output, "LogFileName");

  sim.reset();
  const ExportReply failed = RunEligibility(handle, "US", "200");
  EXPECT_EQ(failed.Result, -1);
  EXPECT_EQ(failed.ErrorMessage.rfind("Unable to connect to WSS at " + url, 0), 0u) << failed.ErrorMessage;
  const size_t connectsBefore = [&] {
    size_t n = 0;
    for (const std::string& line : ReadLines(log)) n += line.find("WSC Connected") != std::string::npos;
    return n;
  }();

  // The service comes back on the same address; nobody calls, yet the device reconnects.
  SimulatorProcess back({"--port", std::to_string(port), "--config", WriteTempFile("config2.json", TestStoreConfig())});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(12);
  size_t connects = connectsBefore;
  while (connects == connectsBefore && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    connects = 0;
    for (const std::string& line : ReadLines(log)) connects += line.find("WSC Connected") != std::string::npos;
  }
  EXPECT_EQ(connects, connectsBefore + 1);
  const ExportReply after = RunEligibility(handle, "US", "200");
  EXPECT_EQ(after.Result, 0) << after.Output;
}

}  // namespace
