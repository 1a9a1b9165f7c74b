// qvwsctestserver: the TLS WebSocket peer of the WebSocket client's protocol tests, run as a
// process of its own so the same tests reach it from the Linux build and from the Windows build
// under Wine. It listens on 127.0.0.1 with up to three certificates, one port each:
//   --cert/--key                     the trusted one ("TRUSTED <port>" on standard output)
//   --untrusted-cert/--untrusted-key one no client trusts ("UNTRUSTED <port>")
//   --wronghost-cert/--wronghost-key a trusted one for another host name ("WRONGHOST <port>")
// then "READY". It ends on SIGTERM or SIGINT.
//
// Each text message is echoed, except these commands:
//   name:ID      names this connection (for closed?:)
//   close        the server closes with a close handshake
//   drop         the server drops the TCP connection without one
//   big:N        the server sends one text message of N bytes
//   closed?:ID   answers how the connection named ID ended: graceful, dropped, open or unknown
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <pthread.h>
#include <signal.h>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

std::mutex gLock;
std::map<std::string, std::string> gEndings;  // connection name -> how it ended

void SetEnding(const std::string& aName, const std::string& aHow) {
  if (aName.empty()) return;
  std::lock_guard<std::mutex> lock(gLock);
  gEndings[aName] = aHow;
}

std::string Ending(const std::string& aName) {
  std::lock_guard<std::mutex> lock(gLock);
  auto it = gEndings.find(aName);
  return it == gEndings.end() ? "unknown" : it->second;
}

void Serve(tcp::socket aSocket, std::shared_ptr<net::ssl::context> aTls) {
  std::string name;
  try {
    websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(aSocket), *aTls);
    ws.next_layer().handshake(net::ssl::stream_base::server);
    ws.accept();
    for (;;) {
      beast::flat_buffer buffer;
      beast::error_code ec;
      ws.read(buffer, ec);
      // The close frames were exchanged: a peer that then ends TCP without a TLS close_notify (as
      // WinHTTP does) still closed gracefully.
      if (ec == websocket::error::closed || ws.reason().code != websocket::close_code::none) {
        SetEnding(name, "graceful");
        return;
      }
      if (ec) {
        SetEnding(name, "dropped");
        return;
      }
      const std::string text = beast::buffers_to_string(buffer.data());
      ws.text(true);
      if (text.rfind("name:", 0) == 0) {
        name = text.substr(5);
        SetEnding(name, "open");
      } else if (text == "close") {
        ws.close(websocket::close_code::normal, ec);
        SetEnding(name, "server closed");
        return;
      } else if (text == "drop") {
        SetEnding(name, "server dropped");
        beast::get_lowest_layer(ws).close();
        return;
      } else if (text.rfind("big:", 0) == 0) {
        ws.write(net::buffer(std::string(std::stoul(text.substr(4)), 'x')));
      } else if (text.rfind("closed?:", 0) == 0) {
        ws.write(net::buffer(Ending(text.substr(8))));
      } else {
        ws.write(net::buffer(text));
      }
    }
  } catch (const std::exception&) {
    SetEnding(name, "dropped");
  }
}

struct Listener {
  std::shared_ptr<net::ssl::context> fTls;
  std::unique_ptr<tcp::acceptor> fAcceptor;
};

Listener Listen(net::io_context& aIo, const std::string& aCert, const std::string& aKey) {
  Listener l;
  l.fTls = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
  l.fTls->use_certificate_chain_file(aCert);
  l.fTls->use_private_key_file(aKey, net::ssl::context::pem);
  l.fAcceptor = std::make_unique<tcp::acceptor>(aIo, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return l;
}

void AcceptForever(Listener* aListener) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(aListener->fAcceptor->get_executor());
    aListener->fAcceptor->accept(socket, ec);
    if (ec) continue;
    std::thread(Serve, std::move(socket), aListener->fTls).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
  if (opt.count("--cert") == 0 || opt.count("--key") == 0) {
    std::cerr << "usage: qvwsctestserver --cert C --key K [--untrusted-cert C --untrusted-key K] "
                 "[--wronghost-cert C --wronghost-key K]\n";
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  // Blocked in every thread; main waits for them below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    net::io_context io;
    std::map<std::string, Listener> listeners;
    listeners["TRUSTED"] = Listen(io, opt["--cert"], opt["--key"]);
    if (opt.count("--untrusted-cert")) listeners["UNTRUSTED"] = Listen(io, opt["--untrusted-cert"], opt["--untrusted-key"]);
    if (opt.count("--wronghost-cert")) listeners["WRONGHOST"] = Listen(io, opt["--wronghost-cert"], opt["--wronghost-key"]);
    for (auto& [label, l] : listeners) {
      std::cout << label << " " << l.fAcceptor->local_endpoint().port() << "\n";
      std::thread(AcceptForever, &l).detach();
    }
    std::cout << "READY" << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
  } catch (const std::exception& e) {
    std::cerr << "qvwsctestserver: " << e.what() << "\n";
    return 1;
  }
  std::_Exit(0);  // the serving threads are detached; end without running their destructors
}
