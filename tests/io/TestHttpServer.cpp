/*
 * Runs a Beast/Asio HTTP server on one background thread. The constructor binds an acceptor to an
 * ephemeral loopback port, queues the accept loop and starts io_context::run. Each accepted socket
 * gets a Session, kept alive only by shared_ptr copies held in its pending handlers. A Session
 * reads a request, routes it by target, writes the reply and reads again while keep-alive holds.
 * All handlers run on the io thread, so sessions and the stalled list need no locking; only the
 * request counter is atomic because the test thread reads it.
 */
#include "tests/io/TestHttpServer.h"

#include <openssl/evp.h>

#include <atomic>
#include <utility>  // before Asio: its awaitable header uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Lowercase hex of the MD5 digest, high nibble first, two characters per byte: 16 bytes give 32
// characters, the form Digest responses are compared in.
std::string Md5Hex(const std::string& aText) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(aText.data(), aText.size(), digest, &length, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string Base64(const std::string& aText) {
  // EVP_EncodeBlock writes 4 characters per 3 input bytes, padded, plus a terminating NUL. For 5
  // bytes the buffer is 4*((5+2)/3)+1 = 9 and n is 8, so the resize drops the NUL.
  std::string out(4 * ((aText.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(aText.data()), static_cast<int>(aText.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// key="value" or key=value pairs of a Digest authorization header.
std::map<std::string, std::string> DigestParams(const std::string& aHeader) {
  std::map<std::string, std::string> params;
  // A header not starting with "Digest " gives an empty map, which then fails every check in
  // DigestValid.
  if (aHeader.rfind("Digest ", 0) != 0) return params;
  // 7 is the length of "Digest ".
  size_t i = 7;
  while (i < aHeader.size()) {
    while (i < aHeader.size() && (aHeader[i] == ' ' || aHeader[i] == ',')) ++i;
    // For `Digest username="u", nc=00000001` this yields username=u and nc=00000001. Parsing stops
    // at a pair without '=' or with an unclosed quote, keeping the pairs already read.
    size_t eq = aHeader.find('=', i);
    if (eq == std::string::npos) break;
    std::string key = aHeader.substr(i, eq - i);
    std::string value;
    i = eq + 1;
    if (i < aHeader.size() && aHeader[i] == '"') {
      size_t close = aHeader.find('"', i + 1);
      if (close == std::string::npos) break;
      value = aHeader.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      size_t comma = aHeader.find(',', i);
      value = aHeader.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
      // Leaves i on the comma, which the skip loop at the top consumes.
      i = comma == std::string::npos ? aHeader.size() : comma;
    }
    // A repeated key keeps its last value.
    params[key] = value;
  }
  return params;
}

// A missing header reads as "(none)", so /echo shows absence apart from an empty value, and
// comparisons against expected credentials fail.
std::string HeaderOrNone(const http::request<http::string_body>& aReq, beast::string_view aName) {
  auto it = aReq.find(aName);
  return it == aReq.end() ? "(none)" : std::string(it->value());
}

}  // namespace

// Public so Session can reach it. The nonce is fixed, so the challenge and the later answer agree.
// stalled holds /stall sessions so their sockets stay open without a reply.
struct TestHttpServer::Impl {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::atomic<int> requests{0};
  std::vector<std::shared_ptr<void>> stalled;  // io thread only, until the server stops
  const std::string nonce = "a1b2c3d4e5f60718";
  uint16_t port = 0;
  std::thread thread;

  void Accept();
};

namespace {

// Must be created through make_shared, because Read calls shared_from_this. It lives while some
// pending handler or the stalled list holds it, and is freed once Close is reached without another
// Read.
class Session : public std::enable_shared_from_this<Session> {
public:
  Session(tcp::socket aSocket, TestHttpServer::Impl& aServer) : fSocket(std::move(aSocket)), fServer(aServer) {}

  void Read() {
    // Cleared because keep-alive reuses the Session. fBuffer is not cleared, since it may already
    // hold bytes of the next request.
    fRequest = {};
    http::async_read(fSocket, fBuffer, fRequest,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

private:
  void OnRead(beast::error_code ec) {
    // A read error, including the client closing, ends the session.
    if (ec) return Close();
    // Counted before routing, so /stall, /partial and both Digest legs each count.
    ++fServer.requests;
    const std::string target(fRequest.target());

    if (target == "/stall") {
      // No handler is queued, so this vector alone keeps the session and its open socket alive.
      fServer.stalled.push_back(shared_from_this());
      return;
    }
    if (target == "/partial") {
      // Raw bytes bypass Beast so the Content-Length of 100 can exceed the 5 body bytes sent. raw
      // is captured so the buffer lives until the write completes, and the socket is closed
      // whatever the result.
      auto raw = std::make_shared<std::string>("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
      net::async_write(fSocket, net::buffer(*raw),
                       [self = shared_from_this(), raw](beast::error_code, size_t) { self->Close(); });
      return;
    }

    // Allocated on the heap and captured by the write handler, because async_write needs the
    // message until it completes; the HTTP version mirrors the request.
    auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, fRequest.version());
    res->keep_alive(fRequest.keep_alive());
    res->set(http::field::content_type, "text/plain");
    if (target == "/echo") {
      res->body() = "body=" + fRequest.body() + "\nx-test=" + HeaderOrNone(fRequest, "X-Test") +
                    "\nauthorization=" + HeaderOrNone(fRequest, "Authorization") +
                    "\ncontent-type=" + HeaderOrNone(fRequest, "Content-Type") + "\n";
    } else if (target.rfind("/status/", 0) == 0) {
      // /status/418 gives 418. Beast names codes it does not know "<unknown-status>", which is
      // replaced. 1xx, 204 and 304 replies get no body.
      const unsigned code = static_cast<unsigned>(std::stoi(target.substr(8)));
      res->result(code);
      if (res->reason().empty() || res->reason() == "<unknown-status>") res->reason("Custom Status");
      if (code >= 200 && code != 204 && code != 304) res->body() = "status " + std::to_string(code);
    } else if (target == "/basic") {
      const std::string expected = "Basic " + Base64(std::string(TestHttpServer::kUser) + ":" + TestHttpServer::kPassword);
      if (HeaderOrNone(fRequest, "Authorization") == expected) {
        res->body() = "basic ok";
      } else {
        res->result(http::status::unauthorized);
        res->set(http::field::www_authenticate, std::string("Basic realm=\"") + TestHttpServer::kRealm + "\"");
        res->body() = "who are you";
      }
    } else if (target == "/digest") {
      if (DigestValid()) {
        res->body() = "digest ok";
      } else {
        res->result(http::status::unauthorized);
        res->set(http::field::www_authenticate, std::string("Digest realm=\"") + TestHttpServer::kRealm +
                                                    "\", nonce=\"" + fServer.nonce + "\", qop=\"auth\", algorithm=MD5");
        res->body() = "who are you";
      }
    } else {
      res->result(http::status::not_found);
      res->body() = "no such route";
    }
    // Sets Content-Length to match the body before writing.
    res->prepare_payload();
    http::async_write(fSocket, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      // keep_alive mirrors the request, so Connection: close, or HTTP/1.0 without keep-alive, ends
      // the session after one reply.
      if (ec || !res->keep_alive()) return self->Close();
      self->Read();
    });
  }

  // operator[] on the non-const map reads missing fields as "". The uri must equal the request
  // target. The expected answer is the qop=auth form: MD5(HA1:nonce:nc:cnonce:auth:HA2), with HA1
  // = MD5(user:realm:password) and HA2 = MD5(method:uri). nc and cnonce are taken as sent.
  bool DigestValid() const {
    auto p = DigestParams(HeaderOrNone(fRequest, "Authorization"));
    if (p["username"] != TestHttpServer::kUser || p["realm"] != TestHttpServer::kRealm || p["nonce"] != fServer.nonce ||
        p["qop"] != "auth" || p["uri"] != std::string(fRequest.target()))
      return false;
    const std::string ha1 = Md5Hex(std::string(TestHttpServer::kUser) + ":" + TestHttpServer::kRealm + ":" +
                                   TestHttpServer::kPassword);
    const std::string ha2 = Md5Hex(std::string(fRequest.method_string()) + ":" + p["uri"]);
    const std::string expected = Md5Hex(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
    return p["response"] == expected;
  }

  // Errors are ignored because the peer may already have reset the connection.
  void Close() {
    beast::error_code ignored;
    fSocket.shutdown(tcp::socket::shutdown_both, ignored);
    fSocket.close(ignored);
  }

  tcp::socket fSocket;
  TestHttpServer::Impl& fServer;
  beast::flat_buffer fBuffer;
  http::request<http::string_body> fRequest;
};

}  // namespace

void TestHttpServer::Impl::Accept() {
  // Re-arms after each connection; an accept error ends the loop.
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    std::make_shared<Session>(std::move(socket), *this)->Read();
    Accept();
  });
}

TestHttpServer::TestHttpServer() : fImpl(std::make_unique<Impl>()) {
  // Port 0 lets the kernel choose; the chosen port is read back after bind.
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  fImpl->acceptor.open(endpoint.protocol());
  fImpl->acceptor.set_option(net::socket_base::reuse_address(true));
  fImpl->acceptor.bind(endpoint);
  fImpl->acceptor.listen();
  fImpl->port = fImpl->acceptor.local_endpoint().port();
  // Queued before the thread starts, so run() has work and does not return at once.
  fImpl->Accept();
  // The raw Impl pointer stays valid because the destructor joins this thread before fImpl is
  // released.
  fImpl->thread = std::thread([impl = fImpl.get()] { impl->ioc.run(); });
}

TestHttpServer::~TestHttpServer() {
  // stop() makes run() return, abandoning pending handlers, including stalled sessions; join must
  // come before Impl is destroyed.
  fImpl->ioc.stop();
  fImpl->thread.join();
}

uint16_t TestHttpServer::Port() const { return fImpl->port; }

std::string TestHttpServer::Url(const std::string& aPath) const {
  return "http://127.0.0.1:" + std::to_string(Port()) + aPath;
}

// Atomic load because the io thread increments the counter.
int TestHttpServer::Requests() const { return fImpl->requests.load(); }

uint16_t UnusedLoopbackPort() {
  net::io_context ioc;
  // Binds an ephemeral loopback port and returns its number; the acceptor closes when the function
  // returns, so nothing listens there afterwards.
  tcp::acceptor probe(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}
