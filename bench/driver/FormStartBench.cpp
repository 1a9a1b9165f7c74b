// How soon the shopper sees the form: PRINT through the exports against the simulator, with the
// real shopper form helper (run under a display: xvfb-run -a). The simulator's own output is read
// as it comes and stamped with the steady clock, so the figures need nothing from the driver and
// measure any build of it alike (QV_FORM_BENCH_LIBRARY names another build's library; its helper
// is the one beside it):
//   reply_to_page_ms    the SetTaxFree reply written -> the page's first request back to the
//                       service (the shopper page, loaded and shown, submits itself at once)
//   request_to_page_ms  the SetTaxFree request received -> the same
// The service answers SetTaxFree after the benchmark's first argument in milliseconds (0: at once;
// a real service takes a while to prepare the page). The second says which helper shows the form:
//   warm (1)     the process's warm helper, started after the previous PRINT and given time to
//                start up, as when the next shopper comes (the device stays open)
//   cold (0)     a helper started with SetTaxFree: every PRINT is its device's first (OPEN, PRINT,
//                CLOSE), so no warm helper is there, as before the pool
//   nowarmup (2) warm, but the helper skips its engine warm-up (QV_SHOPPERFORM_NO_WARMUP=1)
// When the helper traces its steps (QV_SHOPPERFORM_TRACE, read back from the device log), also:
//   reply_to_window_ms  the reply written -> the helper's window mapped
//   reply_to_loaded_ms  the reply written -> the page's load finished
// Figures are medians over the iterations (ms), reply_to_page_p90_ms the 90th percentile. The warm
// runs also give the memory the waiting helper holds, its whole process group (the helper and the
// browser's web and network processes) summed, just before the PRINT takes it:
//   helper_rss_mib  resident set          helper_pss_mib  proportional set (shared pages split)
#include <benchmark/benchmark.h>

#include <fcntl.h>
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
#include "tests/tools/ProcessTable.h"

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
    // Not inherited by anything else we start (the library's helpers): the simulator's input
    // must reach end of file when we close it.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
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

double P90(std::vector<double> aValues) {
  if (aValues.empty()) return 0;
  std::sort(aValues.begin(), aValues.end());
  return aValues[std::min(aValues.size() - 1, (aValues.size() * 9 + 9) / 10 - 1)];
}

// The helpers this process has started (the library's, as children of ours), not reaped.
std::vector<pid_t> ChildHelpers() { return QvChildHelpers(false); }

// The memory of a helper's process group, in MiB: resident set and proportional set summed.
std::pair<double, double> GroupMemory(pid_t aGroup) {
  double rssKiB = 0, pssKiB = 0;
  for (const QvProcessEntry& p : QvProcessTable()) {
    if (p.Group != aGroup) continue;
    std::ifstream rollup("/proc/" + std::to_string(p.Pid) + "/smaps_rollup");
    for (std::string row; std::getline(rollup, row);) {
      if (row.rfind("Rss:", 0) == 0) rssKiB += std::atof(row.c_str() + 4);
      if (row.rfind("Pss:", 0) == 0) pssKiB += std::atof(row.c_str() + 4);
    }
  }
  return {rssKiB / 1024, pssKiB / 1024};
}

// The helpers' traced steps so far (QV_SHOPPERFORM_TRACE names this file).
std::string TraceFile() { return TempRoot() + "helper-trace.txt"; }
size_t TracedCount(const std::string& aStep) {
  std::ifstream in(TraceFile());
  size_t n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(" " + aStep) != std::string::npos) ++n;
  return n;
}

// Until aHelpers helpers have come as far as waiting with their engine up (the warm-up over, or
// skipped), for at most 60 s: a shopper comes later than that.
bool WaitUntilWarm(size_t aHelpers, bool aWarmUp) {
  const auto deadline = SteadyClock::now() + std::chrono::seconds(60);
  auto count = [&] { return aWarmUp ? TracedCount("warm-up ") : TracedCount("waiting for the page address"); };
  while (count() < aHelpers && SteadyClock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The web process's own start after the signal, as a shopper who comes a second later sees it.
  std::this_thread::sleep_for(std::chrono::milliseconds(aWarmUp ? 200 : 1000));
  return count() >= aHelpers;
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

enum FormStart { kCold = 0, kWarm = 1, kWarmNoWarmUp = 2 };

void BM_ReplyToPageShown(benchmark::State& aState) {
  const auto start = static_cast<FormStart>(aState.range(1));
  ::setenv("TMPDIR", TempRoot().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (TempRoot() + "data").c_str(), 1);
  ::setenv("QV_OPEN_COMMAND", "/bin/true", 1);  // no viewer: the hand-over is still made
  ::setenv("QV_SHOPPERFORM_TRACE", TraceFile().c_str(), 1);
  if (start == kWarmNoWarmUp)
    ::setenv("QV_SHOPPERFORM_NO_WARMUP", "1", 1);
  else
    ::unsetenv("QV_SHOPPERFORM_NO_WARMUP");
  StampedSimulator sim(static_cast<int>(aState.range(0)));
  ::setenv("SSL_CERT_FILE", sim.Cert().c_str(), 1);  // the same certificate for every simulator
  static HostLibrary library(Library());
  const std::string logId = "formbench" + std::to_string(aState.range(0)) + "-" + std::to_string(aState.range(1));
  auto open = [&] {
    const ExportReply reply =
        library.Call("OPEN", "<R><Driver>QVTF_VEZOVO_10</Driver><LogId>" + logId + "</LogId><Connection><Type>HTTP</Type>"
                             "<URL>" + sim.Url() + "</URL></Connection><Parameters><MerchantId>M</MerchantId>"
                             "<CountryCode>IT</CountryCode><ActivationCode>a</ActivationCode></Parameters></R>");
    return std::atoi(Tag(reply.Output, "Handle").c_str());
  };
  auto close = [&](int aHandle) {
    const ExportReply reply = library.Call(
        "CLOSE", "<R><Driver>QVTF_VEZOVO_10</Driver><Handle>" + std::to_string(aHandle) + "</Handle><Parameters/></R>");
    if (reply.Result != 0) std::fprintf(stderr, "CLOSE failed: %s\n", reply.ErrorMessage.c_str());
  };
  std::fstream(TraceFile(), std::ios::out | std::ios::trunc);
  int handle = open();
  library.Call("PRINT", PrintRequest(handle));  // the day's configuration is fetched outside the figures
  std::map<std::string, std::vector<double>> figures;
  // Helpers started since the trace file was emptied: each traces its waiting, and its warm-up's
  // end (done, or ended by the address), once.
  size_t helpers = 0;
  if (start != kCold) {
    helpers = 2;  // the first PRINT's own, and the one it left waiting
  } else {
    close(handle);  // no device open: no warm helper
  }
  for (auto _ : aState) {
    if (start == kCold) {
      handle = open();
    } else {
      if (!WaitUntilWarm(helpers, start == kWarm)) {
        aState.SkipWithError("the warm helper did not come up within 60 s");
        break;
      }
      const std::vector<pid_t> waiting = ChildHelpers();
      if (waiting.size() != 1) {
        aState.SkipWithError("not exactly one warm helper waits");
        break;
      }
      const auto [rss, pss] = GroupMemory(waiting[0]);
      figures["helper_rss_mib"].push_back(rss);
      figures["helper_pss_mib"].push_back(pss);
    }
    std::vector<double> requests, replies, pages;
    sim.Stamps(requests, replies, pages);
    const size_t n = replies.size();
    const ExportReply reply = library.Call("PRINT", PrintRequest(handle));
    ++helpers;  // the next warm one, started after the form
    if (start == kCold) close(handle);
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
  if (start != kCold) close(handle);
  for (auto& [name, values] : figures) aState.counters[name] = Median(values);
  if (figures.count("reply_to_page_ms") != 0) aState.counters["reply_to_page_p90_ms"] = P90(figures["reply_to_page_ms"]);
}
// Iterations: QV_FORM_BENCH_ITERATIONS, else 10 (enough for a p90 with one outlier).
int Iterations() {
  const char* n = std::getenv("QV_FORM_BENCH_ITERATIONS");
  return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 10;
}
BENCHMARK(BM_ReplyToPageShown)
    ->ArgNames({"answer_ms", "warm"})
    ->Args({0, kWarm})
    ->Args({1000, kWarm})
    ->Args({0, kCold})
    ->Args({1000, kCold})
    ->Args({0, kWarmNoWarmUp})
    ->Iterations(Iterations())
    ->Unit(benchmark::kMillisecond);

}  // namespace
