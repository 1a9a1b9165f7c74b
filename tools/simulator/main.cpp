// tfsimulator: stands in for the tax-free service on 127.0.0.1, over a secure WebSocket.
// First lines on stdout, machine-readable: "URL wss://127.0.0.1:PORT/", "CERT <file>", "KEY <file>".
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/system_error.hpp>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tools/simulator/SimCertificate.h"
#include "tools/simulator/SimDispatcher.h"
#include "tools/simulator/SimDisplay.h"
#include "tools/simulator/SimLog.h"
#include "tools/simulator/SimOptions.h"
#include "tools/simulator/SimScenario.h"
#include "tools/simulator/SimServer.h"
#include "tools/simulator/SimService.h"
#include "tools/simulator/SimStoreConfig.h"

namespace net = boost::asio;

namespace {

std::string MakeTempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tfsimulator-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a folder like " + pattern);
  return pattern;
}

// The folder the caller named for the certificate, made with its parents when missing: a guide's
// "--cert-dir /tmp/sim" must work on a machine where /tmp/sim does not exist yet.
void MakeFolders(const std::string& aPath) {
  for (std::size_t at = aPath.find('/', 1);; at = aPath.find('/', at + 1)) {
    const std::string part = aPath.substr(0, at);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error("cannot create the folder '" + part + "': " + std::strerror(errno));
    if (at == std::string::npos) break;
  }
  struct stat info {};
  if (::stat(aPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw std::runtime_error("'" + aPath + "' is not a folder");
}

// A folder made for this run only: removed with the certificate and key when the run ends, so
// repeated runs leave nothing in the temporary folder.
struct SimScratchFolder {
  std::string fPath;
  ~SimScratchFolder() {
    if (fPath.empty()) return;
    ::unlink((fPath + "/cert.pem").c_str());
    ::unlink((fPath + "/key.pem").c_str());
    ::rmdir(fPath.c_str());
  }
};

int CurrentYear() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local.tm_year + 1900;
}

// The signals that stop the simulator.
const sigset_t& StopSignals() {
  static const sigset_t set = [] {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    return s;
  }();
  return set;
}

// Stops the server when stdin ends (the parent test or demo has gone).
struct StdinWatch {
  std::mutex fLock;
  net::io_context* fIo = nullptr;
};

int Run(const SimOptions& aOptions) {
  std::string certFile = aOptions.fCertFile;
  std::string keyFile = aOptions.fKeyFile;
  SimScratchFolder scratch;
  if (certFile.empty()) {
    std::string dir = aOptions.fCertDir;
    if (dir.empty())
      dir = scratch.fPath = MakeTempFolder();
    else
      MakeFolders(dir);
    certFile = dir + "/cert.pem";
    keyFile = dir + "/key.pem";
    SimGenerateCertificate(certFile, keyFile, aOptions.fSubjectAltNames);
  }

  SimScenarioBook scenarios;
  for (const std::string& text : aOptions.fScenarios) {
    SimScenario s;
    std::string why;
    if (!ParseSimScenario(text, s, why)) throw std::runtime_error(why);
    scenarios.Add(s);
  }

  SimDispatcher dispatcher;
  const nlohmann::ordered_json storeConfig =
      aOptions.fConfigFile.empty() ? SimDefaultStoreConfig(CurrentYear()) : SimLoadStoreConfig(aOptions.fConfigFile);
  // The pages and vouchers show amounts in the currency the configuration gives the store's country.
  SimUseStoreConfig(storeConfig);
  SimRegisterStoreConfig(dispatcher, storeConfig);

  net::ssl::context tls(net::ssl::context::tls_server);
  tls.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                  net::ssl::context::no_sslv3);
  tls.use_certificate_chain_file(certFile);
  tls.use_private_key_file(keyFile, net::ssl::context::pem);
  SimWatchSessionOffers(tls);  // OpenSSL's defaults issue tickets (TLS 1.3) and session ids (TLS 1.2)

  SimLog log(aOptions.fRecordFile, aOptions.fVerbose);
  net::io_context io;
  std::unique_ptr<SimServer> listening;
  try {
    listening = std::make_unique<SimServer>(io, tls, aOptions.fPort, dispatcher, scenarios, log);
  } catch (const boost::system::system_error& e) {
    if (e.code() == net::error::address_in_use)
      throw std::runtime_error("port " + std::to_string(aOptions.fPort) +
                               " on 127.0.0.1 is in use by another program; --port 0 picks a free one");
    throw;
  }
  SimServer& server = *listening;
  SimVoucherBook vouchers;
  SimSettings settings;
  settings.fVoucherFormat = aOptions.fVoucherFormat == "text" ? SimVoucherFormat::vf_Text : SimVoucherFormat::vf_Pdf;
  settings.fAutoSubmitMs = aOptions.fAutoSubmitMs;
  SimService service{server, vouchers, settings};
  SimRegisterIssuing(service);
  SimRegisterMaintenance(service);

  // SIGINT and SIGTERM are blocked in every thread (main) and read from a descriptor here, in place
  // before the address is announced: whoever starts the simulator may stop it as soon as it has
  // read the address. No handler runs, so no runtime that defers handlers (ThreadSanitizer's does,
  // and loses some) can swallow the stop.
  int stopFd = ::signalfd(-1, &StopSignals(), SFD_CLOEXEC | SFD_NONBLOCK);
  if (stopFd < 0) throw std::runtime_error(std::string("cannot watch for SIGTERM: ") + std::strerror(errno));
  net::posix::stream_descriptor stops(io, stopFd);
  stops.async_wait(net::posix::stream_descriptor::wait_read, [&](const boost::system::error_code& ec) {
    if (ec) return;
    server.Stop();
    io.stop();
  });

  std::cout << "URL wss://127.0.0.1:" << server.Port() << "/\n"
            << "CERT " << certFile << "\n"
            << "KEY " << keyFile << std::endl;

  auto watch = std::make_shared<StdinWatch>();
  if (aOptions.fStdinStop) {
    watch->fIo = &io;
    std::thread([watch] {
      char buf[256];
      while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
      }
      std::lock_guard<std::mutex> lock(watch->fLock);
      if (watch->fIo != nullptr) watch->fIo->stop();
    }).detach();
  }

  io.run();
  std::cout << "HANDSHAKES full " << server.FullHandshakes() << " resumed " << server.ResumedHandshakes()
            << std::endl;
  std::lock_guard<std::mutex> lock(watch->fLock);
  watch->fIo = nullptr;
  return 0;
}

}  // namespace

// Under AddressSanitizer: the font cache cairo's PDF surface fills through fontconfig lives until
// the process ends; it is the library's, not a leak of the simulator. Read only by sanitizer builds.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libcairo.so\n";
}

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a reader that went away must not kill the server
  // Before any thread exists, so that every thread inherits the mask and the stop signals wait
  // for the descriptor Run reads them from.
  ::pthread_sigmask(SIG_BLOCK, &StopSignals(), nullptr);
  SimOptions options;
  std::string why;
  if (!ParseSimOptions(argc, argv, options, why)) {
    std::cerr << "tfsimulator: " << why << "\n" << SimUsage();
    return 2;
  }
  if (options.fHelp) {
    std::cout << SimUsage();
    return 0;
  }
  try {
    return Run(options);
  } catch (const std::exception& e) {
    std::cerr << "tfsimulator: " << e.what() << std::endl;
    return 1;
  }
}
