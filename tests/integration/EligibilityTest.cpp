// ELIGIBILITY end to end: results and messages, the request the service receives, the cache of
// the day, the service's Error and Close, and what the service may send that it should not.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "tests/integration/DriverSession.h"

namespace fs = std::filesystem;

namespace {

using Eligibility = DriverSession;

// Sets the file's last-write time aDays days from now.
void Age(const std::string& aPath, int aDays) {
  const time_t when = std::time(nullptr) + aDays * 86400;
  timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimes(aPath.c_str(), times), 0) << aPath;
}

std::string LocalDate(time_t aWhen) {
  std::tm tm{};
  localtime_r(&aWhen, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

TEST_F(Eligibility, ResultsAndMessages) {
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig()), "--record", RecordFile()});
  const int handle = Open(sim.Url());

  struct Case {
    const char* Code;
    const char* Amount;
    int Result;
    const char* Status;
    const char* ByAmount;
    const char* ByCountry;
    const char* Below;
    const char* Min;
    const char* CreditCard;
    const char* ErrorText;
  };
  const Case cases[] = {
      {"US", "154.95", 0, "True", "True", "True", "0", "154.95", "True", ""},        // at the threshold
      {"US", "154.94", 0, "False", "False", "True", "0.01", "154.95", "True", ""},   // one cent below
      {"US", "1000", 0, "True", "True", "True", "0", "154.95", "True", ""},          // above
      {"CHE", "200", 0, "True", "True", "True", "0", "154.95", "True", ""},          // alpha-3 -> CH
      {"ita", "200", 0, "False", "True", "False", "0", "154.95", "True", ""},        // alpha-3 in any case; IT not eligible
      {"IT", "100", 0, "False", "False", "False", "54.95", "154.95", "True", ""},
      {"FR", "200", 0, "True", "True", "True", "0", "154.95", "True", ""},           // the first FR entry decides
      {"it", "200", -1, "False", "False", "False", "0", "0", "False", "Country it not found in list"},
      {" ITA", "200", -1, "False", "False", "False", "0", "0", "False", "Country  not found in list"},
      {"DE", "200", -1, "False", "False", "False", "0", "0", "False", "Country DE not found in list"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string("[") + c.Code + "] " + c.Amount;
    const ExportReply reply = RunEligibility(handle, c.Code, c.Amount);
    EXPECT_EQ(reply.Result, c.Result) << what << "\n" << reply.Output;
    EXPECT_EQ(Field(reply.Output, "ResponseStatus"), c.Status) << what;
    EXPECT_EQ(Field(reply.Output, "GrossAmountEligibility"), c.ByAmount) << what;
    EXPECT_EQ(Field(reply.Output, "CountryEligibility"), c.ByCountry) << what;
    EXPECT_EQ(Field(reply.Output, "AmountBelowMinimum"), c.Below) << what;
    EXPECT_EQ(Field(reply.Output, "MinAmount"), c.Min) << what;
    EXPECT_EQ(Field(reply.Output, "MaxAmount"), "0") << what;
    EXPECT_EQ(Field(reply.Output, "CreditCardEligibility"), c.CreditCard) << what;
    EXPECT_EQ(Field(reply.Output, "ErrorText"), c.ErrorText) << what;
    EXPECT_EQ(reply.ErrorMessage, c.ErrorText) << what;
  }

  // Asked once, in the exact wire form: member order, "/" escaped, the numeric country.
  const auto recorded = ReadLines(RecordFile());
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0],
            R"({"Type":"GetStoreConfig","Datas":{"store":{"merchantId":"M\/1001","vatNumber":"IT01234567890",)"
            R"("country":"380","posVersion":"1.04","terminal":"","operatorId":""}},"VezovoSocketID":""})");

  // The cache holds the reply's Datas in wire form and CR LF, the members the driver ignores too.
  std::string expected = TestStoreConfig();
  expected.replace(expected.find(R"("a/b \u00e9")"), 12, R"("a\/b \u00E9")");
  EXPECT_EQ(ReadFile(CacheFile()), expected + "\r\n");
}

TEST_F(Eligibility, CacheIsWrittenReusedAndReplacedWhenOld) {
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig()), "--record", RecordFile()});
  const int first = Open(sim.Url());
  ASSERT_EQ(RunEligibility(first, "US", "200").Result, 0);
  EXPECT_EQ(RecordedCount("GetStoreConfig"), 1u);
  ASSERT_TRUE(fs::exists(CacheFile()));
  struct stat st{};
  ASSERT_EQ(::stat((TempDir() + "MLW-Vezovo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Only the file: no temporary left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(TempDir() + "MLW-Vezovo"), fs::directory_iterator()), 1);

  // Another device the same day reads the file.
  Close(first);
  const int second = Open(sim.Url());
  ASSERT_EQ(RunEligibility(second, "US", "200").Result, 0);
  EXPECT_EQ(RecordedCount("GetStoreConfig"), 1u);

  // A file from a later date counts as current; one from yesterday is replaced.
  Age(CacheFile(), 2);
  ASSERT_EQ(RunEligibility(second, "US", "200").Result, 0);
  EXPECT_EQ(RecordedCount("GetStoreConfig"), 1u);
  Age(CacheFile(), -1);
  ASSERT_EQ(RunEligibility(second, "US", "200").Result, 0);
  EXPECT_EQ(RecordedCount("GetStoreConfig"), 2u);
  ASSERT_EQ(::stat(CacheFile().c_str(), &st), 0);
  EXPECT_EQ(LocalDate(st.st_mtime), LocalDate(std::time(nullptr)));
}

// A refused configuration request: the service's reason is the answer when no configuration of
// the day is loaded; with one, the operation goes on with it and the refusal is not its result.
TEST_F(Eligibility, AServiceErrorOrCloseOnTheConfigurationEndsOnlyWithoutOne) {
  struct Case {
    const char* Scenario;
    const char* Message;
  };
  const Case cases[] = {
      {"GetStoreConfig=error:E04:Store not enabled", "Store not enabled[E04]"},
      {R"(GetStoreConfig=nonjson:{"Type":"Error","VezovoSocketID":"x"})", "[]"},  // an Error without Datas
      {"GetStoreConfig=close", "User aborted Tax Free processing"},
  };
  for (const Case& c : cases) {
    const std::string folder = TempDir() + std::to_string(&c - cases) + "/";
    fs::create_directories(folder);
    ::setenv("TMPDIR", folder.c_str(), 1);
    SimulatorProcess sim({"--scenario", c.Scenario});
    // A device without any configuration: the refusal ends the operation with its reason, not a
    // later, wrong one ("Country US not found in list").
    const int fresh = Open(sim.Url());
    const ExportReply refused = RunEligibility(fresh, "US", "200");
    EXPECT_EQ(refused.Result, -1) << c.Scenario;
    EXPECT_EQ(refused.ErrorMessage, c.Message) << c.Scenario;
    EXPECT_EQ(Field(refused.Output, "ResponseStatus"), "False") << c.Scenario;

    // A device that loaded today's configuration from a cache file...
    fs::create_directories(folder + "MLW-Vezovo");
    std::ofstream(folder + "MLW-Vezovo/config.json") << TestStoreConfig() << "\r\n";
    const int handle = Open(sim.Url());
    ASSERT_EQ(RunEligibility(handle, "US", "200").Result, 0) << c.Scenario;
    // ...then, without the file, asks the service, which refuses: it goes on with what it has.
    fs::remove(folder + "MLW-Vezovo/config.json");
    const ExportReply reply = RunEligibility(handle, "US", "200");
    EXPECT_EQ(reply.Result, 0) << c.Scenario << ": " << reply.ErrorMessage;
    EXPECT_EQ(Field(reply.Output, "ResponseStatus"), "True") << c.Scenario;
    EXPECT_TRUE(LogContains(Field(reply.Output, "LogFileName"), "GetStoreConfig:refused (" + std::string(c.Message) + ")"))
        << c.Scenario;
    Close(fresh);
    Close(handle);
  }
}

TEST_F(Eligibility, BadMessagesFromTheServiceChangeNothing) {
  const std::string cases[] = {
      "this is not JSON {",
      R"([1,2,3])",
      R"({"Type":"Unknown","Datas":{"threshold":1}})",
      R"({"Type":5,"Datas":"x","VezovoSocketID":7})",
      R"({"Type":"SetTaxFree","Datas":{"url":"https://127.0.0.1/"}})",
      R"({"Type":"getstoreconfig","Datas":{}})",
      R"({"Type":"GetStoreConfig")",
      std::string(100000, '['),
  };
  for (const std::string& text : cases) {
    const std::string folder = TempDir() + std::to_string(&text - cases) + "/";
    fs::create_directories(folder);
    ::setenv("TMPDIR", folder.c_str(), 1);
    SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig()), "--scenario",
                          "GetStoreConfig=nonjson:" + text});
    const int handle = Open(sim.Url());
    const ExportReply reply = RunEligibility(handle, "IT", "100");
    EXPECT_EQ(reply.Result, 0) << text.substr(0, 60) << "\n" << reply.Output;
    EXPECT_EQ(Field(reply.Output, "AmountBelowMinimum"), "54.95") << text.substr(0, 60);
    Close(handle);
  }
}

TEST_F(Eligibility, ReplyThatDoesNotParseIsReportedAndNotCached) {
  SimulatorProcess sim({"--config", WriteTempFile("config.json", R"({"threshold":1,"issuingStartDate":"soon"})"),
                        "--record", RecordFile()});
  const int handle = Open(sim.Url());
  for (int round = 1; round <= 2; ++round) {
    const ExportReply reply = RunEligibility(handle, "US", "200");
    EXPECT_EQ(reply.Result, -1);
    EXPECT_EQ(reply.ErrorMessage, "DateTime Format invalid: [soon]");
    EXPECT_FALSE(fs::exists(CacheFile()));
    EXPECT_EQ(RecordedCount("GetStoreConfig"), static_cast<size_t>(round));  // asked again each time
  }
}

// The cache file is shared with other programs and builds of this user: one of today that does
// not parse is treated as absent (logged, fetched anew, replaced), never a failed day.
TEST_F(Eligibility, CachedFileThatDoesNotParseIsFetchedAnew) {
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig()), "--record", RecordFile()});
  fs::create_directories(TempDir() + "MLW-Vezovo");
  std::ofstream(CacheFile()) << R"({"issuingStartDate":"x"})" << "\r\n";
  const int handle = Open(sim.Url());
  const ExportReply reply = RunEligibility(handle, "US", "200");
  EXPECT_EQ(reply.Result, 0) << reply.ErrorMessage;
  EXPECT_EQ(Field(reply.Output, "ResponseStatus"), "True");
  EXPECT_EQ(RecordedCount("GetStoreConfig"), 1u);
  EXPECT_NE(ReadFile(CacheFile()).find("issuingEndDate"), std::string::npos);  // the service's, in its place
  EXPECT_TRUE(LogContains(Field(reply.Output, "LogFileName"), "DateTime Format invalid: [x]); fetched anew"));
  // The next operation uses the new file.
  ASSERT_EQ(RunEligibility(handle, "US", "200").Result, 0);
  EXPECT_EQ(RecordedCount("GetStoreConfig"), 1u);
}

TEST_F(Eligibility, CacheOfAnotherUserIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing the cache folder to another user needs root";
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig()), "--record", RecordFile()});
  const std::string folder = TempDir() + "MLW-Vezovo";
  fs::create_directories(folder);
  const std::string planted = R"({"threshold":1,"issuingStartDate":"2000-01-01T00:00:00","issuingEndDate":"2099-01-01T00:00:00",)"
                              R"("countries":[{"iso_alpha_code2":"US","eligible":true}]})" "\r\n";
  std::ofstream(CacheFile()) << planted;
  ASSERT_EQ(::chown(CacheFile().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);

  const int handle = Open(sim.Url(), "foreign");
  const ExportReply reply = RunEligibility(handle, "US", "100");
  EXPECT_EQ(reply.Result, 0);
  EXPECT_EQ(Field(reply.Output, "MinAmount"), "154.95");  // the service's threshold, not the planted one
  EXPECT_EQ(RecordedCount("GetStoreConfig"), 1u);
  EXPECT_EQ(ReadFile(CacheFile()), planted);  // not ours to replace
  EXPECT_TRUE(LogContains(Field(reply.Output, "LogFileName"), "belongs to another user; the cache is not used"));
}

TEST_F(Eligibility, VersionAnswers) {
  const ExportReply version = Library().Call("VERSION", "QVTF_VEZOVO_10");
  EXPECT_EQ(version.Output.rfind("Version 1.04 - ", 0), 0u) << version.Output;
}

}  // namespace
