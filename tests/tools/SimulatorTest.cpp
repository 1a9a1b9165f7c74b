// tfsimulator: its answers and scenarios, seen through a real client.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/tools/SimulatorProcess.h"
#include "tests/tools/WscRecorder.h"

using namespace std::chrono_literals;

namespace {

// Sets SSL_CERT_FILE for the whole process, replacing any value already there, so TLS clients
// created afterwards accept the simulator's certificate.
void Trust(const SimulatorProcess& aSim) { ::setenv("SSL_CERT_FILE", aSim.CertFile().c_str(), 1); }

// The request every test sends to get a configuration reply from the simulator.
const std::string kGetStoreConfig = R"({"Type":"GetStoreConfig","Datas":{"store":{}},"VezovoSocketID":""})";

// A connected client with its recorder; the recorder outlives the client.
struct Connection {
  // The comma expression runs Trust before fRec and fClient are built, because members initialise
  // in declaration order and fTrusted comes first. The constructor waits up to the recorder's
  // default 10 s for one connect event and stores the result instead of asserting, so each test
  // can assert with the recorder's description.
  explicit Connection(const SimulatorProcess& aSim) : fTrusted((Trust(aSim), true)) {
    WscPrepare(fClient, fRec, aSim.Url());
    fClient.SetActive(true);
    fConnected = fRec.WaitForCount("connect", 1);
  }
  // at() throws std::out_of_range when fewer than aIndex + 1 messages arrived, and parse throws on
  // a text that is not JSON.
  nlohmann::json Reply(std::size_t aIndex) const { return nlohmann::json::parse(fRec.Texts("message").at(aIndex)); }

  // Set before the client exists: a new client loads the trusted certificates on its own thread.
  bool fTrusted;
  // Declared before fClient so it is destroyed after it, keeping valid the `this` captured by the
  // client's callbacks.
  WscRecorder fRec;
  QvWebSocketClient fClient;
  bool fConnected = false;
};

// Each case starts its own simulator with one scenario, sends two identical requests and checks
// the count and Type of every reply. For example, "nonjson/1" must yield three messages: one text
// that is not JSON, then the two normal replies.
TEST(Simulator, MessageScenarios) {
  struct Case {
    const char* fScenario;
    std::vector<std::string> fExpectedTypes;  // replies to two GetStoreConfig requests, in order
  };
  const Case cases[] = {
      {"error:E04:Store not enabled", {"Error", "Error"}},
      {"GetStoreConfig=error/1:E04:Store not enabled", {"Error", "GetStoreConfig"}},
      {"close/1", {"Close", "GetStoreConfig"}},
      {"nonjson/1", {"", "GetStoreConfig", "GetStoreConfig"}},  // "" marks the text that is not JSON
      {"GetStoreConfig=noreply/1", {"GetStoreConfig"}},
      {"Other=error:E01:not this one", {"GetStoreConfig", "GetStoreConfig"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fScenario);
    SimulatorProcess sim({"--scenario", c.fScenario});
    Connection conn(sim);
    ASSERT_TRUE(conn.fConnected) << conn.fRec.Describe();
    conn.fClient.WriteText(kGetStoreConfig);
    conn.fClient.WriteText(kGetStoreConfig);
    // Waits only until at least the expected number of messages is there; any surplus is caught
    // below.
    ASSERT_TRUE(conn.fRec.WaitForCount("message", c.fExpectedTypes.size())) << conn.fRec.Describe();
    // A reply arriving later than 200 ms after the expected ones would go unnoticed by the size
    // check.
    std::this_thread::sleep_for(200ms);  // nothing beyond the expected replies
    std::vector<std::string> texts = conn.fRec.Texts("message");
    ASSERT_EQ(texts.size(), c.fExpectedTypes.size()) << conn.fRec.Describe();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // With exceptions off, a text that is not JSON parses to a discarded value instead of
      // throwing, which is what the "" entries check.
      nlohmann::json m = nlohmann::json::parse(texts[i], nullptr, false);
      if (c.fExpectedTypes[i].empty()) {
        EXPECT_TRUE(m.is_discarded()) << texts[i];
        continue;
      }
      ASSERT_TRUE(m.is_object()) << texts[i];
      EXPECT_EQ(m["Type"], c.fExpectedTypes[i]);
      EXPECT_TRUE(m["VezovoSocketID"].is_string());
      // Every case that expects an Error uses the same code and description, so one check fits
      // all. The "Other=" case shows that a rule aimed at another Type leaves GetStoreConfig
      // replies alone.
      if (c.fExpectedTypes[i] == "Error") {
        EXPECT_EQ(m["Datas"]["code"], "E04");
        EXPECT_EQ(m["Datas"]["description"], "Store not enabled");
      }
    }
  }
}

// The unknown Type is answered at once with an Error, so it arrives first, and the delayed
// GetStoreConfig reply second. The time bound is looser than the configured 1200 ms.
TEST(Simulator, DelayedReplyComesLater) {
  SimulatorProcess sim({"--scenario", "GetStoreConfig=delay:1200"});
  Connection conn(sim);
  ASSERT_TRUE(conn.fConnected) << conn.fRec.Describe();
  auto start = std::chrono::steady_clock::now();
  conn.fClient.WriteText(kGetStoreConfig);
  conn.fClient.WriteText(R"({"Type":"Unknown"})");  // not delayed: overtakes the delayed reply
  ASSERT_TRUE(conn.fRec.WaitForCount("message", 2)) << conn.fRec.Describe();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
  EXPECT_EQ(conn.Reply(0)["Type"], "Error");
  EXPECT_EQ(conn.Reply(1)["Type"], "GetStoreConfig");
}

// After a drop, the client must report exactly one error whose text contains "lost", and a
// disconnect, with no message at all.
TEST(Simulator, DropClosesTheConnectionWithoutAnswer) {
  SimulatorProcess sim({"--scenario", "drop"});
  Connection conn(sim);
  ASSERT_TRUE(conn.fConnected) << conn.fRec.Describe();
  conn.fClient.WriteText(kGetStoreConfig);
  ASSERT_TRUE(conn.fRec.WaitForCount("disconnect", 1)) << conn.fRec.Describe();
  EXPECT_EQ(conn.fRec.Count("message"), 0u);
  ASSERT_EQ(conn.fRec.Count("error"), 1u) << conn.fRec.Describe();
  EXPECT_NE(conn.fRec.Texts("error")[0].find("lost"), std::string::npos);
}

// Replies come in sending order: an unknown Type string and a Type that is not a string both get
// E90, and the text that is not JSON gets E98.
TEST(Simulator, UnknownTypesAndTextsThatAreNotJsonGetAnError) {
  SimulatorProcess sim;
  Connection conn(sim);
  ASSERT_TRUE(conn.fConnected) << conn.fRec.Describe();
  conn.fClient.WriteText(R"({"Type":"SetTaxFreeX","Datas":{}})");
  conn.fClient.WriteText("not json");
  conn.fClient.WriteText(R"({"Type":7})");
  ASSERT_TRUE(conn.fRec.WaitForCount("message", 3)) << conn.fRec.Describe();
  EXPECT_EQ(conn.Reply(0)["Type"], "Error");
  EXPECT_EQ(conn.Reply(0)["Datas"]["code"], "E90");
  EXPECT_EQ(conn.Reply(1)["Datas"]["code"], "E98");
  EXPECT_EQ(conn.Reply(2)["Datas"]["code"], "E90");
}

TEST(Simulator, AnswersTheConfigurationFileAndServesSeveralDevicesAtOnce) {
  // The process id in the name keeps concurrent test runs from sharing one file.
  std::string file = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/sim-config-" +
                     std::to_string(::getpid()) + ".json";
  // The string threshold and the "extra" object must come back unchanged, because the reply's
  // Datas is compared for equality with the whole file.
  const std::string config =
      R"({"threshold":"1,000.50","issuingStartDate":"2024-01-01T00:00:00","issuingEndDate":"2024-12-31T23:59:59",)"
      R"("countries":[{"name":"Norway","iso_country_code":578,"iso_alpha_code2":"NO","iso_currency_code":578,)"
      R"("currency_code":"NOK","eligible":true}],"extra":{"kept":1}})";
  // The temporary stream is flushed and closed at the end of this statement, before the simulator
  // starts and reads the file.
  std::ofstream(file) << config;
  SimulatorProcess sim({"--config", file});
  Connection a(sim);
  Connection b(sim);
  ASSERT_TRUE(a.fConnected && b.fConnected);
  a.fClient.WriteText(kGetStoreConfig);
  b.fClient.WriteText(kGetStoreConfig);
  ASSERT_TRUE(a.fRec.WaitForCount("message", 1) && b.fRec.WaitForCount("message", 1));
  EXPECT_EQ(a.Reply(0)["Datas"], nlohmann::json::parse(config));
  // Two connections to one simulator must get different socket IDs.
  EXPECT_NE(a.Reply(0)["VezovoSocketID"], b.Reply(0)["VezovoSocketID"]);
  std::remove(file.c_str());
}

// Only the shape of the default configuration is checked. The start date must be the first instant
// of the current local year, only the year of the end date is checked, and at least one country
// must be eligible and one not.
TEST(Simulator, DefaultConfigurationIsPlausible) {
  SimulatorProcess sim;
  Connection conn(sim);
  ASSERT_TRUE(conn.fConnected) << conn.fRec.Describe();
  conn.fClient.WriteText(kGetStoreConfig);
  ASSERT_TRUE(conn.fRec.WaitForCount("message", 1));
  nlohmann::json d = conn.Reply(0)["Datas"];
  EXPECT_EQ(d["threshold"], 154.95);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::string year = std::to_string(local.tm_year + 1900);
  EXPECT_EQ(d["issuingStartDate"], year + "-01-01T00:00:00");
  // tm_year counts from 1900, so adding 1901 gives the next year.
  EXPECT_EQ(d["issuingEndDate"].get<std::string>().substr(0, 4), std::to_string(local.tm_year + 1901));
  int eligible = 0, notEligible = 0;
  for (const auto& c : d["countries"]) {
    for (const char* key : {"name", "iso_country_code", "iso_alpha_code2", "iso_currency_code", "currency_code"}) {
      EXPECT_TRUE(c.contains(key)) << key;
    }
    (c["eligible"].get<bool>() ? eligible : notEligible)++;
  }
  EXPECT_GT(eligible, 0);
  EXPECT_GT(notEligible, 0);
}

TEST(Simulator, StopsOnSignalOrStdinEndAndRejectsBadCommandLines) {
  {
    SimulatorProcess sim;
    // Both ways of stopping must end in a normal exit with status 0.
    int status = sim.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  {
    SimulatorProcess sim;
    int status = sim.CloseStdinAndWait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // Each of these scenario strings must make the simulator refuse to start. The constructor then
  // throws, and its message must contain "(exited".
  for (const char* bad : {"bogus", "delay:x", "Type=refuse", "drop:1", "error/0:E1:x", "voucher:doc", "voucher",
                          "autosubmit:x", "nodob:1", "nourl:x"}) {
    SCOPED_TRACE(bad);
    try {
      SimulatorProcess sim({"--scenario", bad});
      ADD_FAILURE() << "started with a bad scenario";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("(exited"), std::string::npos) << e.what();
    }
  }
  // A missing configuration file and bad values for other options must also make construction
  // throw.
  EXPECT_THROW(SimulatorProcess({"--config", "/nonexistent.json"}), std::runtime_error);
  EXPECT_THROW(SimulatorProcess({"--voucher", "doc"}), std::runtime_error);
  EXPECT_THROW(SimulatorProcess({"--autosubmit", "-1"}), std::runtime_error);
}

}  // namespace

namespace {

// --help names every option its README's option table lists, and every option it names is there.
TEST(Simulator, HelpAndReadmeDescribeTheSameOptions) {
  std::string help;
  {
    FILE* p = ::popen((SimulatorProcess::Executable() + " --help").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    // Reads the help text in 4096-byte chunks until EOF. The pclose check then needs an exit
    // status of 0.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) help.append(buf, n);
    ASSERT_EQ(::pclose(p), 0);
  }
  std::ifstream readme(QV_SIMULATOR_README);
  ASSERT_TRUE(readme.good());
  std::set<std::string> documented;
  for (std::string line; std::getline(readme, line);) {
    // Only table rows whose first cell begins with a backticked "--" option are read.
    if (line.rfind("| `--", 0) != 0) continue;
    // The cell runs from index 2 up to the first " | ". Each "--" in it yields a name that ends at
    // a space, backtick or comma. For example, "| `--config FILE` | ..." gives "--config".
    const std::string cell = line.substr(2, line.find(" | ", 2) - 2);
    for (std::size_t at = cell.find("--"); at != std::string::npos; at = cell.find("--", at + 2)) {
      documented.insert(cell.substr(at, cell.find_first_of(" `,", at) - at));
    }
  }
  std::set<std::string> helped;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  --", 0) == 0) {
      // Options are taken only where they start before column 24, so a "--" inside the description
      // further right is ignored. A later option on the same line is found through " --", and the
      // leading space is skipped.
      for (std::size_t at = line.find("--"); at != std::string::npos && at < 24; at = line.find(" --", at + 1)) {
        if (line[at] == ' ') ++at;
        helped.insert(line.substr(at, line.find_first_of(" ,", at) - at));
      }
    }
  }
  EXPECT_EQ(helped, documented);
  // Without this lower bound, two parsers that both found nothing would pass the equality above.
  EXPECT_GE(documented.size(), 13u);
}

}  // namespace
