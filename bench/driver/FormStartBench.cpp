// How soon the shopper sees the form: PRINT through the exports against the simulator, with the
// real shopper form helper (run under a display: xvfb-run -a). The simulator's own output is read
// as it comes and stamped with the steady clock, so the figures need nothing from the driver and
// measure any build of it alike (QV_FORM_BENCH_LIBRARY names another build's library; its helper
// is the one beside it):
//   reply_to_page_ms    the SetTaxFree reply written -> the page's first request back to the
//                       service (the shopper page, loaded and shown, submits itself at once)
//   request_to_page_ms  the SetTaxFree request received -> the same
// The service answers SetTaxFree after the benchmark's argument in milliseconds (0: at once;
// a real service takes a while to prepare the page). When the helper traces its steps
// (QV_SHOPPERFORM_TRACE, read back from the device log), also:
//   reply_to_window_ms  the reply written -> the helper's window mapped
//   reply_to_loaded_ms  the reply written -> the page's load finished
// Figures are medians over the iterations (ms).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/HostLibrary.h"

extern char** environ;

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

double NowMs() {
  return std::chrono::duration<double, std::milli>(SteadyClock::now().time_since_epoch()).count();
}

// The run's folder (temporary files, the configuration cache, the browser's data), removed at exit.
std::string TempRoot() {
  struct Root {
    std::string Path;
    Root() {
      std::string pattern = (fs::temp_directory_path() / "qv-formbench-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
      Path = pattern + "/";
    }
    ~Root() {
      std::error_code ignored;
      fs::remove_all(Path, ignored);
    }
  };
  static const Root root;
  return root.Path;
}

// tfsimulator with --verbose, its output lines stamped as they arrive. Every simulator of the
// run serves the first one's certificate: the library reads its trust once per process.
class StampedSimulator {
public:
  explicit StampedSimulator(int aSetTaxFreeDelayMs) {
    static std::string cert, key;
    std::vector<std::string> args{QV_TFSIMULATOR_PATH, "--stdin-stop", "--port", "0", "--verbose", "--autosubmit", "0"};
    if (cert.empty()) {
      args.insert(args.end(), {"--cert-dir", TempRoot() + "cert"});
      fs::create_directories(TempRoot() + "cert");
    } else {
      args.insert(args.end(), {"--cert", cert, "--key", key});
    }
    if (aSetTaxFreeDelayMs > 0) args.insert(args.end(), {"--scenario", "SetTaxFree=delay:" + std::to_string(aSetTaxFreeDelayMs)});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int rc = posix_spawn(&fPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start tfsimulator");
    fStdin = in[1];
    fOut = ::fdopen(out[0], "r");
    fReader = std::thread([this] { Read(); });
    std::unique_lock<std::mutex> lock(fLock);
    if (!fChanged.wait_for(lock, std::chrono::seconds(30), [&] { return !fUrl.empty() && !fCert.empty() && !fKey.empty(); }))
      throw std::runtime_error("tfsimulator did not start");
    if (cert.empty()) {
      cert = fCert;
      key = fKey;
    }
  }
  ~StampedSimulator() {
    ::close(fStdin);  // --stdin-stop: it ends by itself
    int status = 0;
    ::waitpid(fPid, &status, 0);
    fReader.join();
    std::fclose(fOut);
  }
  std::string Url() const { return fUrl; }
  std::string Cert() const { return fCert; }
  // The stamps so far: SetTaxFree received, its reply written, the shopper page submitted.
  void Stamps(std::vector<double>& aRequests, std::vector<double>& aReplies, std::vector<double>& aPages) {
    std::lock_guard<std::mutex> lock(fLock);
    aRequests = fRequests;
    aReplies = fReplies;
    aPages = fPages;
  }

private:
  void Read() {
    std::string line;
    char buffer[65536];
    while (std::fgets(buffer, sizeof buffer, fOut) != nullptr) {
      const double at = NowMs();
      line += buffer;
      if (line.empty() || line.back() != '\n') continue;  // a long line (a voucher) in pieces
      std::lock_guard<std::mutex> lock(fLock);
      auto value = [&](const char* aKey) { return line.substr(std::string(aKey).size(), line.size() - std::string(aKey).size() - 1); };
      if (line.rfind("URL ", 0) == 0) fUrl = value("URL ");
      if (line.rfind("CERT ", 0) == 0) fCert = value("CERT ");
      if (line.rfind("KEY ", 0) == 0) fKey = value("KEY ");
      if (line.rfind("RECV ", 0) == 0 && line.find("{\"Type\":\"SetTaxFree\"") != std::string::npos) fRequests.push_back(at);
      if (line.rfind("SEND ", 0) == 0 && line.find("{\"Type\":\"SetTaxFree\"") != std::string::npos) fReplies.push_back(at);
      if (line.rfind("NOTE ", 0) == 0 && line.find(" shopper form submitted") != std::string::npos) fPages.push_back(at);
      fChanged.notify_all();
      line.clear();
    }
  }

  pid_t fPid = -1;
  int fStdin = -1;
  FILE* fOut = nullptr;
  std::thread fReader;
  std::mutex fLock;
  std::condition_variable fChanged;
  std::string fUrl, fCert, fKey;
  std::vector<double> fRequests, fReplies, fPages;
};

std::string Library() {
  const char* other = std::getenv("QV_FORM_BENCH_LIBRARY");
  return other != nullptr && *other != '\0' ? other : QVTF_VEZOVO_10_PATH;
}

std::string Tag(const std::string& aText, const std::string& aTag) {
  const size_t start = aText.find("<" + aTag + ">");
  if (start == std::string::npos) return {};
  const size_t from = start + aTag.size() + 2;
  return aText.substr(from, aText.find("</" + aTag + ">", from) - from);
}

// The stamp of the helper's traced step in the last PRINT's part of the log, or -1.
double TracedStep(const std::string& aLogFile, const std::string& aStep) {
  std::ifstream in(aLogFile);
  std::stringstream all;
  all << in.rdbuf();
  const std::string log = all.str();
  const size_t banner = log.rfind("------------------------------------------------------------ Print");
  std::istringstream lines(banner == std::string::npos ? log : log.substr(banner));
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("trace ");
    if (at == std::string::npos) continue;
    char* end = nullptr;
    const double ms = std::strtod(line.c_str() + at + 6, &end);
    if (end != nullptr && *end == ' ' && std::string(end + 1).rfind(aStep, 0) == 0) return ms;
  }
  return -1;
}

double Median(std::vector<double> aValues) {
  if (aValues.empty()) return 0;
  std::sort(aValues.begin(), aValues.end());
  return aValues[aValues.size() / 2];
}

std::string PrintRequest(int aHandle) {
  char now[32];
  const std::time_t t = std::time(nullptr);
  std::strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%S", std::localtime(&t));
  const std::string key = std::string("<CustomAttributes><TXFStoreCode>S1</TXFStoreCode><TXFTillCode>2</TXFTillCode>"
                                      "<TXFReceiptNumber>45</TXFReceiptNumber><TXFReceiptDateTime>") +
                          now + "</TXFReceiptDateTime></CustomAttributes>";
  return "<R><Driver>QVTF_VEZOVO_10</Driver><Handle>" + std::to_string(aHandle) +
         "</Handle><Parameters/><Receipt><Type>Sale</Type><StoreCode>S1</StoreCode><TillCode>2</TillCode>"
         "<Number>45</Number><DateTime>" + now + "</DateTime><CustomerName>A</CustomerName>"
         "<CustomerCountry>CH</CustomerCountry><Lines><ProductSale><Code>B</Code><Description>Bag</Description>"
         "<Quantity>1</Quantity><TaxCode>A</TaxCode><Amount>200</Amount>" + key +
         "</ProductSale></Lines><Taxes><Tax><Type>VAT</Type><Code>A</Code><Rate>22</Rate></Tax></Taxes>"
         "<Payments><Payment><Type>Cash</Type><Amount>200</Amount>" + key + "</Payment></Payments></Receipt></R>";
}

void BM_ReplyToPageShown(benchmark::State& aState) {
  ::setenv("TMPDIR", TempRoot().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (TempRoot() + "data").c_str(), 1);
  ::setenv("QV_OPEN_COMMAND", "/bin/true", 1);  // no viewer: the hand-over is still made
  ::setenv("QV_SHOPPERFORM_TRACE", "1", 1);
  StampedSimulator sim(static_cast<int>(aState.range(0)));
  ::setenv("SSL_CERT_FILE", sim.Cert().c_str(), 1);  // the same certificate for every simulator
  static HostLibrary library(Library());
  const std::string logId = "formbench" + std::to_string(aState.range(0));
  const ExportReply open =
      library.Call("OPEN", "<R><Driver>QVTF_VEZOVO_10</Driver><LogId>" + logId + "</LogId><Connection><Type>HTTP</Type>"
                           "<URL>" + sim.Url() + "</URL></Connection><Parameters><MerchantId>M</MerchantId>"
                           "<CountryCode>IT</CountryCode><ActivationCode>a</ActivationCode></Parameters></R>");
  const int handle = std::atoi(Tag(open.Output, "Handle").c_str());
  library.Call("PRINT", PrintRequest(handle));  // the day's configuration is fetched outside the figures
  std::map<std::string, std::vector<double>> figures;
  for (auto _ : aState) {
    std::vector<double> requests, replies, pages;
    sim.Stamps(requests, replies, pages);
    const size_t n = replies.size();
    const ExportReply reply = library.Call("PRINT", PrintRequest(handle));
    if (reply.Result != 0) {
      aState.SkipWithError(("PRINT failed: " + reply.ErrorMessage).c_str());
      break;
    }
    sim.Stamps(requests, replies, pages);
    if (requests.size() <= n || replies.size() <= n || pages.size() <= n) {
      aState.SkipWithError("the simulator's output lacks a step");
      break;
    }
    figures["reply_to_page_ms"].push_back(pages[n] - replies[n]);
    figures["request_to_page_ms"].push_back(pages[n] - requests[n]);
    const std::string log = Tag(reply.Output, "LogFileName");
    const double window = TracedStep(log, "window shown");
    const double loaded = TracedStep(log, "page loaded");
    if (window > 0) figures["reply_to_window_ms"].push_back(window - replies[n]);
    if (loaded > 0) figures["reply_to_loaded_ms"].push_back(loaded - replies[n]);
  }
  library.Call("CLOSE", "<R><Driver>QVTF_VEZOVO_10</Driver><Handle>" + std::to_string(handle) + "</Handle></R>");
  for (auto& [name, values] : figures) aState.counters[name] = Median(values);
}
BENCHMARK(BM_ReplyToPageShown)->Arg(0)->Arg(1000)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
