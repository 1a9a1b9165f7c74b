// tfsimulator: stands in for the tax-free service on 127.0.0.1, over a secure WebSocket.
// First lines on stdout, machine-readable: "URL wss://127.0.0.1:PORT/", "CERT <file>", "KEY <file>".
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/simulator/SimCertificate.h"
#include "tools/simulator/SimDispatcher.h"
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

int CurrentYear() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local.tm_year + 1900;
}

// Stops the server when stdin ends (the parent test or demo has gone).
struct StdinWatch {
  std::mutex fLock;
  net::io_context* fIo = nullptr;
};

int Run(const SimOptions& aOptions) {
  std::string certFile = aOptions.fCertFile;
  std::string keyFile = aOptions.fKeyFile;
  if (certFile.empty()) {
    std::string dir = aOptions.fCertDir.empty() ? MakeTempFolder() : aOptions.fCertDir;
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
  SimRegisterStoreConfig(dispatcher, aOptions.fConfigFile.empty() ? SimDefaultStoreConfig(CurrentYear())
                                                                  : SimLoadStoreConfig(aOptions.fConfigFile));

  net::ssl::context tls(net::ssl::context::tls_server);
  tls.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                  net::ssl::context::no_sslv3);
  tls.use_certificate_chain_file(certFile);
  tls.use_private_key_file(keyFile, net::ssl::context::pem);
  SimWatchSessionOffers(tls);  // OpenSSL's defaults issue tickets (TLS 1.3) and session ids (TLS 1.2)

  SimLog log(aOptions.fRecordFile, aOptions.fVerbose);
  net::io_context io;
  SimServer server(io, tls, aOptions.fPort, dispatcher, scenarios, log);
  SimVoucherBook vouchers;
  SimSettings settings;
  settings.fVoucherFormat = aOptions.fVoucherFormat == "text" ? SimVoucherFormat::vf_Text : SimVoucherFormat::vf_Pdf;
  settings.fAutoSubmitMs = aOptions.fAutoSubmitMs;
  SimService service{server, vouchers, settings};
  SimRegisterIssuing(service);
  SimRegisterMaintenance(service);

  // The signal handler is in place before the address is announced: whoever starts the simulator
  // may stop it as soon as it has read the address.
  net::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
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

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a reader that went away must not kill the server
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
