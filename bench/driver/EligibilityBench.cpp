// ELIGIBILITY end to end through the exports, with the day's configuration cached: connect, TLS
// and WebSocket handshakes, close. Beside it the floor: a bare Beast client doing the same connect,
// one message round trip and close, against the same simulator in the same run. Each reports the
// median and p90 of its iterations (ms). Then the idle cost of an open device: its threads and
// their wake-ups per second, from /proc/self/task.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/host/HostLibrary.h"
#include "tests/tools/SimulatorProcess.h"

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;

namespace {

struct Fixture {
  std::string Root;
  std::unique_ptr<SimulatorProcess> Sim;
  std::unique_ptr<HostLibrary> Lib;
  int Handle = 0;

  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    Root = pattern + "/";
    ::setenv("TMPDIR", Root.c_str(), 1);
    Sim = std::make_unique<SimulatorProcess>();
    ::setenv("SSL_CERT_FILE", Sim->CertFile().c_str(), 1);
    Lib = std::make_unique<HostLibrary>(QVTF_VEZOVO_10_PATH);
    const ExportReply open = Lib->Call("OPEN", "<R><Driver>QVTF_VEZOVO_10</Driver><LogId>bench</LogId><Connection><Type>HTTP</Type>"
                                               "<URL>" + Sim->Url() + "</URL></Connection><Parameters><MerchantId>M</MerchantId>"
                                               "<CountryCode>IT</CountryCode></Parameters></R>");
    Handle = std::atoi(open.Output.substr(open.Output.find("<Handle>") + 8).c_str());
    Eligibility();  // fetches and caches the day's configuration
  }
  ~Fixture() {
    Lib.reset();
    Sim.reset();
    std::filesystem::remove_all(Root);
  }
  ExportReply Eligibility() const {
    return Lib->Call("ELIGIBILITY", "<R><Driver>QVTF_VEZOVO_10</Driver><Handle>" + std::to_string(Handle) +
                                        "</Handle><Parameters/><Eligibility><CountryISOAlphaCode>US</CountryISOAlphaCode>"
                                        "<GrossAmount>200</GrossAmount></Eligibility></R>");
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void Report(benchmark::State& aState, std::vector<double>& aMs) {
  if (aMs.empty()) return;
  std::sort(aMs.begin(), aMs.end());
  aState.counters["median_ms"] = aMs[aMs.size() / 2];
  aState.counters["p90_ms"] = aMs[std::min(aMs.size() - 1, aMs.size() * 9 / 10)];
}

void BM_EligibilityThroughExports(benchmark::State& state) {
  Fixture& f = Shared();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    const ExportReply reply = f.Eligibility();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (reply.Result != 0) {
      state.SkipWithError(reply.ErrorMessage.c_str());
      break;
    }
  }
  Report(state, ms);
}
BENCHMARK(BM_EligibilityThroughExports)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_BareBeastFloor(benchmark::State& state) {
  Fixture& f = Shared();
  net::io_context ioc;
  ssl::context ctx(ssl::context::tls_client);
  ctx.load_verify_file(f.Sim->CertFile());
  ctx.set_verify_mode(ssl::verify_peer);
  const net::ip::tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(f.Sim->Port()));
  const std::string request = R"({"Type":"GetStoreConfig","Datas":{"store":{"merchantId":"M","vatNumber":"","country":"380",)"
                              R"("posVersion":"1.04","terminal":"","operatorId":""}},"VezovoSocketID":""})";
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(ioc, ctx);
    ws.next_layer().set_verify_callback(ssl::host_name_verification("127.0.0.1"));
    beast::get_lowest_layer(ws).connect(endpoint);
    ws.next_layer().handshake(ssl::stream_base::client);
    ws.handshake("127.0.0.1:" + std::to_string(f.Sim->Port()), "/");
    ws.text(true);
    ws.write(net::buffer(request));
    beast::flat_buffer buffer;
    ws.read(buffer);
    ws.close(websocket::close_code::normal);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    benchmark::DoNotOptimize(buffer.size());
  }
  Report(state, ms);
}
BENCHMARK(BM_BareBeastFloor)->Iterations(300)->Unit(benchmark::kMillisecond);

// Voluntary context switches of every thread of the process but the calling one.
std::map<std::string, long> Switches() {
  std::map<std::string, long> result;
  const std::string self = std::to_string(::gettid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    const std::string tid = entry.path().filename();
    if (tid == self) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) result[tid] = std::atol(line.c_str() + 24);
    }
  }
  return result;
}

void BM_IdleOpenDevice(benchmark::State& state) {
  Fixture& f = Shared();
  // The threads of the connections before this one have ended (they wait a second for more work).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const long before = static_cast<long>(Switches().size());
  // A second device, opened and used once, so its client has run and its watchdog is armed.
  const ExportReply open = f.Lib->Call("OPEN", "<R><Driver>QVTF_VEZOVO_10</Driver><LogId>idle</LogId><Connection><Type>HTTP</Type>"
                                               "<URL>" + f.Sim->Url() + "</URL></Connection><Parameters/></R>");
  const int handle = std::atoi(open.Output.substr(open.Output.find("<Handle>") + 8).c_str());
  f.Lib->Call("ELIGIBILITY", "<R><Driver>QVTF_VEZOVO_10</Driver><Handle>" + std::to_string(handle) +
                                 "</Handle><Parameters/><Eligibility><CountryISOAlphaCode>US</CountryISOAlphaCode>"
                                 "<GrossAmount>200</GrossAmount></Eligibility></R>");
  // Past the second a connection's threads wait for more work: the device is idle from here on.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  double wakeups = 0;
  size_t threads = 0;
  for (auto _ : state) {
    const auto first = Switches();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto second = Switches();
    long delta = 0;
    for (const auto& [tid, count] : second) {
      auto it = first.find(tid);
      if (it != first.end()) delta += count - it->second;
    }
    wakeups = static_cast<double>(delta) / 3.0;
    threads = second.size() + 1;
  }
  state.counters["process_threads"] = static_cast<double>(threads);
  state.counters["device_threads"] = static_cast<double>(static_cast<long>(threads) - 1 - before);
  state.counters["wakeups_per_s"] = wakeups;
  f.Lib->Call("CLOSE", "<R><Driver>QVTF_VEZOVO_10</Driver><Handle>" + std::to_string(handle) + "</Handle><Parameters/></R>");
}
BENCHMARK(BM_IdleOpenDevice)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
