/*
 * Tests the application layer: command-line switches, standard folders, the compiled version
 * information, case-insensitive setup values, and the global application object, created and
 * destroyed around each fixture test. The fixture tests cover nested timers, the log beside the
 * executable and its draining on shutdown, the exception hook in interactive and batch mode, the
 * single-instance mutex, and message and wait-window texts. The last test runs a separate probe
 * executable to check the real process command line and unload.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/uQV_Base.h"
#include "platform/QvMutex.h"
#include "tests/base/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Collects everything the command writes to standard output; when the process cannot start the
// result is empty, so a failed launch shows up as a mismatch.
std::string RunAndCapture(const std::string& aCommand) {
  std::string out;
  if (FILE* p = popen(aCommand.c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(CommandLineSwitch, MatchesNameColonOrEqualsCaseInsensitively) {
  using Args = std::vector<std::string>;
  // With whole set the entire matching argument comes back, otherwise the text after the first
  // colon or equals sign, so "/Log:a:b" gives "a:b". The name must be followed by a separator or
  // the end ("/BATCHX" and "/ab=1" do not match), and the first matching argument wins.
  struct Case { Args args; const char* name; bool whole; const char* expected; } cases[] = {
      {{"/batch"}, "/BATCH", true, "/batch"},
      {{"/BATCH:1"}, "/BATCH", true, "/BATCH:1"},
      {{"/BATCHX"}, "/BATCH", true, ""},
      {{"x", "/log=C:\\x"}, "/LOG", false, "C:\\x"},
      {{"/Log:a:b"}, "/LOG", false, "a:b"},
      {{"/LOG"}, "/LOG", false, ""},
      {{"/LOG"}, "/LOG", true, "/LOG"},
      {{"/a=1", "/a=2"}, "/a", false, "1"},
      {{"/ab=1", "/a=2"}, "/a", false, "2"},
      {{}, "/DEBUG", true, ""},
  };
  for (auto& c : cases) EXPECT_EQ(GetCommandLineSwitch(c.args, c.name, c.whole), c.expected) << c.name;
}

TEST(StandardFolders, ApplicationAndTempDirectories) {
  std::string exe = fs::canonical("/proc/self/exe").string();
  EXPECT_EQ(GetApplicationDir(), fs::path(exe).parent_path().string() + "/");
  EXPECT_EQ(GetApplicationName(), "base_app_tests");

  // TMPDIR is saved and put back; when it is set the temp directory is its value plus a slash, and
  // without it the system default.
  std::string old = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  setenv("TMPDIR", "/var/tmp/qv", 1);
  EXPECT_EQ(GetTempDirectory(), "/var/tmp/qv/");
  unsetenv("TMPDIR");
  EXPECT_EQ(GetTempDirectory(), "/tmp/");
  if (!old.empty()) setenv("TMPDIR", old.c_str(), 1);
}

// The version data is compiled into the library: five history entries in release order, the newest
// matching the current version and release date.
TEST(ApplicationInfo, LoadsTheCompiledVersionHistory) {
  tQV_ApplicationInfo info;
  info.Load();
  EXPECT_EQ(info.Description(), "OMD Driver - VEZOVO Tax Free");
  EXPECT_FALSE(info.Copyright().empty());
  EXPECT_EQ(info.Version(), "1.04");
  EXPECT_EQ(info.ReleaseDate(), *TryEncodeDate(2025, 6, 11));
  ASSERT_EQ(info.History().size(), 5u);
  const char* versions[] = {"1.00", "1.01", "1.02", "1.03", "1.04"};
  TDateTime dates[] = {*TryEncodeDate(2024, 6, 1), *TryEncodeDate(2024, 7, 1), *TryEncodeDate(2024, 8, 1),
                       *TryEncodeDate(2024, 10, 22), *TryEncodeDate(2025, 6, 11)};
  for (size_t i = 0; i < 5; ++i) {
    const auto& h = info.History()[i];
    EXPECT_EQ(h.Version(), versions[i]);
    EXPECT_EQ(h.ReleaseDate(), dates[i]) << versions[i];
    EXPECT_FALSE(h.Author().empty());
    EXPECT_FALSE(h.Text().empty());
  }
  // The version string's date follows the time locale, so the C locale fixes its form and the
  // previous locale is restored afterwards.
  std::string old = std::setlocale(LC_TIME, nullptr);
  std::setlocale(LC_TIME, "C");
  EXPECT_EQ(info.VersionString(), "[1.04 - 06/11/25]");
  std::setlocale(LC_TIME, old.c_str());
}

// Port, port and PORT name one entry, so only two entries result; a name defined without a value
// reads as empty.
TEST(Setup, NamesCompareCaseInsensitively) {
  tQV_Setup setup;
  setup.Define("Port");
  EXPECT_FALSE(setup.GetValue("PORT").has_value());
  setup.SetValue("port", 9100);
  setup.Define("PORT");  // keeps the value
  EXPECT_EQ(std::any_cast<int>(setup.GetValue("Port")), 9100);
  setup.SetValue("Host", std::string("printer"));
  EXPECT_EQ(std::any_cast<std::string>(setup.GetValue("HOST")), "printer");
  EXPECT_EQ(setup.Count(), 2u);
  EXPECT_FALSE(setup.GetValue("missing").has_value());
}

class Application : public testing::Test {
protected:
  // Each fixture test gets a fresh global application; tests that destroy it early create it again
  // so TearDown has one to destroy.
  void SetUp() override {
    CreateApplication();
    ASSERT_NE(gApplication.load(), nullptr);
  }
  void TearDown() override { DestroyApplication(); }
  tQV_Application& App() { return *gApplication.load(); }
};

TEST_F(Application, TimersNestAndFailOnAnEmptyStack) {
  // Timers form a stack: reading or stopping one with none started throws.
  EXPECT_THROW(App().GetTimerValue(), EQvError);
  EXPECT_THROW(App().StopTimer(), EQvError);
  App().StartTimer();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  App().StartTimer();
  EXPECT_EQ(App().GetTimerCount(), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int32_t inner = App().StopTimer();
  EXPECT_GE(inner, 10);
  EXPECT_EQ(App().GetTimerCount(), 1);
  int32_t outer = App().GetTimerValue();  // refers to the outer start again
  // The outer timer ran at least 30 ms before the inner one started, plus the inner one's at least
  // 10 ms, so at least 40 ms.
  EXPECT_GE(outer, 40);
  EXPECT_GE(outer, inner + 30);
  EXPECT_EQ(App().GetTimerCount(), 1);
  EXPECT_GE(App().StopTimer(), outer);
  EXPECT_EQ(App().GetTimerCount(), 0);
  EXPECT_THROW(App().StopTimer(), EQvError);
}

TEST_F(Application, StartUpStateAndLogBesideTheExecutable) {
  // The log goes into a LogFiles folder beside the executable, named after the application, and
  // the folder exists once the application has started.
  EXPECT_EQ(App().GetLogDirectory(), GetApplicationDir() + "LogFiles");
  EXPECT_EQ(App().GetLogFileName(), GetApplicationDir() + "LogFiles/base_app_tests.log");
  EXPECT_TRUE(fs::is_directory(GetApplicationDir() + "LogFiles"));
  EXPECT_EQ(App().Info().Version(), "1.04");
  EXPECT_TRUE(App().TerminateOnExceptionIfBatch());
  EXPECT_FALSE(App().IsBatch());  // the test runner passes no such switch
  EXPECT_EQ(App().Setup().Count(), 0u);
  EXPECT_EQ(App().GetMessage("anything"), "");  // no MESSAGES resource in this library
  EXPECT_EQ(App().Wait().Label(), "Attendere prego ...");
  EXPECT_FALSE(App().Wait().Started());
  EXPECT_FALSE(App().NotifyIcon());
}

TEST_F(Application, LogKeepsTheLastErrorAndShutDownDrains) {
  std::string file = App().GetLogFileName();
  // A marker unique to this run stops lines left in the same log file by earlier runs from
  // satisfying the searches.
  std::string marker = "marker " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  App().Log(let_info, "info " + marker);
  EXPECT_EQ(App().LastError(), "");
  App().Log(let_error, "error " + marker);
  EXPECT_EQ(App().LastError(), "error " + marker);
  for (int i = 0; i < 300; ++i) App().Log(let_info, marker + " #" + std::to_string(i));
  DestroyApplication();
  EXPECT_EQ(gApplication.load(), nullptr);
  std::string text = ReadWholeFile(file);
  EXPECT_NE(text.find(" - info " + marker + "\r\n"), std::string::npos);
  EXPECT_NE(text.find(" - ERROR - error " + marker + "\r\n"), std::string::npos);
  EXPECT_NE(text.find(marker + " #299\r\n"), std::string::npos);
  CreateApplication();  // for TearDown
}

TEST_F(Application, ExceptionHookLogsAndOnlyRequestsTermination) {
  // Interactive: the text goes to standard error (no desktop box) and to the log; no termination.
  testing::internal::CaptureStderr();
  ApplicationHandleException("first failure");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: first failure\n");
  EXPECT_EQ(App().LastError(), "first failure");
  EXPECT_FALSE(App().TerminateRequested());

  // Batch without the terminate option: logged only.
  App().ForceIsBatch(true);
  App().SetTerminateOnExceptionIfBatch(false);
  App().Wait().Start("busy");
  ApplicationHandleException("second failure");
  EXPECT_EQ(App().LastError(), "second failure");
  EXPECT_FALSE(App().TerminateRequested());
  EXPECT_TRUE(App().Wait().Started());  // shown again after the message

  // Batch with it: termination is requested, and the host process keeps running.
  App().SetTerminateOnExceptionIfBatch(true);
  // With batch mode and the option set, the hook only requests termination, so the test process
  // keeps running and the request is logged.
  ApplicationHandleException("third failure");
  EXPECT_TRUE(App().TerminateRequested());
  std::string file = App().GetLogFileName();
  DestroyApplication();
  std::string text = ReadWholeFile(file);
  EXPECT_NE(text.find(" - ERROR - third failure\r\n"), std::string::npos);
  EXPECT_NE(text.find("Application termination requested"), std::string::npos);
  CreateApplication();
}

TEST_F(Application, SingleInstanceTakesTheNamedMutex) {
  TempFolder tmp;
  std::string old = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  // TMPDIR points at a private folder while the named mutex is used, and is restored at the end;
  // batch mode is forced so a refused request is recorded rather than shown.
  setenv("TMPDIR", tmp.Path().c_str(), 1);
  App().ForceIsBatch(true);

  App().SetSingleInstance(true);
  EXPECT_TRUE(App().SingleInstance());
  QvNamedMutex other;
  // While the application holds the mutex named after it, another holder cannot take it; leaving
  // single-instance mode frees it.
  EXPECT_FALSE(other.TryAcquire(GetApplicationName()));
  App().SetSingleInstance(false);
  EXPECT_TRUE(other.TryAcquire(GetApplicationName()));

  App().SetSingleInstance(true);  // another holder has it now
  EXPECT_FALSE(App().SingleInstance());
  EXPECT_EQ(App().LastError(), "Impossible to enter single instance mode.");
  EXPECT_TRUE(App().TerminateRequested());

  if (old.empty()) unsetenv("TMPDIR"); else setenv("TMPDIR", old.c_str(), 1);
}

TEST_F(Application, MessagesAndWaitWindowText) {
  // Each line is KEY:text with LF or CR LF endings; the text stops at the next colon, the first
  // definition of a key wins, %% becomes %, a line without a colon gives nothing, and %s and %d
  // are both filled in order from the given strings.
  App().LoadMessages("GREET:Hello %s, %d items:ignored\r\nGREET:replaced\nPCT:100%% done\n\nBARE");
  EXPECT_EQ(App().GetMessage("GREET", {"Ann", "3"}), "Hello Ann, 3 items");
  EXPECT_EQ(App().GetMessage("PCT"), "100% done");
  EXPECT_EQ(App().GetMessage("BARE"), "");
  EXPECT_EQ(App().GetMessage("greet"), "");  // keys are exact

  // The wait label is a header in the current language, followed on a new line by the text when
  // there is any.
  App().SetLanguage("EN");
  App().Wait().Start("Printing");
  EXPECT_EQ(App().Wait().Label(), "Wait please ...\nPrinting");
  App().SetLanguage("it");
  App().Wait().SetText("");
  EXPECT_EQ(App().Wait().Label(), "Attendere prego ...");
  App().Wait().Stop();
  EXPECT_FALSE(App().Wait().Started());
}

TEST(ApplicationProcess, LoadReadsTheHostCommandLineAndUnloadDrainsTheLog) {
  // The probe sits beside the test binary and logs into the same LogFiles folder; its old log is
  // removed so the line count covers only this run.
  std::string probe = GetApplicationDir() + "base_app_probe";
  std::string log = GetApplicationDir() + "LogFiles/base_app_probe.log";
  std::error_code ec;
  fs::remove(log, ec);
  // /TESTX is not the /TEST switch, so the flags print as batch 1, debug 1, test 0, and the /LOG
  // value keeps its colon and backslash.
  std::string out = RunAndCapture("'" + probe + "' /batch /Debug:1 /TESTX '/LOG=C:\\x'");
  EXPECT_EQ(out, "110|C:\\x|" + log + "\n");
  auto lines = ReadCrLfLines(log);
  // Exactly the 500 probe lines arrive, so unloading waited for the log to be written.
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_NE(lines.back().find(" - probe line 499"), std::string::npos);
  EXPECT_EQ(RunAndCapture("'" + probe + "' /TEST").substr(0, 4), "001|");
}

}  // namespace
