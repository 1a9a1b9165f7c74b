// The smaller services on every system: the named mutex, paths, the environment, the clock's
// breakdown, library loading and the short date. What each system names differently (executable
// and library file names, the folders behind the environment) is checked by its own suite.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "platform/QvClock.h"
#include "platform/QvEnvironment.h"
#include "platform/QvFiles.h"
#include "platform/QvLibrary.h"
#include "platform/QvLocale.h"
#include "platform/QvMutex.h"
#include "platform/QvPaths.h"
#include "tests/platform/contract/ContractFolder.h"

namespace {

// A name no other run of the suite uses at the same time.
std::string UniqueName(const std::string& aStem) {
  static std::mt19937_64 random{std::random_device{}()};
  return aStem + std::to_string(random() % 1000000000000ULL);
}

bool EndsWithDelimiter(const std::string& aPath) {
  return !aPath.empty() && std::string(kQvPathDelims).find(aPath.back()) != std::string::npos;
}

// Sets an environment variable for one scope, restoring what was there.
class ScopedEnvironment {
public:
  ScopedEnvironment(std::string aName, const std::string& aValue)
      : fName(std::move(aName)), fOld(QvEnvironmentValue(fName.c_str())) {
    QvSetEnvironmentValue(fName, aValue);
  }
  ~ScopedEnvironment() {
    if (fOld.empty())
      QvUnsetEnvironmentValue(fName);
    else
      QvSetEnvironmentValue(fName, fOld);
  }

private:
  std::string fName;
  std::string fOld;
};

TEST(MutexContract, SecondHolderIsRefusedUntilRelease) {
  // A system that keeps its named mutexes as lock files in the temporary folder keeps them in ours.
  ContractFolder tmp;
  ScopedEnvironment tmpdir("TMPDIR", tmp.Path());
  const std::string name = UniqueName("QvContractApp");
  QvNamedMutex first, second;
  EXPECT_TRUE(first.TryAcquire(name));
  EXPECT_TRUE(first.Held());
  EXPECT_FALSE(second.TryAcquire(name));
  EXPECT_FALSE(second.Held());
  EXPECT_TRUE(second.TryAcquire(name + "Other"));
  second.Release();
  first.Release();
  EXPECT_FALSE(first.Held());
  EXPECT_TRUE(second.TryAcquire(name));
  {
    QvNamedMutex scoped;
    EXPECT_FALSE(scoped.TryAcquire(name));
  }
  second.Release();
  {
    QvNamedMutex scoped;
    EXPECT_TRUE(scoped.TryAcquire(name));
  }  // the destructor lets go
  EXPECT_TRUE(first.TryAcquire(name));
}

TEST(PathsContract, FoldersEndWithASeparatorAndTheExecutableIsInItsFolder) {
  for (const std::string& dir : {QvExecutableDir(), QvModuleDir(), QvTempDir(), QvLocalAppDataDir(), QvStateDir()}) {
    EXPECT_TRUE(EndsWithDelimiter(dir)) << dir;
    EXPECT_TRUE(QvIsAbsolutePath(dir)) << dir;
  }
  // Statically linked into the test executable, our module is the executable itself.
  EXPECT_EQ(QvModuleDir(), QvExecutableDir());
  EXPECT_TRUE(QvFileExists(QvExecutableDir() + QvProgramFileName(QvExecutableName())));
  const std::vector<std::string> args = QvCommandLineArgs();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find(QvExecutableName()), std::string::npos) << args[0];
  EXPECT_TRUE(QvCanWriteDirectory(QvTempDir()));
  ContractFolder tmp;
  EXPECT_TRUE(QvCanWriteDirectory(tmp / "made" + kQvPathDelim + "for_it"));
}

TEST(PathsContract, RelativeAndEmptyPathsAreNotAbsolute) {
  EXPECT_FALSE(QvIsAbsolutePath(""));
  EXPECT_FALSE(QvIsAbsolutePath("logs"));
  EXPECT_FALSE(QvIsAbsolutePath(std::string("logs") + kQvPathDelim + "tax"));
  EXPECT_TRUE(QvIsAbsolutePath(QvTempDir() + "x"));
}

TEST(EnvironmentContract, SetReadAndUnset) {
  const std::string name = UniqueName("QV_CONTRACT_VAR_");
  EXPECT_EQ(QvEnvironmentValue(name.c_str()), "");
  ASSERT_TRUE(QvSetEnvironmentValue(name, "value with spaces \xc3\xbc"));
  EXPECT_EQ(QvEnvironmentValue(name.c_str()), "value with spaces \xc3\xbc");
  EXPECT_TRUE(QvUnsetEnvironmentValue(name));
  EXPECT_EQ(QvEnvironmentValue(name.c_str()), "");
  EXPECT_TRUE(QvUnsetEnvironmentValue(name));  // not set: already done
}

// The breakdown itself is compared with the C runtime's in each system's suite.
TEST(ClockContract, LocalTimeIsACalendarTimeAndTheImpossibleIsRefused) {
  for (int64_t t : {int64_t{0}, int64_t{951782400}, int64_t{1711846800}, int64_t{1730000000}, int64_t{4102444799}}) {
    QvLocalTimeParts p;
    ASSERT_TRUE(QvLocalTimeOf(t, p)) << t;
    EXPECT_GE(p.Year, 1969) << t;
    EXPECT_LE(p.Year, 2100) << t;
    EXPECT_TRUE(p.Month >= 1 && p.Month <= 12) << t;
    EXPECT_TRUE(p.Day >= 1 && p.Day <= 31) << t;
    EXPECT_TRUE(p.Hour >= 0 && p.Hour <= 23) << t;
    EXPECT_TRUE(p.Minute >= 0 && p.Minute <= 59) << t;
    EXPECT_TRUE(p.Second >= 0 && p.Second <= 59) << t;
    // Zones differ by whole minutes: the second of the minute is the moment's own.
    EXPECT_EQ(p.Second, static_cast<int>(t % 60)) << t;
  }
  QvLocalTimeParts untouched;
  untouched.Year = 7;
  EXPECT_FALSE(QvLocalTimeOf(INT64_MAX, untouched));  // beyond every calendar the system has
  EXPECT_EQ(untouched.Year, 7);
}

TEST(LibraryContract, LoadsBesideOurModuleFindsExportsAndSaysWhyNot) {
  // The test library lies beside the test executable, outside the loader's search path.
  for (const std::string& name : {std::string("qvplatform_testlib.dll"), QvLibraryFileName("qvplatform_testlib.dll")}) {
    QvLibraryHandle lib = QvLoadLibrary(name);
    ASSERT_NE(lib, nullptr) << name << ": " << QvLibraryError();
    auto fn = reinterpret_cast<int (*)()>(QvGetProcAddress(lib, "QvTestLibValue"));
    ASSERT_NE(fn, nullptr) << QvLibraryError();
    EXPECT_EQ(fn(), 42);
    EXPECT_EQ(QvGetProcAddress(lib, "NoSuchExport"), nullptr);
    EXPECT_NE(QvLibraryError(), "");
    QvFreeLibrary(lib);
  }
  EXPECT_EQ(QvLoadLibrary("NoSuchLibraryAnywhere.dll"), nullptr);
  EXPECT_NE(QvLibraryError(), "");
}

TEST(LocaleContract, ShortDateCarriesTheDateInTheLocalesPattern) {
  EXPECT_FALSE(QvShortDateFormat().empty());
  const std::string june = QvFormatShortDate(2025, 6, 11);
  EXPECT_NE(june.find("11"), std::string::npos) << june;
  EXPECT_NE(june.find("25"), std::string::npos) << june;
  EXPECT_NE(june.find('6'), std::string::npos) << june;
  EXPECT_NE(QvFormatShortDate(2025, 6, 12), june);
  EXPECT_NE(QvFormatShortDate(1999, 12, 3), june);
}

}  // namespace
