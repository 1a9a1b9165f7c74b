// PRINT end to end through the exports against the simulator, the shopper page submitting itself
// at once, with the real shopper form helper (run under a display: xvfb-run -a). Each PRINT is
// split by the device log's millisecond time stamps:
//   sent_ms      PRINT banner -> SetTaxFree sent (connect, cached configuration, request built)
//   reply_ms     SetTaxFree sent -> the form starts (the reply with the page address)
//   form_ms      the form starts -> it reports the redirect (helper and browser start, page load,
//                submission, redirect)
//   commit_ms    CommitTaxFree sent -> its reply received (the round trip)
//   output_ms    reply received -> PRINT returned (voucher written and handed over, disconnect)
// Beside it the helper alone on a local page that goes to the redirect address as it loads:
//   first_nav_ms helper started -> its first navigation (the browser is up and asks for the page)
//   exit_ms      helper started -> it has ended with OK
// Figures are medians over the iterations (ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/HostLibrary.h"
#include "tests/tools/SimulatorProcess.h"

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

const char* const kRedirect = "https://www.vezovo.com/taxfree/done/";

struct Fixture {
  std::string Root;
  std::unique_ptr<SimulatorProcess> Sim;
  std::unique_ptr<HostLibrary> Lib;
  int Handle = 0;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "qv-printbench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    Root = pattern + "/";
    ::setenv("TMPDIR", Root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (Root + "data").c_str(), 1);
    ::setenv("QV_OPEN_COMMAND", "/bin/true", 1);  // no viewer: the hand-over is still made
    Sim = std::make_unique<SimulatorProcess>(std::vector<std::string>{"--autosubmit", "0"});
    ::setenv("SSL_CERT_FILE", Sim->CertFile().c_str(), 1);
    Lib = std::make_unique<HostLibrary>(QVTF_VEZOVO_10_PATH);
    const ExportReply open =
        Lib->Call("OPEN", "<R><Driver>QVTF_VEZOVO_10</Driver><LogId>printbench</LogId><Connection><Type>HTTP</Type>"
                          "<URL>" + Sim->Url() + "</URL></Connection><Parameters><MerchantId>M</MerchantId>"
                          "<CountryCode>IT</CountryCode><ActivationCode>a</ActivationCode></Parameters></R>");
    Handle = std::atoi(open.Output.substr(open.Output.find("<Handle>") + 8).c_str());
  }
  ~Fixture() {
    Lib.reset();
    Sim.reset();
    std::error_code ignored;
    fs::remove_all(Root, ignored);
  }
  ExportReply Print() const {
    char now[32];
    const std::time_t t = std::time(nullptr);
    std::strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%S", std::localtime(&t));
    const std::string key = std::string("<CustomAttributes><TXFStoreCode>S1</TXFStoreCode><TXFTillCode>2</TXFTillCode>"
                                        "<TXFReceiptNumber>45</TXFReceiptNumber><TXFReceiptDateTime>") +
                            now + "</TXFReceiptDateTime></CustomAttributes>";
    return Lib->Call("PRINT", "<R><Driver>QVTF_VEZOVO_10</Driver><Handle>" + std::to_string(Handle) +
                                  "</Handle><Parameters/><Receipt><Type>Sale</Type><StoreCode>S1</StoreCode><TillCode>2</TillCode>"
                                  "<Number>45</Number><DateTime>" + now + "</DateTime><CustomerName>A</CustomerName>"
                                  "<CustomerCountry>CH</CustomerCountry><Lines><ProductSale><Code>B</Code>"
                                  "<Description>Bag</Description><Quantity>1</Quantity><TaxCode>A</TaxCode>"
                                  "<Amount>200</Amount>" + key + "</ProductSale></Lines><Taxes><Tax><Type>VAT</Type><Code>A</Code>"
                                  "<Rate>22</Rate></Tax></Taxes><Payments><Payment><Type>Cash</Type><Amount>200</Amount>" +
                                  key + "</Payment></Payments></Receipt></R>");
  }
};

// Milliseconds of the day of a log line's time stamp ("yyyy-mm-dd hh:nn:ss:zzz - ..."), or -1.
double StampMs(const std::string& aLine) {
  int h = 0, m = 0, s = 0, ms = 0;
  if (aLine.size() < 23 || std::sscanf(aLine.c_str() + 11, "%d:%d:%d:%d", &h, &m, &s, &ms) != 4) return -1;
  return ((h * 60.0 + m) * 60.0 + s) * 1000.0 + ms;
}

double NowOfDayMs() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return ((local.tm_hour * 60.0 + local.tm_min) * 60.0 + local.tm_sec) * 1000.0 + static_cast<double>(ms);
}

std::vector<std::string> ReadLines(const std::string& aPath) {
  std::vector<std::string> lines;
  std::ifstream in(aPath);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Tag(const std::string& aText, const std::string& aTag) {
  const size_t start = aText.find("<" + aTag + ">");
  if (start == std::string::npos) return {};
  const size_t from = start + aTag.size() + 2;
  return aText.substr(from, aText.find("</" + aTag + ">", from) - from);
}

double Median(std::vector<double> aValues) {
  if (aValues.empty()) return 0;
  std::sort(aValues.begin(), aValues.end());
  return aValues[aValues.size() / 2];
}

void BM_PrintEndToEnd(benchmark::State& aState) {
  static Fixture fixture;
  fixture.Print();  // the day's configuration is fetched and cached outside the figures
  std::map<std::string, std::vector<double>> phases;
  for (auto _ : aState) {
    const ExportReply reply = fixture.Print();
    const double returned = NowOfDayMs();
    if (reply.Result != 0) {
      aState.SkipWithError(("PRINT failed: " + reply.ErrorMessage).c_str());
      break;
    }
    // This PRINT's part of the log: from its banner on.
    const std::vector<std::string> lines = ReadLines(Tag(reply.Output, "LogFileName"));
    size_t from = 0;
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find("- ------------------------------------------------------------ Print") != std::string::npos)
        from = i;
    std::map<std::string, double> at;
    auto mark = [&](const std::string& aName, const std::string& aNeedle) {
      for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].find(aNeedle) != std::string::npos && at.count(aName) == 0) at[aName] = StampMs(lines[i]);
    };
    mark("banner", "------------------------------------------------------------ Print");
    mark("sent", "- SetTaxFree Sending:");
    mark("form", "- Shopper Form:https");
    mark("formdone", "- Shopper Form:completed");
    mark("commit", "- CommitTaxFree Sending:");
    mark("voucher", "- WSC Message Received:{\"Type\":\"CommitTaxFree\"");
    if (at.size() != 6) {
      aState.SkipWithError("the log lacks a step of the exchange");
      break;
    }
    phases["sent_ms"].push_back(at["sent"] - at["banner"]);
    phases["reply_ms"].push_back(at["form"] - at["sent"]);
    phases["form_ms"].push_back(at["formdone"] - at["form"]);
    phases["commit_ms"].push_back(at["voucher"] - at["commit"]);
    phases["output_ms"].push_back(returned - at["voucher"]);
    phases["total_ms"].push_back(returned - at["banner"]);
  }
  for (auto& [name, values] : phases) aState.counters[name] = Median(values);
}
BENCHMARK(BM_PrintEndToEnd)->Iterations(8)->Unit(benchmark::kMillisecond);

void BM_HelperAlone(benchmark::State& aState) {
  const std::string helper = fs::path(QVTF_VEZOVO_10_PATH).parent_path().string() + "/qvshopperform";
  const std::string dir = (fs::temp_directory_path() / "qv-helperbench").string();
  fs::create_directories(dir);
  const std::string page = dir + "/page.html";
  std::ofstream(page) << "<html><body><script>location.href='" << kRedirect << "';</script></body></html>";
  const std::string command = "QV_SHOPPERFORM_TRACE=1 XDG_DATA_HOME='" + dir + "/data' '" + helper + "' 'file://" +
                              page + "' '" + kRedirect + "' 2>&1";
  std::vector<double> firstNav, exit;
  for (auto _ : aState) {
    const auto start = SteadyClock::now();
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) {
      aState.SkipWithError("cannot start the helper");
      break;
    }
    char line[4096];
    bool seen = false;
    while (std::fgets(line, sizeof line, out) != nullptr) {
      if (!seen && std::string(line).rfind("navigation: ", 0) == 0) {
        seen = true;
        firstNav.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
      }
    }
    const int status = ::pclose(out);
    exit.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
    if (status != 0) {
      aState.SkipWithError("the helper did not end with OK (is there a display?)");
      break;
    }
  }
  aState.counters["first_nav_ms"] = Median(firstNav);
  aState.counters["exit_ms"] = Median(exit);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}
BENCHMARK(BM_HelperAlone)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
