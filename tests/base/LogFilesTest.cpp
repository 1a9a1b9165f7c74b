// Where LogFiles goes: beside the host executable when it can be written, else in the user's
// state folder, announced once. Each case copies a real executable into a folder of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "tests/base/TempFolder.h"

namespace fs = std::filesystem;

namespace {

struct ShellRun {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs a shell command; standard error is collected through a file.
ShellRun RunShell(const std::string& aCommand, const TempFolder& aScratch) {
  ShellRun r;
  std::string errFile = aScratch / "stderr.txt";
  if (FILE* p = popen(("(" + aCommand + ") 2>'" + errFile + "'").c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    r.status = pclose(p);
  }
  r.err = ReadWholeFile(errFile);
  return r;
}

size_t CountOf(const std::string& aText, const std::string& aPart) {
  size_t n = 0;
  for (size_t pos = aText.find(aPart); pos != std::string::npos; pos = aText.find(aPart, pos + 1)) ++n;
  return n;
}

// The log file name the probe reports: the last field of its first line.
std::string ProbeLogFile(const std::string& aOut) {
  std::string line = aOut.substr(0, aOut.find('\n'));
  return line.substr(line.rfind('|') + 1);
}

std::string CopyProbe(const std::string& aFolder) {
  fs::create_directories(aFolder);
  std::string target = aFolder + "/base_app_probe";
  fs::copy_file(QV_APP_PROBE_PATH, target, fs::copy_options::overwrite_existing);
  return target;
}

const char* const kNotice = "cannot be written; logs go to ";

}  // namespace

TEST(LogFilesFolder, StaysBesideAWritableExecutable) {
  TempFolder t;
  std::string probe = CopyProbe(t / "app");
  ShellRun r = RunShell("XDG_STATE_HOME='" + (t / "state") + "' '" + probe + "'", t);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ProbeLogFile(r.out), t / "app/LogFiles/base_app_probe.log");
  EXPECT_TRUE(fs::is_regular_file(t / "app/LogFiles/base_app_probe.log"));
  EXPECT_EQ(r.err.find("LogFiles"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(t / "state"));
}

// LogFiles cannot be made beside the executable (a regular file holds the name: this holds for
// root as well): the state folder takes it, from $XDG_STATE_HOME or else ~/.local/state.
TEST(LogFilesFolder, MovesToTheStateFolderWhenTheExecutablesFolderCannotTakeIt) {
  struct Case {
    const char* name;
    const char* environment;  // relative folders are taken below the scratch folder
    const char* expectedDir;
  } cases[] = {
      {"XDG_STATE_HOME", "XDG_STATE_HOME='{T}/state' HOME='{T}/home'", "state/LogFiles/"},
      {"home", "unset XDG_STATE_HOME; HOME='{T}/home'", "home/.local/state/LogFiles/"},
      {"relative XDG_STATE_HOME is ignored", "XDG_STATE_HOME=state HOME='{T}/home'", "home/.local/state/LogFiles/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    std::string probe = CopyProbe(t / "app");
    { std::ofstream blocker(t / "app/LogFiles"); }
    std::string env = c.environment;
    for (size_t pos; (pos = env.find("{T}")) != std::string::npos;) env.replace(pos, 3, t.Path());
    ShellRun r = RunShell(env + "; export XDG_STATE_HOME HOME 2>/dev/null; '" + probe + "'", t);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected = t / (std::string(c.expectedDir) + "base_app_probe.log");
    EXPECT_EQ(ProbeLogFile(r.out), expected);
    // Said once on standard error and once in the application log, naming both folders.
    EXPECT_EQ(CountOf(r.err, kNotice), 1u) << r.err;
    EXPECT_NE(r.err.find(t / "app/LogFiles/"), std::string::npos) << r.err;
    std::string log = ReadWholeFile(expected);
    EXPECT_EQ(CountOf(log, kNotice), 1u);
    EXPECT_NE(log.find("probe line 499"), std::string::npos);
  }
}

// A host on a read-only file system (as root, where permission bits do not stop writing): a
// private mount namespace with a read-only tmpfs holding the executable.
TEST(LogFilesFolder, MovesWhenTheExecutableLiesOnAReadOnlyFileSystem) {
  TempFolder t;
  fs::create_directories(t / "ro");
  if (RunShell("unshare -m true", t).status != 0) GTEST_SKIP() << "no private mount namespace here";
  std::string script = "mount --make-rprivate / && mount -t tmpfs tmpfs '" + (t / "ro") + "' && cp '" +
                       QV_APP_PROBE_PATH + "' '" + (t / "ro") + "/' && mount -o remount,ro '" + (t / "ro") +
                       "' && XDG_STATE_HOME='" + (t / "state") + "' '" + (t / "ro") + "/base_app_probe'";
  ShellRun r = RunShell("unshare -m sh -c \"" + script + "\"", t);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ProbeLogFile(r.out), t / "state/LogFiles/base_app_probe.log");
  EXPECT_EQ(CountOf(r.err, kNotice), 1u) << r.err;
  EXPECT_TRUE(fs::is_regular_file(t / "state/LogFiles/base_app_probe.log"));
}

// The device log follows, and the answer's LogFileName names where it really is.
TEST(LogFilesFolder, DeviceLogAndLogFileNameFollowTheMove) {
  TempFolder t;
  fs::create_directories(t / "app");
  fs::copy_file(QV_TFHOST_PATH, t / "app/tfhost");
  { std::ofstream blocker(t / "app/LogFiles"); }
  ShellRun r = RunShell("XDG_STATE_HOME='" + (t / "state") + "' '" + (t / "app/tfhost") + "' --lib '" +
                       QVTF_TESTDRIVER_PATH + "' --script '" + QV_SESSION_SCRIPT + "'",
                   t);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  char day[16];
  std::time_t now = std::time(nullptr);
  std::strftime(day, sizeof day, "%Y%m%d", std::localtime(&now));
  std::string deviceLog = t / ("state/LogFiles/TaxFree/QVTF_TEST_10_tfhost_" + std::string(day) + ".log");
  EXPECT_NE(r.out.find("<LogFileName>" + deviceLog + "</LogFileName>"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_regular_file(deviceLog));
  EXPECT_EQ(CountOf(r.err, kNotice), 1u) << r.err;
}
