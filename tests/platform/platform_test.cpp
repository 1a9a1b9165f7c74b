/*
 * Tests the Linux build of the platform layer against what the system itself reports:
 * /proc/self/exe for the executable, localtime_r for the clock breakdown, utimensat for write
 * times and the C locale for the short date. EnvOverride swaps one environment variable for a
 * scope and restores it in its destructor. Path, mutex and opener tests use it to steer TMPDIR,
 * XDG_DATA_HOME, HOME and PATH. Files, mutex lock files and a script named xdg-open live in a
 * TempFolder that each test removes when it ends.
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

#include "base/QvDate.h"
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
  // The old value is copied before anything changes. fOld stays nullopt only when getenv returned
  // null, which keeps an unset variable apart from an empty one.
  EnvOverride(const char* aName, std::optional<std::string> aValue) : fName(aName) {
    if (const char* old = std::getenv(aName)) fOld = old;
    if (aValue)
      setenv(aName, aValue->c_str(), 1);
    else
      unsetenv(aName);
  }
  // Restores the exact earlier state: a variable that was absent is unset again rather than left
  // empty.
  ~EnvOverride() {
    if (fOld)
      setenv(fName, fOld->c_str(), 1);
    else
      unsetenv(fName);
  }

private:
  // Only the caller's pointer is kept, not a copy, so the name must outlive the override. Every
  // caller here passes a string literal.
  const char* fName;
  std::optional<std::string> fOld;
};

TEST(PlatformPaths, ExecutableFolderNameAndCommandLine) {
  // canonical resolves the /proc link to the real file. The expected folder is therefore the
  // directory that holds the running binary, followed by a trailing '/'.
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
  // Each case pairs a TMPDIR value with the folder QvTempDir must return. A trailing '/' is added
  // once and never doubled. An empty TMPDIR and an unset one both fall back to /tmp/.
  struct Case { std::optional<std::string> tmpdir; std::string expected; } cases[] = {
      {std::string("/var/qv/tmp"), "/var/qv/tmp/"},
      {std::string("/var/qv/tmp/"), "/var/qv/tmp/"},
      {std::string(""), "/tmp/"},
      {std::nullopt, "/tmp/"},
  };
  // The EnvOverride is destroyed at the end of each loop body, so every case starts from the
  // original TMPDIR.
  for (auto& c : cases) {
    EnvOverride env("TMPDIR", c.tmpdir);
    EXPECT_EQ(QvTempDir(), c.expected) << c.tmpdir.value_or("<unset>");
  }
  {
    EnvOverride xdg("XDG_DATA_HOME", std::string("/data/home"));
    EXPECT_EQ(QvLocalAppDataDir(), "/data/home/");
  }
  // With XDG_DATA_HOME removed, the folder is derived from HOME: "/home/someone" gives
  // "/home/someone/.local/share/".
  EnvOverride xdg("XDG_DATA_HOME", std::nullopt);
  EnvOverride home("HOME", std::string("/home/someone"));
  EXPECT_EQ(QvLocalAppDataDir(), "/home/someone/.local/share/");
}

TEST(PlatformPaths, AbsolutePaths) {
  EXPECT_TRUE(QvIsAbsolutePath("/var/log"));
  EXPECT_FALSE(QvIsAbsolutePath("logs/tax"));
  EXPECT_FALSE(QvIsAbsolutePath("C:\\logs"));  // no drives here
  EXPECT_FALSE(QvIsAbsolutePath(""));
}

TEST(PlatformFiles, CreateSizeRenameDeleteAndWriteTime) {
  TempFolder tmp;
  std::string dir = tmp / "x/y/z";
  EXPECT_TRUE(QvForceDirectories(dir));
  EXPECT_TRUE(QvDirectoryExists(dir));
  EXPECT_TRUE(QvForceDirectories(dir));  // already there
  // The blocker is a plain file. Making a folder beneath it must fail rather than replace the
  // file.
  std::ofstream(tmp / "blocker") << "file";
  EXPECT_FALSE(QvForceDirectories(tmp / "blocker/sub"));

  std::string file = dir + "/a.txt";
  EXPECT_FALSE(QvFileExists(file));
  EXPECT_EQ(QvFileSize(file), -1);
  std::ofstream(file, std::ios::binary) << "12345";
  EXPECT_TRUE(QvFileExists(file));
  EXPECT_FALSE(QvFileExists(dir));  // a folder is not a file
  EXPECT_EQ(QvFileSize(file), 5);
  EXPECT_EQ(QvFileSize(dir), -1);
  EXPECT_EQ(QvReadFile(file).value_or("<none>"), "12345");
  EXPECT_FALSE(QvReadFile(dir).has_value());
  EXPECT_FALSE(QvReadFile(dir + "/missing").has_value());

  EXPECT_TRUE(QvRenameFile(file, dir + "/b.txt"));
  EXPECT_FALSE(QvFileExists(file));
  EXPECT_FALSE(QvRenameFile(file, dir + "/c.txt"));

  // A known local moment with milliseconds comes back as that date-time.
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from zero, so this is 5 March 2024 14:07:09 local time.
  // tm_isdst = -1 lets mktime decide whether daylight saving applies.
  tm.tm_year = 2024 - 1900; tm.tm_mon = 2; tm.tm_mday = 5; tm.tm_hour = 14; tm.tm_min = 7; tm.tm_sec = 9;
  tm.tm_isdst = -1;
  // Access and modification times get the same second plus 250000000 ns, which is 250 ms.
  // TryEncodeDateTime is then given 250 as its millisecond part.
  timespec times[2] = {{mktime(&tm), 250000000}, {mktime(&tm), 250000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/b.txt").c_str(), times, 0), 0);
  auto written = QvFileLastWriteTime(dir + "/b.txt");
  ASSERT_TRUE(written.has_value());
  EXPECT_NEAR(*written, *TryEncodeDateTime(2024, 3, 5, 14, 7, 9, 250), 1e-9);
  // file was renamed away above, so it no longer exists. QvFileLastWriteTime must return no value
  // for it rather than some time.
  EXPECT_FALSE(QvFileLastWriteTime(file).has_value());

  EXPECT_TRUE(QvDeleteFile(dir + "/b.txt"));
  EXPECT_FALSE(QvDeleteFile(dir + "/b.txt"));
  EXPECT_FALSE(QvDeleteFile(dir));  // never removes a folder
}

// Against the C library's own breakdown, for moments on both sides of a daylight-saving change.
TEST(PlatformClock, LocalTimeBreakdownMatchesTheSystem) {
  // Each field is compared with localtime_r's struct tm after undoing its offsets: tm_year + 1900
  // and tm_mon + 1.
  for (int64_t t : {int64_t{0}, int64_t{1711846800}, int64_t{1718454600}, int64_t{1730000000}, int64_t{4102444799}}) {
    QvLocalTimeParts p;
    ASSERT_TRUE(QvLocalTimeOf(t, p)) << t;
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    ASSERT_NE(localtime_r(&tt, &tm), nullptr);
    EXPECT_EQ(p.Year, tm.tm_year + 1900) << t;
    EXPECT_EQ(p.Month, tm.tm_mon + 1) << t;
    EXPECT_EQ(p.Day, tm.tm_mday) << t;
    EXPECT_EQ(p.Hour, tm.tm_hour) << t;
    EXPECT_EQ(p.Minute, tm.tm_min) << t;
    EXPECT_EQ(p.Second, tm.tm_sec) << t;
  }
  // Year is set to 7 before the refused call, so the test can see that a failure leaves the output
  // untouched.
  QvLocalTimeParts untouched;
  untouched.Year = 7;
  EXPECT_FALSE(QvLocalTimeOf(INT64_MAX, untouched));  // beyond every calendar the system has
  EXPECT_EQ(untouched.Year, 7);
}

// Ids 10000 and 10002 must be in the linked string table. Ids 9999 and -1 are absent and come back
// as nullopt, not as an empty string.
TEST(PlatformResources, StringTableAndRawData) {
  EXPECT_EQ(QvLoadResourceString(10000).value_or("<missing>"), "$APPDESCRIPTION=OMD Driver - VEZOVO Tax Free");
  EXPECT_EQ(QvLoadResourceString(10002).value_or("<missing>"), "$VERSION=1.00");
  EXPECT_FALSE(QvLoadResourceString(9999).has_value());
  EXPECT_FALSE(QvLoadResourceString(-1).has_value());
  EXPECT_FALSE(QvLoadResourceData("MESSAGES").has_value());  // this library carries no message table
}

TEST(PlatformMutex, SecondHolderIsRefusedUntilRelease) {
  TempFolder tmp;
  // TMPDIR points into the TempFolder, so the mutex's lock files are made there and can be listed
  // below.
  EnvOverride env("TMPDIR", tmp.Path());
  QvNamedMutex first, second;
  EXPECT_TRUE(first.TryAcquire("QvApp"));
  EXPECT_FALSE(second.TryAcquire("QvApp"));
  EXPECT_FALSE(second.Held());
  EXPECT_TRUE(second.TryAcquire("OtherApp"));
  first.Release();
  EXPECT_TRUE(second.TryAcquire("QvApp"));

  // A name cannot reach outside the temporary folder.
  QvNamedMutex odd;
  // A name carrying "../" parts is still acquired. The loop then requires every entry in the
  // folder to start with "qvmutex_". The last check requires that nothing named escape appeared
  // two levels up.
  EXPECT_TRUE(odd.TryAcquire("../../escape/x"));
  for (auto& e : fs::directory_iterator(tmp.Path()))
    EXPECT_EQ(e.path().filename().string().rfind("qvmutex_", 0), 0u) << e.path();
  EXPECT_FALSE(fs::exists(fs::path(tmp.Path()).parent_path().parent_path() / "escape"));
}

TEST(PlatformLibrary, NamesLoadingBesideOurModuleAndExports) {
  // A trailing .dll, in any case, is swapped for .so. A name that already ends in a versioned
  // shared-object suffix is kept as given.
  EXPECT_EQ(QvLibraryFileName("QvReceiptPrinterManager.dll"), "QvReceiptPrinterManager.so");
  EXPECT_EQ(QvLibraryFileName("X.DLL"), "X.so");
  EXPECT_EQ(QvLibraryFileName("libm.so.6"), "libm.so.6");

  // The test library lies beside the test executable, outside the loader's search path.
  QvLibraryHandle lib = QvLoadLibrary("qvplatform_testlib.dll");
  ASSERT_NE(lib, nullptr) << QvLibraryError();
  auto fn = reinterpret_cast<int (*)()>(QvGetProcAddress(lib, "QvTestLibValue"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(), 42);
  EXPECT_EQ(QvGetProcAddress(lib, "NoSuchExport"), nullptr);
  EXPECT_NE(QvLibraryError(), "");
  QvFreeLibrary(lib);

  // A bare system name with no folder is left to the loader's own search, unlike the test library
  // beside the executable.
  QvLibraryHandle system = QvLoadLibrary("libm.so.6");  // the loader's own search path
  ASSERT_NE(system, nullptr) << QvLibraryError();
  EXPECT_NE(QvGetProcAddress(system, "cos"), nullptr);
  QvFreeLibrary(system);

  EXPECT_EQ(QvLoadLibrary("NoSuchLibraryAnywhere.dll"), nullptr);
  // The error names "NoSuchLibraryAnywhere.so", which shows the .dll name was mapped before the
  // load was tried.
  EXPECT_NE(QvLibraryError().find("NoSuchLibraryAnywhere.so"), std::string::npos) << QvLibraryError();
}

TEST(PlatformLocale, ShortDateInTheProcessLocale) {
  // The current LC_TIME name is copied into a std::string first, because the pointer setlocale
  // returns may be overwritten by the next call.
  std::string old = std::setlocale(LC_TIME, nullptr);
  std::setlocale(LC_TIME, "C");
  EXPECT_EQ(QvShortDateFormat(), "%m/%d/%y");
  // In the C locale, 11 June 2025 through "%m/%d/%y" gives "06/11/25".
  EXPECT_EQ(QvFormatShortDate(2025, 6, 11), "06/11/25");
  std::setlocale(LC_TIME, old.c_str());
}

TEST(PlatformProcess, ShellOpenPassesThePathAsOneArgumentWithoutAShell) {
  TempFolder tmp;
  // A stand-in opener first on the PATH records what it was given.
  std::string opener = tmp / "xdg-open";
  // The script writes "argument count|first argument" to opened.tmp and only then renames it to
  // opened. The polling loop below therefore never reads a half-written record.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" << tmp.Path() << "/opened.tmp\"\nmv \""
                        << tmp.Path() << "/opened.tmp\" \"" << tmp.Path() << "/opened\"\n";
  fs::permissions(opener, fs::perms::owner_all);
  EnvOverride path("PATH", tmp.Path() + ":/usr/bin:/bin");

  // The name holds spaces, a semicolon and a $(...) substitution. It arrives unchanged as one
  // argument, and no pwned file appears, only if no shell parsed it.
  std::string target = tmp.Path() + "/voucher $(touch pwned); x.pdf";
  QvShellOpen(target);
  // QvShellOpen returns without waiting for the opener, so the record is polled for up to five
  // seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!fs::exists(tmp / "opened") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ReadWholeFile(tmp / "opened"), "1|" + target);
  EXPECT_FALSE(fs::exists(tmp / "pwned"));

  // PATH now names a folder that does not exist, so no xdg-open can be found at all.
  EnvOverride nothing("PATH", tmp.Path() + "/none");
  EXPECT_NO_THROW(QvShellOpen(target));  // no opener at all: ignored
}

TEST(PlatformMessageBox, WithoutDesktopGoesToStandardError) {
  testing::internal::CaptureStderr();
  // Without a desktop both kinds of box return false. Each prints one line, prefixed "Error: " or
  // "Information: " by the first argument.
  EXPECT_FALSE(QvShowMessageBox(true, "disk full"));
  EXPECT_FALSE(QvShowMessageBox(false, "done"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: disk full\nInformation: done\n");
}

}  // namespace
