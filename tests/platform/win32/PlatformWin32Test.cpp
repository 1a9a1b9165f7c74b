// The Windows platform services, run under Wine (or on Windows). The executable is also its own
// child program for the process tests: see main() at the end.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <winspool.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/QvClock.h"
#include "platform/QvCodePage.h"
#include "platform/QvFiles.h"
#include "platform/QvLibrary.h"
#include "platform/QvLocale.h"
#include "platform/QvMessageBox.h"
#include "platform/QvMutex.h"
#include "platform/QvNet.h"
#include "platform/QvOposFiscalPrinter.h"
#include "platform/QvPaths.h"
#include "platform/QvPrintSpooler.h"
#include "platform/QvPrivateFiles.h"
#include "platform/QvProcess.h"
#include "platform/QvSerialPort.h"
#include "platform/win32/QvApartmentThread.h"
#include "platform/win32/QvDispatch.h"
#include "platform/win32/QvWide.h"

namespace fs = std::filesystem;

namespace {

// Test paths are UTF-8. Widening them first makes std::filesystem open files by their UTF-16
// names, so the "ü" and "€" names used below reach the right file.
fs::path PathOf(const std::string& aUtf8) { return fs::path(QvWiden(aUtf8)); }

std::string ReadFileUtf8(const std::string& aPath) {
  std::ifstream in(PathOf(aPath), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Binary mode keeps "\n" from becoming "\r\n". The temporary stream is flushed and closed at the
// end of the statement, before the next line reads the file.
void WriteFileUtf8(const std::string& aPath, const std::string& aData) {
  std::ofstream(PathOf(aPath), std::ios::binary) << aData;
}

// A fresh folder under the temporary folder (UTF-8 name), removed afterwards.
class WinTempFolder {
public:
  // The process id keeps folders of concurrent runs apart, and the counter keeps several folders
  // within one run apart. The trailing "ü" makes every test that uses the folder pass non-ASCII
  // paths through the platform calls.
  WinTempFolder() {
    static int counter = 0;
    fPath = QvTempDir() + "qvwin_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter) + "_ü";
    fs::create_directories(PathOf(fPath));
  }
  ~WinTempFolder() {
    std::error_code ec;
    fs::remove_all(PathOf(fPath), ec);
  }
  WinTempFolder(const WinTempFolder&) = delete;
  WinTempFolder& operator=(const WinTempFolder&) = delete;
  const std::string& Path() const { return fPath; }
  // Joins with a backslash. The name may itself contain '/' or '\\' parts, as "x/y\\zü" below
  // does.
  std::string operator/(const std::string& aName) const { return fPath + "\\" + aName; }

private:
  std::string fPath;
};

// Sets (or unsets, with nullopt) an environment variable of the process for one scope.
class EnvOverride {
public:
  // The old value is read before the new one is set. A size of 0 means the variable is absent,
  // while a set but empty one reports 1 for its terminator. fHadOld therefore lets the destructor
  // remove an absent variable again instead of leaving it empty.
  EnvOverride(const char* aName, std::optional<std::string> aValue) : fName(QvWiden(aName)) {
    fOld = QvEnvironmentValue(aName);
    fHadOld = GetEnvironmentVariableW(fName.c_str(), nullptr, 0) > 0;
    // A null value pointer removes the variable, which is how nullopt unsets it.
    SetEnvironmentVariableW(fName.c_str(), aValue ? QvWiden(*aValue).c_str() : nullptr);
  }
  ~EnvOverride() { SetEnvironmentVariableW(fName.c_str(), fHadOld ? QvWiden(fOld).c_str() : nullptr); }

private:
  std::wstring fName;
  std::string fOld;
  bool fHadOld = false;
};

// A null module handle names the running executable. n is the count of characters written, used as
// the view's length so nothing past it is read.
std::string SelfPath() {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return QvNarrow(std::wstring_view(buffer, n));
}

TEST(Win32Paths, ExecutableModuleAndCommandLine) {
  const std::string self = SelfPath();
  // The expected folder is everything up to and including the last backslash of the executable's
  // full path.
  EXPECT_EQ(QvExecutableDir(), self.substr(0, self.find_last_of('\\') + 1));
  EXPECT_EQ(QvExecutableName(), "platform_win32_tests");
  // Linked statically into the test executable, our module is the executable itself.
  EXPECT_EQ(QvModuleDir(), QvExecutableDir());
  const auto args = QvCommandLineArgs();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("platform_win32_tests"), std::string::npos) << args[0];
}

TEST(Win32Paths, TempAppDataAndEnvironment) {
  WinTempFolder tmp;
  {
    // Scoped in braces so that TMP is back to its old value before the app-data and environment
    // checks.
    EnvOverride env("TMP", tmp.Path());
    EXPECT_EQ(QvTempDir(), tmp.Path() + "\\");
  }
  const std::string appData = QvLocalAppDataDir();
  ASSERT_FALSE(appData.empty());
  EXPECT_EQ(appData.back(), '\\');
  EXPECT_TRUE(QvDirectoryExists(appData)) << appData;
  // Here the state folder and the local app-data folder are the same path.
  EXPECT_EQ(QvStateDir(), appData);

  EnvOverride value("QV_WIN32_TEST_VALUE", std::string("Grüße €"));
  EXPECT_EQ(QvEnvironmentValue("QV_WIN32_TEST_VALUE"), "Grüße €");
  // The second override stacks on the first. Its destructor runs first and restores "Grüße €", and
  // then the first restores the original.
  EnvOverride unset("QV_WIN32_TEST_VALUE", std::nullopt);
  EXPECT_EQ(QvEnvironmentValue("QV_WIN32_TEST_VALUE"), "");

  // Besides answering, the check makes the missing folders, as the next line shows. A path that
  // names a file answers false further down.
  EXPECT_TRUE(QvCanWriteDirectory(tmp / "new\\deeper"));
  EXPECT_TRUE(QvDirectoryExists(tmp / "new\\deeper"));
  EXPECT_TRUE(fs::is_empty(PathOf(tmp / "new\\deeper")));  // the probe file is gone
  WriteFileUtf8(tmp / "file", "x");
  EXPECT_FALSE(QvCanWriteDirectory(tmp / "file"));
}

TEST(Win32Paths, AbsolutePaths) {
  // A drive letter with either slash, UNC and device paths, and a root-relative "\\logs" are
  // absolute. "C:logs" is relative to that drive's current folder and so is not.
  struct Case { const char* path; bool absolute; } cases[] = {
      {"C:\\logs", true}, {"c:/logs", true}, {"\\\\server\\share", true}, {"\\\\.\\COM3", true},
      {"\\logs", true},   {"C:logs", false}, {"logs\\x", false},               {"COM3", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(QvIsAbsolutePath(c.path), c.absolute) << c.path;
  // ".exe" is added only when the name lacks it. The check ignores case, so "tool.EXE" stays as it
  // is.
  EXPECT_EQ(QvProgramFileName("qvshopperform"), "qvshopperform.exe");
  EXPECT_EQ(QvProgramFileName("tool.EXE"), "tool.EXE");
}

TEST(Win32Files, CreateSizeRenameDeleteAndWriteTime) {
  WinTempFolder tmp;
  // Mixed separators and a non-ASCII last part; the trailing separator on the second call must not
  // make it fail.
  const std::string dir = tmp / "x/y\\zü";
  EXPECT_TRUE(QvForceDirectories(dir));
  EXPECT_TRUE(QvDirectoryExists(dir));
  EXPECT_TRUE(QvForceDirectories(dir + "\\"));  // already there
  WriteFileUtf8(tmp / "blocker", "file");
  EXPECT_FALSE(QvForceDirectories(tmp / "blocker\\sub"));
  EXPECT_FALSE(QvForceDirectories(""));

  const std::string file = dir + "\\a €.txt";
  EXPECT_FALSE(QvFileExists(file));
  EXPECT_EQ(QvFileSize(file), -1);
  WriteFileUtf8(file, "12345");
  EXPECT_TRUE(QvFileExists(file));
  EXPECT_FALSE(QvFileExists(dir));
  EXPECT_EQ(QvFileSize(file), 5);
  EXPECT_EQ(QvFileSize(dir), -1);
  EXPECT_EQ(QvReadFile(file).value_or("<none>"), "12345");
  EXPECT_FALSE(QvReadFile(dir).has_value());
  EXPECT_FALSE(QvReadFile(dir + "\\missing").has_value());

  const std::string renamed = dir + "\\b.txt";
  WriteFileUtf8(renamed, "old");
  EXPECT_TRUE(QvRenameFile(file, renamed));  // replaces, as rename(2) does
  EXPECT_EQ(ReadFileUtf8(renamed), "12345");
  EXPECT_FALSE(QvFileExists(file));
  EXPECT_FALSE(QvRenameFile(file, dir + "\\c.txt"));

  // A known moment with milliseconds comes back as milliseconds since 1970.
  SYSTEMTIME utc{2024, 3, 0, 5, 14, 7, 9, 250};
  FILETIME ft{};
  // SYSTEMTIME's fields are year, month, day of week, day, hour, minute, second and milliseconds.
  // The conversion ignores the zero day of week, so this is 5 March 2024 14:07:09.250 UTC.
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &ft));
  HANDLE h = CreateFileW(QvWiden(renamed).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
  CloseHandle(h);
  // 5 March 2024 14:07:09 UTC is 1709596800 + 50829 = 1709647629 seconds after 1970, and the extra
  // 250 ms make 1709647629250. The FILETIME counts 100 ns ticks from 1601, which
  // QvFileLastWriteUnixMs must shift and scale.
  EXPECT_EQ(QvFileLastWriteUnixMs(renamed).value_or(-1), int64_t{1709647629250});
  EXPECT_FALSE(QvFileLastWriteUnixMs(file).has_value());

  EXPECT_TRUE(QvDeleteFile(renamed));
  EXPECT_FALSE(QvDeleteFile(renamed));
  EXPECT_FALSE(QvDeleteFile(dir));  // never removes a folder
  EXPECT_TRUE(QvDirectoryExists(dir));
}

// Against the C runtime's own breakdown of the same moments, in the system's zone (Wine hands the
// host's TZ on, whose names the runtime does not know: without it the runtime asks the system).
TEST(Win32Clock, LocalTimeBreakdownMatchesTheRuntime) {
  // The runtime reads TZ only in _tzset, so _tzset must follow _putenv for the emptied zone to
  // take effect.
  _putenv("TZ=");
  _tzset();
  for (int64_t t : {int64_t{0}, int64_t{1711846800}, int64_t{1718454600}, int64_t{1730000000}, int64_t{4102444799}}) {
    QvLocalTimeParts p;
    ASSERT_TRUE(QvLocalTimeOf(t, p)) << t;
    // _localtime64 returns runtime-owned storage. It is read here before the next iteration's call
    // reuses it.
    const __time64_t tt = t;
    const std::tm* tm = _localtime64(&tt);
    ASSERT_NE(tm, nullptr) << t;
    EXPECT_EQ(p.Year, tm->tm_year + 1900) << t;
    EXPECT_EQ(p.Month, tm->tm_mon + 1) << t;
    EXPECT_EQ(p.Day, tm->tm_mday) << t;
    EXPECT_EQ(p.Hour, tm->tm_hour) << t;
    EXPECT_EQ(p.Minute, tm->tm_min) << t;
    EXPECT_EQ(p.Second, tm->tm_sec) << t;
  }
  QvLocalTimeParts untouched;
  untouched.Year = 7;
  EXPECT_FALSE(QvLocalTimeOf(INT64_MAX, untouched));
  EXPECT_FALSE(QvLocalTimeOf(-20000000000LL, untouched));  // before 1601
  // Year is still 7 after both refusals, so neither call wrote partial parts.
  EXPECT_EQ(untouched.Year, 7);
}

TEST(Win32CodePage, EncodesOrRefuses) {
  // A nullopt expected value means the code page is refused as a whole. Any other value is the
  // exact byte string, with '?' for each character the page cannot hold.
  struct Case {
    const char* name;
    std::string text;
    int codePage;
    std::optional<std::string> expected;
  } cases[] = {
      {"Western", "Grüße €", 1252, std::string("Gr\xFC\xDF" "e \x80")},
      {"UnknownCharacters", "日本", 1252, std::string("??")},
      {"OnePerCharacterOutsideTheBmp", "a😀b", 1252, std::string("a?b")},
      {"NoBestFit", "ā", 1252, std::string("?")},  // not a plain 'a'
      {"Dos", "ü", 437, std::string("\x81")},
      {"InvalidUtf8", std::string("a\xFF" "b"), 1252, std::string("a?b")},
      {"Utf8Unchanged", "€", 65001, std::string("€")},
      {"Utf16LittleEndian", "A€", 1200, std::string("A\0\xAC\x20", 4)},
      {"Utf16BigEndian", "A€", 1201, std::string("\0A\x20\xAC", 4)},
      {"NoCodePage", "x", 0, std::nullopt},
      {"UnknownCodePage", "x", 12345, std::nullopt},
  };
  // optional equality also compares presence, so an empty result for a known page fails just as
  // wrong bytes do.
  for (const auto& c : cases) EXPECT_EQ(QvEncodeCodePage(c.text, c.codePage), c.expected) << c.name;
}

// Here a named mutex is a kernel object: a name cannot reach another namespace, and stays a name of
// its own.
TEST(Win32Mutex, ANameStaysInTheSessionsNamespace) {
  // The name with its backslash is accepted, and a second holder in the same process is still
  // refused. Both holders therefore share one name and neither reaches a different object.
  QvNamedMutex odd, odd2;
  EXPECT_TRUE(odd.TryAcquire("Global\\escape"));
  EXPECT_FALSE(odd2.TryAcquire("Global\\escape"));
}

// The channels write "ANSI" text in the code page the system is set to, not in a fixed one.
TEST(Win32CodePage, AnsiIsTheSystemsCodePage) {
  EXPECT_EQ(QvAnsiCodePage(), static_cast<int>(GetACP()));
  const std::wstring wide = L"caf\u00e9 \u20ac \u00c5";
  char expected[64] = {};
  // The expected bytes come from the system's own conversion to CP_ACP. The input length is passed
  // explicitly, so no terminator is written and n is the exact byte count.
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), expected, sizeof expected,
                                    nullptr, nullptr);
  ASSERT_GT(n, 0);
  EXPECT_EQ(QvEncodeCodePage(QvNarrow(wide), QvAnsiCodePage()), std::string(expected, static_cast<size_t>(n)));
}

TEST(Win32Library, DllNamesTheSearchPathAndTheSystemsErrors) {
  // Unlike the Linux build, the name is kept as given.
  EXPECT_EQ(QvLibraryFileName("QvReceiptPrinterManager.dll"), "QvReceiptPrinterManager.dll");
  // The error of a missing export names it.
  QvLibraryHandle lib = QvLoadLibrary("qvplatform_testlib.dll");
  ASSERT_NE(lib, nullptr) << QvLibraryError();
  EXPECT_EQ(QvGetProcAddress(lib, "NoSuchExport"), nullptr);
  EXPECT_NE(QvLibraryError().find("NoSuchExport"), std::string::npos) << QvLibraryError();
  QvFreeLibrary(lib);

  QvLibraryHandle system = QvLoadLibrary("kernel32.dll");
  ASSERT_NE(system, nullptr) << QvLibraryError();
  EXPECT_NE(QvGetProcAddress(system, "GetTickCount"), nullptr);
  QvFreeLibrary(system);

  // The error is the system's text alone, as the library channel quotes it.
  EXPECT_EQ(QvLoadLibrary("NoSuchLibraryAnywhere.dll"), nullptr);
  // The code recorded for the failed load is the system's own.
  EXPECT_EQ(QvLibraryErrorCode(), ERROR_MOD_NOT_FOUND);
  // The error text is exactly the system's message for that code, with no library name or prefix
  // added.
  EXPECT_EQ(QvLibraryError(), QvSystemErrorText(ERROR_MOD_NOT_FOUND));
  EXPECT_FALSE(QvLibraryError().empty());
}

// The short date built from the locale's pattern by hand, for the pattern letters a short date
// uses.
std::string ApplyPattern(const std::string& aPattern, int aYear, int aMonth, int aDay) {
  // Walks the pattern in runs of one character. Three or more 'y' give a four-digit year and fewer
  // give the year mod 100. A single "M" or "d" has no leading zero, while a doubled one has one.
  // Any other run, separators included, is copied. Example: "dd.MM.yyyy" with 2025, 6, 11 gives
  // "11.06.2025", and "M/d/yy" gives "6/11/25".
  std::string out;
  for (size_t i = 0; i < aPattern.size();) {
    const char c = aPattern[i];
    size_t run = 1;
    while (i + run < aPattern.size() && aPattern[i + run] == c) ++run;
    char buf[16];
    if (c == 'y') {
      std::snprintf(buf, sizeof buf, run >= 3 ? "%04d" : "%02d", run >= 3 ? aYear : aYear % 100);
      out += buf;
    } else if (c == 'M' || c == 'd') {
      std::snprintf(buf, sizeof buf, run >= 2 ? "%02d" : "%d", c == 'M' ? aMonth : aDay);
      out += buf;
    } else if (c == '\'') {
      // Each quote character is dropped on its own, with its run reset to one.
      run = 1;
    } else {
      out.append(run, c);
    }
    i += run;
  }
  return out;
}

TEST(Win32Locale, ShortDateFollowsTheUsersPattern) {
  const std::string pattern = QvShortDateFormat();
  ASSERT_FALSE(pattern.empty());
  EXPECT_NE(pattern.find('y'), std::string::npos) << pattern;
  EXPECT_EQ(QvFormatShortDate(2025, 6, 11), ApplyPattern(pattern, 2025, 6, 11)) << pattern;
  EXPECT_EQ(QvFormatShortDate(1999, 12, 3), ApplyPattern(pattern, 1999, 12, 3)) << pattern;
}

TEST(Win32Net, LiteralAddressesOnly) {
  // Only numeric IPv4 and IPv6 literals count. Names, localhost included, are not resolved, and
  // short or out-of-range dotted forms are refused.
  struct Case { const char* host; bool ip; } cases[] = {
      {"127.0.0.1", true}, {"::1", true}, {"fe80::1", true}, {"localhost", false},
      {"1.2.3", false},    {"256.1.1.1", false}, {"", false}, {"example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(QvIsIpAddress(c.host), c.ip) << c.host;
}

// Whether the path's access list allows anything to someone other than the current user and
// LocalSystem.
bool GrantsOthers(const std::string& aPath) {
  // When the access list cannot be read, the function answers true, so a failure can never make
  // the private folder look private.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(QvWiden(aPath).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &sd) != ERROR_SUCCESS)
    return true;
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  unsigned char userBuffer[256];
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, userBuffer, sizeof userBuffer, &size);
  CloseHandle(token);
  PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
  unsigned char systemBuffer[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof systemBuffer;
  CreateWellKnownSid(WinLocalSystemSid, nullptr, systemBuffer, &systemSize);
  // A null DACL grants everyone every right, so it counts as granting others.
  bool others = dacl == nullptr;  // no list at all: everyone may
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    // Only allow entries can grant anything. Deny entries and all other entry types are skipped.
    if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = &allowed->SidStart;
    // An entry counts only if it grants some right (a non-zero mask) to a SID that is neither the
    // current user nor LocalSystem.
    if (allowed->Mask != 0 && !EqualSid(sid, user) && !EqualSid(sid, systemBuffer)) others = true;
  }
  LocalFree(sd);
  return others;
}

TEST(Win32PrivateFiles, OwnerPrivateFolderAppendAndAtomicReplace) {
  WinTempFolder tmp;
  EXPECT_EQ(QvGetPathOwner(tmp.Path()), QvPathOwner::CurrentUser);
  EXPECT_EQ(QvGetPathOwner(tmp / "missing"), QvPathOwner::Missing);
  EXPECT_EQ(QvGetPathOwner(""), QvPathOwner::Missing);

  const std::string folder = tmp / "a\\b";
  ASSERT_TRUE(QvForcePrivateDirectories(folder));
  EXPECT_TRUE(QvDirectoryExists(folder));
  // Calling again on an existing private folder succeeds. A file in the way, as on the lines that
  // follow, is refused.
  EXPECT_TRUE(QvForcePrivateDirectories(folder));
  WriteFileUtf8(tmp / "file", "x");
  EXPECT_FALSE(QvForcePrivateDirectories(tmp / "file"));

  // Nobody but this user (and the system itself) is granted anything on the private folder,
  // where a plain folder beside it grants others.
  EXPECT_FALSE(GrantsOthers(folder));
  // The plain temporary folder does grant others. This shows GrantsOthers can tell the two apart,
  // which gives the false above its meaning.
  EXPECT_TRUE(GrantsOthers(tmp.Path()));

  const std::string log = folder + "\\log €.txt";
  // Each line opens, writes and closes a fresh handle. Reading back both lines shows the second
  // open appends rather than truncates.
  for (const char* line : {"one\n", "two\n"}) {
    std::FILE* f = QvOpenPrivateAppend(log);
    ASSERT_NE(f, nullptr);
    std::fputs(line, f);
    std::fclose(f);
  }
  EXPECT_EQ(ReadFileUtf8(log), "one\ntwo\n");
  // The parent folder does not exist, and opening for append does not create it, so no handle
  // comes back.
  EXPECT_EQ(QvOpenPrivateAppend(tmp / "missing\\x.txt"), nullptr);

  std::string error;
  const std::string target = folder + "\\state.json";
  WriteFileUtf8(target, "old");
  ASSERT_TRUE(QvReplaceFileAtomically(target, "new content", error)) << error;
  EXPECT_EQ(ReadFileUtf8(target), "new content");
  // The replace into a folder that does not exist fails, and error is filled with a reason.
  EXPECT_FALSE(QvReplaceFileAtomically(tmp / "missing\\state.json", "x", error));
  EXPECT_NE(error, "");
  // No temporary file stays behind.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(PathOf(folder))) {
    (void)e;
    ++entries;
  }
  // Exactly two entries remain, so the replace left no temporary file of its own in the folder.
  EXPECT_EQ(entries, 2);  // the log and the state
}

// The child programs of the process tests: this executable with a first argument --qv-child.
int RunChild(int aArgc, wchar_t** aArgv) {
  // aArgv[0] is the executable, aArgv[1] is "--qv-child" (checked by main), aArgv[2] is the mode,
  // and aArgv[3] is the first argument after it.
  const std::wstring mode = aArgc > 2 ? aArgv[2] : L"";
  if (mode == L"args") {
    // Echo the arguments after the mode to the file named first, and something to stderr.
    const auto args = QvCommandLineArgs();
    std::string all;
    // args[3] is the record file, and the arguments under test start at index 4. Each is written
    // on its own line, so an empty argument shows up as an empty line.
    for (size_t i = 4; i < args.size(); ++i) all += args[i] + "\n";
    WriteFileUtf8(args.at(3), all);
    std::fputs("child says hello\n", stderr);
    // The exit code 3 and the stderr line are what the parent test checks.
    return 3;
  }
  if (mode == L"sleep") {
    Sleep(60000);
    return 0;
  }
  if (mode == L"flood") {
    // 200 chunks of 1000 bytes make 200000 bytes, well above the 64 * 1024 bytes the parent keeps.
    std::string chunk(1000, 'e');
    for (int i = 0; i < 200; ++i) std::fwrite(chunk.data(), 1, chunk.size(), stderr);
    return 0;
  }
  if (mode == L"grandchild") {
    // Starts a sleeper of its own, writes its process id, and sleeps.
    std::wstring line = L"\"" + std::wstring(aArgv[0]) + L"\" --qv-child sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // No handles are inherited. Exit code 5 tells the parent the sleeper could not be started.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 5;
    // The pid is written only after the start succeeded. The parent's cancel condition, a
    // non-empty pid file, therefore fires only once the grandchild exists.
    WriteFileUtf8(QvNarrow(aArgv[3]), std::to_string(pi.dwProcessId));
    Sleep(60000);
    return 0;
  }
  // Exit code 4 marks an unknown mode.
  return 4;
}

TEST(Win32Process, ArgumentsArriveUnchangedAndStdErrIsCaptured) {
  WinTempFolder tmp;
  const std::string record = tmp / "args.txt";
  // The cases follow the Windows argument-quoting rules: an empty argument, embedded quotes,
  // backslashes before a quote and at the end, a tab, and non-ASCII text.
  const std::vector<std::string> tricky = {"plain", "with space", "", "quote\"inside", "trailing\\", "back\\\\\"quote",
                                           "tab\there", "ünï€", "a\\b c\\"};
  // The mode and the record path come first, so the child echoes from its fifth argument on.
  std::vector<std::string> args = {"--qv-child", "args", record};
  args.insert(args.end(), tricky.begin(), tricky.end());
  QvChildProcess child;
  std::string error;
  ASSERT_TRUE(child.Start(SelfPath(), args, error)) << error;
  EXPECT_TRUE(child.Running());
  EXPECT_EQ(child.Wait(std::chrono::seconds(20)), QvChildEnd::Exited);
  EXPECT_FALSE(child.Running());
  EXPECT_EQ(child.ExitCode(), 3);
  EXPECT_NE(child.StdErr().find("child says hello"), std::string::npos) << child.StdErr();
  std::string expected;
  for (const auto& a : tricky) expected += a + "\n";
  // Each argument followed by "\n", in order, proves every one arrived unchanged and as a separate
  // argument.
  EXPECT_EQ(ReadFileUtf8(record), expected);
}

TEST(Win32Process, MuchStdErrNeitherStallsNorGrowsWithoutBound) {
  QvChildProcess child;
  std::string error;
  ASSERT_TRUE(child.Start(SelfPath(), {"--qv-child", "flood"}, error)) << error;
  EXPECT_EQ(child.Wait(std::chrono::seconds(20)), QvChildEnd::Exited);
  EXPECT_EQ(child.ExitCode(), 0);
  // The capture holds exactly 64 * 1024 = 65536 bytes of the 200000 written. The child still exits
  // normally, so its pipe kept being drained past the cap.
  EXPECT_EQ(child.StdErr().size(), 64u * 1024u);
}

TEST(Win32Process, BoundAndCancelEndTheChildAndWhatItStarted) {
  WinTempFolder tmp;
  const std::string pidFile = tmp / "grandchild.pid";
  QvChildProcess child;
  std::string error;
  ASSERT_TRUE(child.Start(SelfPath(), {"--qv-child", "grandchild", pidFile}, error)) << error;
  // Once the grandchild runs, cancel.
  const auto started = std::chrono::steady_clock::now();
  // The cancel predicate turns true once the pid file has content, which stops the wait with
  // Cancelled.
  EXPECT_EQ(child.Wait(std::chrono::seconds(20), [&] { return QvFileSize(pidFile) > 0; }), QvChildEnd::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_FALSE(child.Running());
  const DWORD pid = static_cast<DWORD>(std::stoul(ReadFileUtf8(pidFile)));
  HANDLE grandchild = OpenProcess(SYNCHRONIZE, FALSE, pid);
  // OpenProcess fails once the grandchild has ended and its id is gone. In that case there is
  // nothing left to wait for.
  if (grandchild) {
    EXPECT_EQ(WaitForSingleObject(grandchild, 5000), WAIT_OBJECT_0) << "the grandchild outlived its job";
    CloseHandle(grandchild);
  }

  QvChildProcess sleeper;
  ASSERT_TRUE(sleeper.Start(SelfPath(), {"--qv-child", "sleep"}, error)) << error;
  // A 300 ms bound on a child that sleeps 60 s ends in TimedOut, and the child is no longer
  // running.
  EXPECT_EQ(sleeper.Wait(std::chrono::milliseconds(300)), QvChildEnd::TimedOut);
  EXPECT_FALSE(sleeper.Running());

  QvChildProcess missing;
  EXPECT_FALSE(missing.Start(tmp / "no-such-program.exe", {}, error));
  EXPECT_NE(error.find("no-such-program.exe"), std::string::npos) << error;
  EXPECT_FALSE(missing.Running());
}

TEST(Win32Process, ShellOpenHandsThePathToTheConfiguredOpenerAsOneArgument) {
  WinTempFolder tmp;
  const std::string record = tmp / "opened.txt";
  // The test executable itself becomes the configured opener. main sees QV_WIN32_TEST_OPEN_RECORD
  // and a first argument that is not a gtest flag, and records what it was given.
  EnvOverride opener(kQvOpenCommandVariable, SelfPath());
  EnvOverride recordTo("QV_WIN32_TEST_OPEN_RECORD", record);
  // The name holds quotes and "&", which a command interpreter would split on. A count of 1 in the
  // record shows it arrived as one argument.
  const std::string target = tmp / "voucher \"& echo pwned\" x.pdf";
  QvShellOpen(target);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // QvShellOpen does not wait. main writes the record by rename, so the first non-empty size is
  // already the full text.
  while (QvFileSize(record) <= 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ReadFileUtf8(record), "1|" + target);
}

TEST(Win32SerialPort, DevicePathsAndMissingPorts) {
  // The "\\\\.\\" device prefix is needed for COM numbers above 9 to open. It is used for every
  // number, 1 included.
  EXPECT_EQ(QvComPortDevicePath(1), "\\\\.\\COM1");
  EXPECT_EQ(QvComPortDevicePath(12), "\\\\.\\COM12");
  QvSerialPort port;
  EXPECT_EQ(port.Open("\\\\.\\COM250"), kQvSerialPortNotFound);
  EXPECT_FALSE(port.IsOpen());
  uint32_t code = 0;
  uint8_t buffer[4];
  // Every call on a port that is not open fails at once: -1 from Read, Write and BytesPending, and
  // ReadFailed from SetReadTimeouts.
  EXPECT_EQ(port.Read(buffer, sizeof buffer, 10, code), -1);
  EXPECT_EQ(port.SetReadTimeouts(100), QvSerialTimeouts::ReadFailed);
  EXPECT_EQ(port.Write(buffer, sizeof buffer), -1);
  EXPECT_EQ(port.BytesPending(), -1);
  // A file is not a serial port.
  WinTempFolder tmp;
  WriteFileUtf8(tmp / "not-a-port", "x");
  // Opening a regular file must give a non-zero code and leave the port closed.
  EXPECT_NE(port.Open(tmp / "not-a-port"), 0);
  EXPECT_FALSE(port.IsOpen());
}

// A port played by tests/platform/win32/serial_pty.sh: COM<n> of the Wine prefix is a
// pseudo-terminal whose other side answers "PING\r" with "12.50\r" and hangs up on "HANGUP\r".
TEST(Win32SerialPty, ReadsWithThePortsTimeOuts) {
  const std::string com = QvEnvironmentValue("QV_WIN32_TEST_COM");
  // Without QV_WIN32_TEST_COM set by the script, there is no port and the test is skipped.
  if (com.empty()) GTEST_SKIP() << "runs through serial_pty.sh (test platform_win32_serial)";
  QvSerialPort port;
  ASSERT_EQ(port.Open("\\\\.\\" + com), 0);
  ASSERT_TRUE(port.SetLineParameters(9600, 8, QvSerialStopBits::One, QvSerialParity::None));
  ASSERT_EQ(port.SetReadTimeouts(100), QvSerialTimeouts::Set);
  uint8_t buffer[32];
  uint32_t code = 12345;
  // A one-byte read that waits 100 ms and finds nothing returns 0 bytes, not an error, and leaves
  // code alone.
  EXPECT_EQ(port.Read(buffer, 1, 100, code), 0);  // nothing there: the wait passes
  const std::string ping = "PING\r";
  ASSERT_EQ(port.Write(reinterpret_cast<const uint8_t*>(ping.data()), ping.size()), 5);
  std::string answer;
  // Reads one byte at a time, at most 50 times with 200 ms each, until the closing '\r' arrives.
  for (int i = 0; i < 50 && (answer.empty() || answer.back() != '\r'); ++i) {
    const int n = port.Read(buffer, 1, 200, code);
    ASSERT_GE(n, 0) << code;
    answer.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  }
  EXPECT_EQ(answer, "12.50\r");
  EXPECT_EQ(code, 12345u);  // untouched by reads that worked

  // A failed read (its code then the port's communication error flags) cannot be made here: under
  // Wine neither a hang-up nor cancelling the read from another thread fails it.
  const std::string hangUp = "HANGUP\r";
  EXPECT_EQ(port.Write(reinterpret_cast<const uint8_t*>(hangUp.data()), hangUp.size()), 7);
  port.Close();
}

TEST(Win32PrintSpooler, UnknownPrinterIsAnErrorNamingIt) {
  std::string error;
  // The listing succeeds whether or not any printer exists; nullopt would mean the query itself
  // failed.
  EXPECT_TRUE(QvInstalledPrinters(QvSpoolTimeouts{}, error).has_value()) << error;
  EXPECT_FALSE(QvSpoolRawJob("No Such Printer", "doc", "bytes", QvSpoolTimeouts{}, error));
  EXPECT_NE(error.find("No Such Printer"), std::string::npos) << error;
  EXPECT_FALSE(QvPrinterPageMetrics("No Such Printer", QvSpoolTimeouts{}, error).has_value());
  QvBitmap empty;
  // The default QvBitmap is empty. The error is checked to mention "bitmap", which shows the empty
  // image is what was refused.
  EXPECT_FALSE(QvPrintBitmapPage("No Such Printer", "t", QvPageMetrics{}, empty, 0, 0, 1, 1, QvSpoolTimeouts{}, error));
  EXPECT_NE(error.find("bitmap"), std::string::npos) << error;
}

TEST(Win32MessageBox, WithoutDesktopGoesToStandardError) {
  // Where windows can be made, a box would wait for a click: only the case without one runs here.
  HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (probe) {
    DestroyWindow(probe);
    GTEST_SKIP() << "a desktop is present";
  }
  testing::internal::CaptureStderr();
  EXPECT_FALSE(QvShowMessageBox(true, "disk full"));
  EXPECT_FALSE(QvShowMessageBox(false, "done"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: disk full\nInformation: done\n");
}

// The automation calls the OPOS control goes through, against a class every system registers.
TEST(Win32Dispatch, CallsPropertiesConversionsAndFailures) {
  auto dictionary = QvDispatchObject::Create(L"Scripting.Dictionary");
  ASSERT_NE(dictionary, nullptr);
  using Arg = QvDispatchArg;
  // VT_CY stores a 64-bit integer scaled by 10000, so the raw value 125000 stands for 12.5. The
  // raw value is what comes back below.
  dictionary->Call(L"Add", QvDispatchObject::Args(Arg::String("Grüße"), Arg::Currency(125000)));
  dictionary->Call(L"Add", QvDispatchObject::Args(Arg::String("n"), Arg::Long(-7)));
  EXPECT_EQ(dictionary->Get(L"Count").AsLong(-1), 2);
  EXPECT_TRUE(dictionary->Call(L"Exists", QvDispatchObject::Args(Arg::String("Grüße"))).AsBool());
  EXPECT_FALSE(dictionary->Call(L"Exists", QvDispatchObject::Args(Arg::String("Grusse"))).AsBool());
  const auto amount = dictionary->Get(L"Item", QvDispatchObject::Args(Arg::String("Grüße")));
  EXPECT_EQ(amount.fValue.vt, VT_CY);
  EXPECT_EQ(amount.fValue.cyVal.int64, 125000);
  EXPECT_EQ(dictionary->Get(L"Item", QvDispatchObject::Args(Arg::String("n"))).AsLong(0), -7);
  // AsString converts the stored long -7 to the text "-7".
  EXPECT_EQ(dictionary->Get(L"Item", QvDispatchObject::Args(Arg::String("n"))).AsString(), "-7");
  // A property written by name (CompareMode: 1 is text comparison, only while empty).
  dictionary->Call(L"RemoveAll", {});
  dictionary->Put(L"CompareMode", Arg::Long(1));
  EXPECT_EQ(dictionary->Get(L"CompareMode").AsLong(-1), 1);
  dictionary->Call(L"Add", QvDispatchObject::Args(Arg::String("Key"), Arg::Bool(true)));
  // With text comparison, "KEY" finds the entry added as "Key".
  EXPECT_TRUE(dictionary->Get(L"Item", QvDispatchObject::Args(Arg::String("KEY"))).AsBool());

  // The object's own failure, and a member it does not have, raise.
  EXPECT_THROW(dictionary->Call(L"Add", QvDispatchObject::Args(Arg::String("key"), Arg::Long(1))), std::runtime_error);
  try {
    dictionary->Call(L"NoSuchMethod", {});
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("NoSuchMethod"), std::string::npos) << e.what();
  }
  // An unknown class name gives nullptr rather than an exception.
  EXPECT_EQ(QvDispatchObject::Create(L"No.Such.Class"), nullptr);
}

// An apartment-threaded object made on the apartment's thread is called there from any thread,
// and a caller never waits longer than its bound.
TEST(Win32Dispatch, ApartmentThreadServesEveryCallerWithinItsBound) {
  using namespace std::chrono_literals;
  auto apartment = std::make_unique<QvApartmentThread>();
  // A shared slot holding a unique_ptr lets the object be created, used and finally destroyed
  // inside lambdas on the apartment thread, while every caller refers to the same slot.
  auto dictionary = std::make_shared<std::unique_ptr<QvDispatchObject>>();
  // Run returns the lambda's result, so home is the apartment thread's id, which must differ from
  // the test thread's.
  const DWORD home = apartment->Run(
      [dictionary] {
        *dictionary = QvDispatchObject::Create(L"Scripting.Dictionary");
        return GetCurrentThreadId();
      },
      10s);
  ASSERT_NE(*dictionary, nullptr);
  EXPECT_NE(home, GetCurrentThreadId());
  std::vector<std::thread> callers;
  std::atomic<int> wrongThread{0};
  // 4 threads with 25 calls each add the 100 distinct keys t * 100 + i, so a Count of 100 shows
  // every call ran exactly once.
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        apartment->Run(
            [dictionary, t, i, home, &wrongThread] {
              if (GetCurrentThreadId() != home) ++wrongThread;
              (*dictionary)->Call(L"Add", QvDispatchObject::Args(QvDispatchArg::String(std::to_string(t * 100 + i)),
                                                                 QvDispatchArg::Long(i)));
            },
            10s);
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrongThread.load(), 0);
  EXPECT_EQ(apartment->Run([dictionary] { return (*dictionary)->Get(L"Count").AsLong(-1); }, 10s), 100);
  // The object's exception reaches the caller.
  EXPECT_THROW(apartment->Run([dictionary] { (*dictionary)->Call(L"Add", QvDispatchObject::Args(QvDispatchArg::String("1"), QvDispatchArg::Long(0))); }, 10s),
               std::runtime_error);

  // A call that does not return within its bound fails; the thread finishes it and goes on.
  const auto started = std::chrono::steady_clock::now();
  // The call sleeps 1500 ms against a 200 ms bound. Run must throw in under 1000 ms, and the next
  // call, bounded at 10 s, returns 7 once the thread has finished the sleep.
  EXPECT_THROW(apartment->Run([] { Sleep(1500); }, 200ms), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms);
  EXPECT_EQ(apartment->Run([] { return 7; }, 10s), 7);
  // The object is released on its own thread before the apartment is destroyed.
  apartment->Run([dictionary] { dictionary->reset(); }, 10s);
  apartment.reset();
}

// The spooler end to end under Wine: a printer of Wine's PostScript driver whose port is a file,
// an A4 page at 200 dpi with margins (a PPD of our own), raw bytes and a bitmap page through it.
class Win32SpoolerToFile : public testing::Test {
protected:
  void SetUp() override {
    using UnixName = char*(CDECL*)(const wchar_t*);
    // wine_get_unix_file_name exists in kernel32 only under Wine. Without it the file port cannot
    // be named, and the test is skipped.
    auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName) GTEST_SKIP() << "needs Wine's file ports";
    wchar_t driverDir[MAX_PATH];
    DWORD needed = 0;
    wchar_t environment[] = L"Windows NT x86";
    ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, environment, 1, reinterpret_cast<LPBYTE>(driverDir), sizeof driverDir, &needed));
    // The PPD goes into the driver directory so the driver can find it by the bare name
    // "qvtest.ppd".
    WriteFileUtf8(QvNarrow(driverDir) + "\\qvtest.ppd", kPpd);
    // none is a list that ends with a double NUL, here with no names in it: the driver has no
    // dependent files.
    wchar_t driverName[] = L"Qv Test PostScript", driverPath[] = L"wineps.drv", data[] = L"qvtest.ppd", none[] = L"\0";
    DRIVER_INFO_3W driver{};
    driver.cVersion = 3;
    driver.pName = driverName;
    driver.pEnvironment = environment;
    driver.pDriverPath = driverPath;
    driver.pDataFile = data;
    driver.pConfigFile = driverPath;
    driver.pDependentFiles = none;
    // A driver left from an earlier run gives ERROR_PRINTER_DRIVER_ALREADY_INSTALLED, which is
    // accepted. Any other failure stops SetUp.
    if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&driver))) {
      ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_DRIVER_ALREADY_INSTALLED));
    }

    fOut = fTmp / "printed.out";
    // The printer's port is the Unix path of the output file. The returned string comes from the
    // process heap and is freed with HeapFree after widening.
    char* unix = unixName(QvWiden(fOut).c_str());
    ASSERT_NE(unix, nullptr);
    std::wstring port = QvWiden(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    // The process id in the name keeps concurrent runs from sharing a printer. TearDown deletes it
    // by this name.
    fName = "Qv Test Printer " + std::to_string(GetCurrentProcessId());
    std::wstring name = QvWiden(fName);
    wchar_t processor[] = L"WinPrint", raw[] = L"RAW";
    PRINTER_INFO_2W printer{};
    printer.pPrinterName = name.data();
    printer.pPortName = port.data();
    printer.pDriverName = driverName;
    printer.pPrintProcessor = processor;
    printer.pDatatype = raw;
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&printer));
    ASSERT_NE(h, nullptr) << GetLastError();
    ClosePrinter(h);
  }

  void TearDown() override {
    // An empty fName means SetUp stopped before the printer was added, so there is nothing to
    // delete.
    if (fName.empty()) return;
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    std::wstring name = QvWiden(fName);
    if (OpenPrinterW(name.data(), &h, &all)) {
      DeletePrinter(h);
      ClosePrinter(h);
    }
  }

  // What the port received, once it has (the spooler writes it when the job ends).
  std::string Printed() {
    // Waits up to 10 s for a non-empty file and then 100 ms more for the rest of the job. Deleting
    // the file afterwards makes the next call wait for the next job.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (QvFileSize(fOut) <= 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string text = ReadFileUtf8(fOut);
    QvDeleteFile(fOut);
    return text;
  }

  static constexpr const char* kPpd =
      "*PPD-Adobe: \"4.3\"\n"
      "*FormatVersion: \"4.3\"\n"
      "*FileVersion: \"1.0\"\n"
      "*LanguageVersion: English\n"
      "*LanguageEncoding: ISOLatin1\n"
      "*PCFileName: \"QVTEST.PPD\"\n"
      "*Manufacturer: \"Test\"\n"
      "*Product: \"(Test)\"\n"
      "*ModelName: \"Test Page Printer\"\n"
      "*ShortNickName: \"Test Page Printer\"\n"
      "*NickName: \"Test Page Printer\"\n"
      "*PSVersion: \"(3010.000) 0\"\n"
      "*LanguageLevel: \"3\"\n"
      "*ColorDevice: True\n"
      "*DefaultColorSpace: RGB\n"
      "*TTRasterizer: Type42\n"
      "*DefaultResolution: 200dpi\n"
      "*OpenUI *PageSize/Media Size: PickOne\n"
      "*DefaultPageSize: A4\n"
      "*PageSize A4/A4: \"<</PageSize[595 842]/ImageType 1>>setpagedevice\"\n"
      "*CloseUI: *PageSize\n"
      "*OpenUI *PageRegion: PickOne\n"
      "*DefaultPageRegion: A4\n"
      "*PageRegion A4/A4: \"<</PageSize[595 842]/ImageType 1>>setpagedevice\"\n"
      "*CloseUI: *PageRegion\n"
      "*DefaultImageableArea: A4\n"
      "*ImageableArea A4/A4: \"18 36 577 806\"\n"
      "*DefaultPaperDimension: A4\n"
      "*PaperDimension A4/A4: \"595 842\"\n";

  WinTempFolder fTmp;
  std::string fOut;
  std::string fName;
};

TEST_F(Win32SpoolerToFile, RawBytesMetricsAndBitmapPage) {
  std::string error;
  const auto printers = QvInstalledPrinters(QvSpoolTimeouts{}, error);
  ASSERT_TRUE(printers.has_value()) << error;
  EXPECT_NE(std::find(printers->begin(), printers->end(), fName), printers->end());

  // 12 bytes including a NUL and 0xFF. The explicit length keeps the NUL from ending the string.
  const std::string bytes("\x1b@receipt\0\xff\n", 12);
  ASSERT_TRUE(QvSpoolRawJob(fName, "raw receipt", bytes, QvSpoolTimeouts{}, error)) << error;
  EXPECT_EQ(Printed(), bytes);  // unchanged, no driver in between

  // A4 (595 x 842 points) at 200 dpi, printable from (18, 36) to (577, 806) points.
  const auto page = QvPrinterPageMetrics(fName, QvSpoolTimeouts{}, error);
  ASSERT_TRUE(page.has_value()) << error;
  EXPECT_EQ(page->DpiX, 200);
  EXPECT_EQ(page->DpiY, 200);
  // Points become dots at 200 / 72 and are truncated: 595 gives 1652 and 842 gives 2338. The
  // margins 18 and 36 give 50 and 100, and the printable 559 x 770 points give 1552 x 2138.
  EXPECT_EQ(page->PageWidth, 1652);
  EXPECT_EQ(page->PageHeight, 2338);
  EXPECT_EQ(page->OffsetX, 50);
  EXPECT_EQ(page->OffsetY, 100);
  EXPECT_EQ(page->PrintableWidth, 1552);
  EXPECT_EQ(page->PrintableHeight, 2138);

  QvBitmap bitmap;
  bitmap.Width = 2;
  bitmap.Height = 2;
  bitmap.Pixels = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x00000000};
  // Page coordinates: 10 and 20 pixels inside the printable area's corner.
  ASSERT_TRUE(QvPrintBitmapPage(fName, "voucher page", *page, bitmap, page->OffsetX + 10, page->OffsetY + 20, 200, 100,
                                QvSpoolTimeouts{}, error))
      << error;
  const std::string postscript = Printed();
  EXPECT_NE(postscript.find("%%Title: voucher page"), std::string::npos) << postscript;
  EXPECT_NE(postscript.find("10 20 translate"), std::string::npos) << postscript;
  EXPECT_NE(postscript.find("200 100 scale"), std::string::npos) << postscript;
  EXPECT_NE(postscript.find("/Width 2"), std::string::npos) << postscript;
  EXPECT_NE(postscript.find("/Height 2"), std::string::npos) << postscript;
}

TEST(Win32Opos, NoControlInstalledMeansNone) {
  // This machine has no OPOS fiscal printer control registered.
  EXPECT_EQ(QvCreateOposFiscalPrinter(), nullptr);
}

}  // namespace

// Arguments are parsed from the wide command line so a child's non-ASCII arguments survive.
// "--qv-child" runs RunChild before gtest sees any argument.
int main(int argc, char** argv) {
  int wargc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
  if (wargv && wargc > 1 && std::wstring(wargv[1]) == L"--qv-child") return RunChild(wargc, wargv);
  // Started as the configured "open" program: record what it was given.
  const std::string record = QvEnvironmentValue("QV_WIN32_TEST_OPEN_RECORD");
  // The second role: with the record variable set and a first argument that is not a gtest flag,
  // this process is the shell-open child. It writes "count|first argument" to a .tmp file, then
  // renames it over the record, so the polling test never reads half a record.
  if (!record.empty() && wargv && wargc >= 2 && std::wstring(wargv[1]).rfind(L"--gtest", 0) != 0) {
    const auto args = QvCommandLineArgs();
    WriteFileUtf8(record + ".tmp", std::to_string(args.size() - 1) + "|" + args[1]);
    MoveFileExW(QvWiden(record + ".tmp").c_str(), QvWiden(record).c_str(), MOVEFILE_REPLACE_EXISTING);
    return 0;
  }
  // wargv is freed only on the gtest path; the two child roles return before this line.
  LocalFree(wargv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
