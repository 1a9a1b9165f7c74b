/*
 * Checks the platform layer against what the Linux process and C library report: executable and
 * data folders from the environment, file times, local time, built-in resources, named mutexes,
 * library loading, locale dates, opening files and message boxes. EnvOverride changes one
 * environment variable for a scope and puts it back, so a test can steer TMPDIR, XDG_DATA_HOME,
 * HOME or PATH without leaking into the next test. Most tests compare a Qv function directly with
 * the system call or file it should agree with.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/QvClock.h"
#include "platform/QvFiles.h"
#include "platform/QvLibrary.h"
#include "platform/QvLocale.h"
#include "platform/QvMessageBox.h"
#include "platform/QvMutex.h"
#include "platform/QvPaths.h"
#include "platform/QvProcess.h"
#include "platform/QvResources.h"
#include "tests/base/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Sets (or unsets, with nullopt) an environment variable for one scope.
class EnvOverride {
public:
  // The old value is copied into a std::string before setenv or unsetenv runs, because the pointer
  // getenv returns may not survive a later change to the same variable.
  EnvOverride(const char* aName, std::optional<std::string> aValue) : fName(aName) {
    if (const char* old = std::getenv(aName)) fOld = old;
    if (aValue)
      setenv(aName, aValue->c_str(), 1);
    else
      unsetenv(aName);
  }
  // Restores on scope exit, so every early return or failed ASSERT still leaves the environment as
  // it was found; a variable that was unset before is unset again rather than set to empty.
  ~EnvOverride() {
    if (fOld)
      setenv(fName, fOld->c_str(), 1);
    else
      unsetenv(fName);
  }

private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* fName;
  // nullopt means the variable did not exist at construction, which the destructor turns back into
  // unsetenv.
  std::optional<std::string> fOld;
};

TEST(PlatformPaths, ExecutableFolderNameAndCommandLine) {
  // /proc/self/exe is a symlink, and canonical resolves it, so the expected folder is the real one
  // with a single trailing slash appended.
  std::string exe = fs::canonical("/proc/self/exe").string();
  EXPECT_EQ(QvExecutableDir(), fs::path(exe).parent_path().string() + "/");
  EXPECT_EQ(QvExecutableName(), "platform_tests");
  // Statically linked into the test executable, our module is the executable itself.
  EXPECT_EQ(QvModuleDir(), QvExecutableDir());
  auto args = QvCommandLineArgs();
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(fs::path(args[0]).filename(), "platform_tests");
}

TEST(PlatformPaths, TempAndAppDataFoldersFromEnvironment) {
  // A trailing slash is added only when missing, and an empty TMPDIR is treated the same as an
  // unset one, both falling back to /tmp/.
  struct Case { std::optional<std::string> tmpdir; std::string expected; } cases[] = {
      {std::string("/var/qv/tmp"), "/var/qv/tmp/"},
      {std::string("/var/qv/tmp/"), "/var/qv/tmp/"},
      {std::string(""), "/tmp/"},
      {std::nullopt, "/tmp/"},
  };
  for (auto& c : cases) {
    // Declared inside the loop, so each case restores TMPDIR before the next one sets it.
    EnvOverride env("TMPDIR", c.tmpdir);
    EXPECT_EQ(QvTempDir(), c.expected) << c.tmpdir.value_or("<unset>");
  }
  {
    EnvOverride xdg("XDG_DATA_HOME", std::string("/data/home"));
    EXPECT_EQ(QvLocalAppDataDir(), "/data/home/");
  }
  // With XDG_DATA_HOME unset, the folder comes from HOME plus .local/share/.
  EnvOverride xdg("XDG_DATA_HOME", std::nullopt);
  EnvOverride home("HOME", std::string("/home/someone"));
  EXPECT_EQ(QvLocalAppDataDir(), "/home/someone/.local/share/");
}

TEST(PlatformPaths, AbsolutePaths) {
  EXPECT_TRUE(QvIsAbsolutePath("/var/log"));
  EXPECT_FALSE(QvIsAbsolutePath("logs/tax"));
  // A drive letter and backslashes have no meaning on this platform, so only a leading slash
  // counts.
  EXPECT_FALSE(QvIsAbsolutePath("C:\\logs"));  // no drives here
  EXPECT_FALSE(QvIsAbsolutePath(""));
}

// The contract sees a file written now; here, a moment set to the nanosecond comes back to the
// millisecond.
TEST(PlatformFiles, WriteTimeIsTheMomentInUnixMilliseconds) {
  TempFolder tmp;
  const std::string file = tmp / "b.txt";
  std::ofstream(file) << "x";
  // Index 0 is the access time and 1 the modification time; both carry 250999999 ns, which must
  // come back as 250 ms, truncated rather than rounded up to 251.
  timespec times[2] = {{1709647629, 250999999}, {1709647629, 250999999}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  // value_or(-1) makes a failed read show up as -1 in the failure message instead of throwing.
  EXPECT_EQ(QvFileLastWriteUnixMs(file).value_or(-1), int64_t{1709647629250});
}

// Against the C library's own breakdown, for moments on both sides of a daylight-saving change.
TEST(PlatformClock, LocalTimeBreakdownMatchesTheSystem) {
  for (int64_t t : {int64_t{0}, int64_t{1711846800}, int64_t{1718454600}, int64_t{1730000000}, int64_t{4102444799}}) {
    QvLocalTimeParts p;
    ASSERT_TRUE(QvLocalTimeOf(t, p)) << t;
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    ASSERT_NE(localtime_r(&tt, &tm), nullptr);
    // tm_year counts from 1900 and tm_mon from 0, while the Qv parts hold the calendar year and a
    // month from 1 to 12.
    EXPECT_EQ(p.Year, tm.tm_year + 1900) << t;
    EXPECT_EQ(p.Month, tm.tm_mon + 1) << t;
    EXPECT_EQ(p.Day, tm.tm_mday) << t;
    EXPECT_EQ(p.Hour, tm.tm_hour) << t;
    EXPECT_EQ(p.Minute, tm.tm_min) << t;
    EXPECT_EQ(p.Second, tm.tm_sec) << t;
  }
}

TEST(PlatformResources, StringTableAndRawData) {
  EXPECT_EQ(QvLoadResourceString(10000).value_or("<missing>"), "$APPDESCRIPTION=OMD Driver - VEZOVO Tax Free");
  EXPECT_EQ(QvLoadResourceString(10002).value_or("<missing>"), "$VERSION=1.00");
  // An id with no entry and a negative id both give nullopt rather than an empty string.
  EXPECT_FALSE(QvLoadResourceString(9999).has_value());
  EXPECT_FALSE(QvLoadResourceString(-1).has_value());
  EXPECT_FALSE(QvLoadResourceData("MESSAGES").has_value());  // this library carries no message table
}

// Here a named mutex is a lock file in the temporary folder: a name cannot reach outside it.
TEST(PlatformMutex, ANameStaysInsideTheTemporaryFolder) {
  TempFolder tmp;
  EnvOverride env("TMPDIR", tmp.Path());
  QvNamedMutex odd;
  // rfind with position 0 is a prefix test: every entry created in the folder must start with
  // qvmutex_, however many parent-directory steps the name holds.
  EXPECT_TRUE(odd.TryAcquire("../../escape/x"));
  for (auto& e : fs::directory_iterator(tmp.Path()))
    EXPECT_EQ(e.path().filename().string().rfind("qvmutex_", 0), 0u) << e.path();
  // Two levels above the temporary folder is where the name's ../../ would have led if it had been
  // used as a path.
  EXPECT_FALSE(fs::exists(fs::path(tmp.Path()).parent_path().parent_path() / "escape"));
}

TEST(PlatformLibrary, SoNamesAndTheLoadersSearchPath) {
  EXPECT_EQ(QvLibraryFileName("QvReceiptPrinterManager.dll"), "QvReceiptPrinterManager.so");
  // The .dll suffix is matched without regard to case; a name already ending in .so is left as it
  // is.
  EXPECT_EQ(QvLibraryFileName("X.DLL"), "X.so");
  EXPECT_EQ(QvLibraryFileName("libm.so.6"), "libm.so.6");

  QvLibraryHandle system = QvLoadLibrary("libm.so.6");  // the loader's own search path
  ASSERT_NE(system, nullptr) << QvLibraryError();
  EXPECT_NE(QvGetProcAddress(system, "cos"), nullptr);
  QvFreeLibrary(system);

  EXPECT_EQ(QvLoadLibrary("NoSuchLibraryAnywhere.dll"), nullptr);
  // The error text names the mapped .so file, not the .dll name passed in.
  EXPECT_NE(QvLibraryError().find("NoSuchLibraryAnywhere.so"), std::string::npos) << QvLibraryError();
}

TEST(PlatformLocale, ShortDateInTheProcessLocale) {
  // Copied into a std::string because setlocale's next call may overwrite the buffer its returned
  // pointer refers to.
  std::string old = std::setlocale(LC_TIME, nullptr);
  std::setlocale(LC_TIME, "C");
  EXPECT_EQ(QvShortDateFormat(), "%m/%d/%y");
  // In the C locale the year is printed with two digits, so 2025 gives 25.
  EXPECT_EQ(QvFormatShortDate(2025, 6, 11), "06/11/25");
  std::setlocale(LC_TIME, old.c_str());
}

TEST(PlatformProcess, ShellOpenPassesThePathAsOneArgumentWithoutAShell) {
  TempFolder tmp;
  // A stand-in opener first on the PATH records what it was given.
  std::string opener = tmp / "xdg-open";
  // The script writes "$#|$1" to a temporary name and then renames it, so the polling loop below
  // never reads a half-written file.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" << tmp.Path() << "/opened.tmp\"\nmv \""
                        << tmp.Path() << "/opened.tmp\" \"" << tmp.Path() << "/opened\"\n";
  // owner_all includes the execute bit, which the opener needs to be run from PATH.
  fs::permissions(opener, fs::perms::owner_all);
  // The temporary folder comes first, so this script is found before any real xdg-open.
  EnvOverride path("PATH", tmp.Path() + ":/usr/bin:/bin");

  // Spaces, a command substitution and a semicolon in one path: a shell would split it or create
  // pwned, while a direct exec passes it whole as one argument, giving "1|" followed by the path.
  std::string target = tmp.Path() + "/voucher $(touch pwned); x.pdf";
  QvShellOpen(target);
  // QvShellOpen is not waited on here, so the test polls for up to five seconds for the opener's
  // output.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!fs::exists(tmp / "opened") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ReadWholeFile(tmp / "opened"), "1|" + target);
  EXPECT_FALSE(fs::exists(tmp / "pwned"));

  // A PATH naming a folder that does not exist leaves no opener to find at all.
  EnvOverride nothing("PATH", tmp.Path() + "/none");
  EXPECT_NO_THROW(QvShellOpen(target));  // no opener at all: ignored
}

TEST(PlatformMessageBox, WithoutDesktopGoesToStandardError) {
  testing::internal::CaptureStderr();
  // Without a desktop, both kinds return false and only write the text.
  EXPECT_FALSE(QvShowMessageBox(true, "disk full"));
  EXPECT_FALSE(QvShowMessageBox(false, "done"));
  // Each message gets a prefix from its kind: Error for true and Information for false.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: disk full\nInformation: done\n");
}

}  // namespace
