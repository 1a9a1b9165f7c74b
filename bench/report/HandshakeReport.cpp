// bench_handshakes: ELIGIBILITY through the exports (the day's configuration cached) measured
// interleaved with its floors against one simulator: a bare Beast client doing the same full cycle
// (TCP, full TLS handshake, WebSocket upgrade, one round trip, close) and the same cycle resuming
// the TLS session. Each round runs the three in a rotating order, so a busy machine weighs on all
// alike. Prints "ROW <name> <median ms> <p90 ms> <samples>" per operation.
//
// With --first-op: the first operation of a fresh process instead, OPEN then at once ELIGIBILITY
// timed alone, the client trusting the system's certificate folders plus the simulator's
// certificate as a real host would, after an earlier host process of the same day (a child: OPEN
// and one ELIGIBILITY against the same simulator, so the service is warm and the day's
// configuration cached); prints "ROW first_operation <ms> <ms> 1", loading the library and OPEN
// alone ("ROW first_load ...", "ROW first_open ..."), then in the same process a bare full cycle,
// a second ELIGIBILITY and a third half a second after it ("ROW then_bare_full_cycle ...", "ROW
// then_eligibility ...", "ROW then_eligibility_after_pause ...") and last the time of reading
// the system's whole certificate bundle alone ("ROW store_load ..."). With --first-op-later: the
// same, but ELIGIBILITY comes half a second after OPEN, as at a till that opens its device at
// start-up ("ROW first_operation_later ..."). --first-op-fetch and --first-op-fetch-later: the
// day's first process, which fetches the configuration ("ROW first_operation_fetch[_later]").
// With --after-idle: ELIGIBILITY on a device idle for 1.3 s before each call, past the time its
// connection's threads wait for more work ("ROW eligibility_after_idle ..."), interleaved with
// the bare resumed cycle after the same idle ("ROW bare_resumed_after_idle ...").
//
// With --split: where the bare resumed cycle's time goes, phase by phase (ROW split_connect,
// split_tls, split_upgrade, split_round_trip, split_close), beside ELIGIBILITY and the whole cycle
// in the same rounds. With --eligibility-only N: N ELIGIBILITY calls and nothing else, for a
// profiler or a system call trace to look at. QV_BENCH_DRIVER, when set, names the library to load
// instead of this build's (a copy of an earlier build, to compare the two side by side).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <thread>
#include <vector>

#include "tests/host/HostLibrary.h"
#include "tests/tools/SimulatorProcess.h"

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kConfigRequest =
    R"({"Type":"GetStoreConfig","Datas":{"store":{"merchantId":"M","vatNumber":"","country":"380",)"
    R"("posVersion":"1.04","terminal":"","operatorId":""}},"VezovoSocketID":""})";

double Ms(Clock::time_point aStart) { return std::chrono::duration<double, std::milli>(Clock::now() - aStart).count(); }

void Row(const std::string& aName, std::vector<double> aMs) {
  std::sort(aMs.begin(), aMs.end());
  const double median = aMs[aMs.size() / 2];
  const double p90 = aMs[std::min(aMs.size() - 1, aMs.size() * 9 / 10)];
  std::cout << "ROW " << aName << " " << median << " " << p90 << " " << aMs.size() << std::endl;
}

struct Bench {
  std::string fRoot;
  std::unique_ptr<SimulatorProcess> fSim;
  std::unique_ptr<HostLibrary> fLib;
  int fHandle = 0;

  explicit Bench(bool aSystemStore) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    fRoot = pattern + "/";
    ::setenv("TMPDIR", fRoot.c_str(), 1);
    fSim = std::make_unique<SimulatorProcess>();
    if (!aSystemStore) {
      ::setenv("SSL_CERT_FILE", fSim->CertFile().c_str(), 1);
      return;
    }
    // What a till trusts: the system's authorities, where the system keeps them (no SSL_CERT_FILE),
    // plus here the simulator's certificate in a hashed folder of its own beside the system's.
    const std::string folder = fRoot + "certs";
    std::filesystem::create_directory(folder);
    FILE* pem = std::fopen(fSim->CertFile().c_str(), "r");
    X509* cert = pem != nullptr ? PEM_read_X509(pem, nullptr, nullptr, nullptr) : nullptr;
    if (pem != nullptr) std::fclose(pem);
    if (cert == nullptr) throw std::runtime_error("cannot read " + fSim->CertFile());
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08lx.0", X509_subject_name_hash(cert));
    X509_free(cert);
    std::filesystem::copy_file(fSim->CertFile(), folder + "/" + hash);
    ::unsetenv("SSL_CERT_FILE");
    ::setenv("SSL_CERT_DIR", (folder + ":" + X509_get_default_cert_dir()).c_str(), 1);
  }
  ~Bench() {
    fLib.reset();
    fSim.reset();
    std::filesystem::remove_all(fRoot);
  }
  void Open() {
    Load();
    OpenLoaded();
  }
  void Load() { fLib = LoadDriver(); }
  void OpenLoaded() { fHandle = OpenDevice(*fLib, fSim->Url()); }
  void Eligibility() const { CheckEligibility(*fLib, fHandle); }

  // QV_BENCH_DRIVER names another build of the library, to compare two builds in one run.
  static std::unique_ptr<HostLibrary> LoadDriver() {
    const char* other = std::getenv("QV_BENCH_DRIVER");
    return std::make_unique<HostLibrary>(other != nullptr && *other != '\0' ? other : QVTF_VEZOVO_10_PATH);
  }
  static int OpenDevice(const HostLibrary& aLib, const std::string& aUrl) {
    const ExportReply open = aLib.Call("OPEN", "<R><Driver>QVTF_VEZOVO_10</Driver><LogId>bench</LogId><Connection><Type>HTTP</Type>"
                                               "<URL>" + aUrl + "</URL></Connection><Parameters><MerchantId>M</MerchantId>"
                                               "<CountryCode>IT</CountryCode></Parameters></R>");
    if (open.Result != 0) throw std::runtime_error("OPEN: " + open.ErrorMessage);
    return std::atoi(open.Output.substr(open.Output.find("<Handle>") + 8).c_str());
  }
  static void CheckEligibility(const HostLibrary& aLib, int aHandle) {
    const ExportReply r = aLib.Call("ELIGIBILITY", "<R><Driver>QVTF_VEZOVO_10</Driver><Handle>" + std::to_string(aHandle) +
                                                       "</Handle><Parameters/><Eligibility><CountryISOAlphaCode>US"
                                                       "</CountryISOAlphaCode><GrossAmount>200</GrossAmount></Eligibility></R>");
    if (r.Result != 0) throw std::runtime_error("ELIGIBILITY: " + r.ErrorMessage);
  }

  // An earlier host process against the same simulator: OPEN and one ELIGIBILITY, then it ends.
  // A real service has served many connections before a till's: its own first handshake (about a
  // millisecond of its processor time) is not the till's to pay. With aSameDay the process shares
  // this one's temporary folder, so the day's configuration is cached for the process measured
  // after it; otherwise it has a folder of its own and the measured process fetches it.
  void ServeEarlierProcess(bool aSameDay) const {
    const std::string folder = aSameDay ? fRoot : fRoot + "earlier/";
    std::filesystem::create_directories(folder);
    ::setenv("TMPDIR", folder.c_str(), 1);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string url = fSim->Url();
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--earlier-process"),
                    const_cast<char*>(url.c_str()), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ);
    ::setenv("TMPDIR", fRoot.c_str(), 1);
    int status = 0;
    if (spawned != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("the earlier host process failed");
  }
};

int EarlierProcess(const std::string& aUrl) {
  auto lib = Bench::LoadDriver();
  Bench::CheckEligibility(*lib, Bench::OpenDevice(*lib, aUrl));
  return 0;
}

// The floor: one bare Beast cycle; offers aSession when given, and keeps the one it is issued.
void BareCycle(net::io_context& aIo, ssl::context& aCtx, int aPort, SSL_SESSION** aSession) {
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(aIo, aCtx);
  ws.next_layer().set_verify_callback(ssl::host_name_verification("127.0.0.1"));
  if (aSession != nullptr && *aSession != nullptr) SSL_set_session(ws.next_layer().native_handle(), *aSession);
  beast::get_lowest_layer(ws).connect(
      net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(aPort)));
  ws.next_layer().handshake(ssl::stream_base::client);
  ws.handshake("127.0.0.1:" + std::to_string(aPort), "/");
  ws.text(true);
  ws.write(net::buffer(std::string(kConfigRequest)));
  beast::flat_buffer buffer;
  ws.read(buffer);  // the TLS 1.3 tickets have been read by now
  if (aSession != nullptr) {
    if (*aSession != nullptr) SSL_SESSION_free(*aSession);
    *aSession = SSL_get1_session(ws.next_layer().native_handle());
  }
  ws.close(websocket::close_code::normal);
}

// CPU time of this process (every thread of it) so far, in milliseconds.
double CpuMs() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The same cycle as BareCycle, resuming, with a time stamp after each phase.
struct Phases {
  std::vector<double> fConnect, fTls, fUpgrade, fRoundTrip, fClose, fWhole;
};
void SplitCycle(net::io_context& aIo, ssl::context& aCtx, int aPort, SSL_SESSION** aSession, Phases& aOut) {
  const auto t0 = Clock::now();
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(aIo, aCtx);
  ws.next_layer().set_verify_callback(ssl::host_name_verification("127.0.0.1"));
  if (*aSession != nullptr) SSL_set_session(ws.next_layer().native_handle(), *aSession);
  beast::get_lowest_layer(ws).connect(
      net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(aPort)));
  const auto t1 = Clock::now();
  ws.next_layer().handshake(ssl::stream_base::client);
  const auto t2 = Clock::now();
  ws.handshake("127.0.0.1:" + std::to_string(aPort), "/");
  const auto t3 = Clock::now();
  ws.text(true);
  ws.write(net::buffer(std::string(kConfigRequest)));
  beast::flat_buffer buffer;
  ws.read(buffer);
  const auto t4 = Clock::now();
  if (*aSession != nullptr) SSL_SESSION_free(*aSession);
  *aSession = SSL_get1_session(ws.next_layer().native_handle());
  ws.close(websocket::close_code::normal);
  const auto t5 = Clock::now();
  auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  aOut.fConnect.push_back(ms(t0, t1));
  aOut.fTls.push_back(ms(t1, t2));
  aOut.fUpgrade.push_back(ms(t2, t3));
  aOut.fRoundTrip.push_back(ms(t3, t4));
  aOut.fClose.push_back(ms(t4, t5));
  aOut.fWhole.push_back(ms(t0, t5));
}

// A client context of the bare cycles: trusts the simulator's certificate alone.
ssl::context TrustingSimulator(const Bench& aBench) {
  ssl::context ctx(ssl::context::tls_client);
  ctx.load_verify_file(aBench.fSim->CertFile());
  ctx.set_verify_mode(ssl::verify_peer);
  return ctx;
}

int Split(int aRounds) {
  Bench b(false);
  b.Open();
  b.Eligibility();
  net::io_context io;
  ssl::context ctx = TrustingSimulator(b);
  SSL_SESSION* session = nullptr;
  BareCycle(io, ctx, b.fSim->Port(), &session);
  Phases phases;
  std::vector<double> eligibility, eligibilityCpu, bareCpu;
  auto eligibilityStep = [&] {
    const double cpu = CpuMs();
    const auto t = Clock::now();
    b.Eligibility();
    eligibility.push_back(Ms(t));
    eligibilityCpu.push_back(CpuMs() - cpu);
  };
  auto bareStep = [&] {
    const double cpu = CpuMs();
    SplitCycle(io, ctx, b.fSim->Port(), &session, phases);
    bareCpu.push_back(CpuMs() - cpu);
  };
  for (int round = 0; round < aRounds; ++round) {
    // A pause between the two, so that what one leaves running (a log line) is not counted in the other.
    if (round % 2 == 0) {
      eligibilityStep();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      bareStep();
    } else {
      bareStep();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      eligibilityStep();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (session != nullptr) SSL_SESSION_free(session);
  Row("eligibility", eligibility);
  Row("split_whole", phases.fWhole);
  Row("split_connect", phases.fConnect);
  Row("split_tls", phases.fTls);
  Row("split_upgrade", phases.fUpgrade);
  Row("split_round_trip", phases.fRoundTrip);
  Row("split_close", phases.fClose);
  // The client's own processor time per call (all its threads), beside the bare cycle's.
  Row("cpu_eligibility", eligibilityCpu);
  Row("cpu_bare_resumed", bareCpu);
  return 0;
}

int EligibilityOnly(int aCalls) {
  Bench b(false);
  b.Open();
  b.Eligibility();
  std::vector<double> samples;
  for (int i = 0; i < aCalls; ++i) {
    const auto t = Clock::now();
    b.Eligibility();
    samples.push_back(Ms(t));
  }
  Row("eligibility_only", samples);
  return 0;
}

int Interleaved(int aRounds) {
  Bench b(false);
  b.Open();
  b.Eligibility();  // fetches and caches the day's configuration, and the first session
  net::io_context io;
  ssl::context ctx = TrustingSimulator(b);
  SSL_SESSION* session = nullptr;
  BareCycle(io, ctx, b.fSim->Port(), &session);
  std::vector<double> eligibility, full, resumed;
  const std::vector<std::function<void()>> steps = {
      [&] { auto t = Clock::now(); b.Eligibility(); eligibility.push_back(Ms(t)); },
      [&] { auto t = Clock::now(); BareCycle(io, ctx, b.fSim->Port(), nullptr); full.push_back(Ms(t)); },
      [&] { auto t = Clock::now(); BareCycle(io, ctx, b.fSim->Port(), &session); resumed.push_back(Ms(t)); },
  };
  for (int round = 0; round < aRounds; ++round) {
    for (std::size_t i = 0; i < steps.size(); ++i) steps[(round + i) % steps.size()]();
  }
  if (session != nullptr) SSL_SESSION_free(session);
  Row("eligibility", eligibility);
  Row("bare_full_cycle", full);
  Row("bare_resumed_cycle", resumed);
  return 0;
}

// ELIGIBILITY (the configuration cached) on a device that has been idle long enough for its
// connection's threads to have ended, so that each call starts them anew, as at a till.
// Beside it, the bare resumed cycle after the same idle time: what a machine that has been idle
// costs any client (caches, a processor woken from sleep), which is not the driver's to remove.
int AfterIdle() {
  Bench b(false);
  b.Open();
  b.Eligibility();
  net::io_context io;
  ssl::context ctx = TrustingSimulator(b);
  SSL_SESSION* session = nullptr;
  BareCycle(io, ctx, b.fSim->Port(), &session);
  std::vector<double> eligibility, bare;
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    auto t = Clock::now();
    b.Eligibility();
    eligibility.push_back(Ms(t));
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    t = Clock::now();
    BareCycle(io, ctx, b.fSim->Port(), &session);
    bare.push_back(Ms(t));
  }
  if (session != nullptr) SSL_SESSION_free(session);
  Row("eligibility_after_idle", eligibility);
  Row("bare_resumed_after_idle", bare);
  return 0;
}

// aFetch: the day's first process, which fetches the configuration; otherwise a later process of
// the same day, which finds it cached.
int FirstOperation(bool aLater, bool aFetch) {
  Bench b(true);
  b.ServeEarlierProcess(!aFetch);
  auto t = Clock::now();
  b.Load();
  const double load = Ms(t);
  t = Clock::now();
  b.OpenLoaded();
  const double open = Ms(t);
  if (aLater) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  t = Clock::now();
  b.Eligibility();
  Row(std::string(aFetch ? "first_operation_fetch" : "first_operation") + (aLater ? "_later" : ""), {Ms(t)});
  Row("first_load", {load});
  Row("first_open", {open});
  // What the first operation is made of, measured in the same process afterwards: a full
  // handshake's bare cycle (what its first connection cannot avoid, with the round trip its
  // configuration fetch makes) and the next ELIGIBILITY (resumed, the configuration cached).
  {
    net::io_context io;
    ssl::context ctx = TrustingSimulator(b);
    t = Clock::now();
    BareCycle(io, ctx, b.fSim->Port(), nullptr);
    Row("then_bare_full_cycle", {Ms(t)});
  }
  t = Clock::now();
  b.Eligibility();
  Row("then_eligibility", {Ms(t)});
  // A later one after the same half second of idleness as the paused rows' first one: what the
  // pause alone costs (processors woken from sleep, cold caches), which any call pays after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  t = Clock::now();
  b.Eligibility();
  Row("then_eligibility_after_pause", {Ms(t)});
  // What reading the system's whole bundle costs, which the library leaves out where the system
  // keeps hashed folders (measured afterwards, so that it does not warm anything for the operation).
  t = Clock::now();
  ssl::context probe(ssl::context::tls_client);
  probe.load_verify_file(X509_get_default_cert_file());
  Row("store_load", {Ms(t)});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc > 1 && std::strcmp(argv[1], "--first-op") == 0) return FirstOperation(false, false);
    if (argc > 1 && std::strcmp(argv[1], "--first-op-later") == 0) return FirstOperation(true, false);
    if (argc > 1 && std::strcmp(argv[1], "--first-op-fetch") == 0) return FirstOperation(false, true);
    if (argc > 1 && std::strcmp(argv[1], "--first-op-fetch-later") == 0) return FirstOperation(true, true);
    if (argc > 2 && std::strcmp(argv[1], "--earlier-process") == 0) return EarlierProcess(argv[2]);
    if (argc > 1 && std::strcmp(argv[1], "--after-idle") == 0) return AfterIdle();
    if (argc > 1 && std::strcmp(argv[1], "--split") == 0) return Split(argc > 2 ? std::max(10, std::atoi(argv[2])) : 300);
    if (argc > 1 && std::strcmp(argv[1], "--eligibility-only") == 0)
      return EligibilityOnly(argc > 2 ? std::max(1, std::atoi(argv[2])) : 300);
    return Interleaved(argc > 1 ? std::max(10, std::atoi(argv[1])) : 300);
  } catch (const std::exception& e) {
    std::cerr << "bench_handshakes: " << e.what() << std::endl;
    return 1;
  }
}
