#include "platform/posix/wsc/QvBeastWscSession.h"
#include "platform/QvFaultInjection.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include "platform/posix/wsc/QvWscTls.h"

#include <charconv>
#include <chrono>
#include <deque>
#include <type_traits>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// The HTTP upgrade, bounded apart from the connect (kQvWscConnectTimeout).
constexpr std::chrono::seconds kUpgradeTimeout{10};
// Incoming data is read in pieces of this size, so the message limit holds to within one piece.
constexpr std::size_t kReadChunk = 64 * 1024;

// Everything of a session runs on the one I/O context, so its objects name that context's own
// executor: the type-erased default (any_io_executor) costs a copy and a destruction through a
// table at every step of every operation, a measurable share of a short connection's work.
using Executor = net::io_context::executor_type;
using TcpStream = beast::basic_stream<tcp, Executor, beast::unlimited_rate_policy>;
using Resolver = net::ip::basic_resolver<tcp, Executor>;
using Timer = net::basic_waitable_timer<std::chrono::steady_clock, net::wait_traits<std::chrono::steady_clock>, Executor>;

template <bool kSecure>
class QvBeastWscSession final : public QvWscSession,
                                public std::enable_shared_from_this<QvBeastWscSession<kSecure>> {
  using Transport = std::conditional_t<kSecure, beast::ssl_stream<TcpStream>, TcpStream>;

public:
  QvBeastWscSession(net::io_context& aIo, QvWscSessionOwner& aOwner, const QvBeastWscSessionOptions& aOptions)
      : fOwner(aOwner),
        fOpt(aOptions),
        fResolver(aIo.get_executor()),
        fWs(MakeStream(aIo, aOptions)),
        fCloseGuard(aIo.get_executor()) {}

  void Start() override {
    // An address needs no lookup; Asio's resolver would start a thread of its own for it.
    boost::system::error_code ec;
    const net::ip::address address = net::ip::make_address(fOpt.fUrl.fHost, ec);
    unsigned short port = 0;
    const std::string& portText = fOpt.fUrl.fPort;
    const auto [end, parsed] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (!ec && parsed == std::errc() && end == portText.data() + portText.size()) {
      auto results = Resolver::results_type::create(tcp::endpoint(address, port), fOpt.fUrl.fHost, portText);
      net::post(fResolver.get_executor(), [self = this->shared_from_this(), results] { self->OnResolved({}, results); });
      return;
    }
    fResolver.async_resolve(fOpt.fUrl.fHost, fOpt.fUrl.fPort,
                            [self = this->shared_from_this()](beast::error_code ec, Resolver::results_type r) {
                              self->OnResolved(ec, r);
                            });
  }

  void Send(QvWscOutgoing aMessage) override {
    if (fEnded || fCloseRequested) {
      if (aMessage.fDone) aMessage.fDone->set_value(false);
      return;
    }
    fOutbox.push_back(std::move(aMessage));
    PumpWrites();
  }

  void Close(bool aClean) override {
    if (fEnded || fCloseRequested) return;
    fCloseRequested = true;
    if (!aClean || !fOpen) {
      Abort();
      return;
    }
    fCloseGuard.expires_after(kQvWscCloseTimeout);
    fCloseGuard.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (ec || self->fEnded) return;
      self->fCloseTimedOut = true;
      self->End("Close handshake with " + self->Where() + " did not finish in time");
    });
    PumpWrites();  // the close follows the last queued text
  }

  void Abort() override {
    fAbortRequested = true;
    fResolver.cancel();
    beast::get_lowest_layer(fWs).close();
  }

private:
  static websocket::stream<Transport> MakeStream(net::io_context& aIo, const QvBeastWscSessionOptions& aOptions) {
    if constexpr (kSecure) {
      return websocket::stream<Transport>(aIo.get_executor(), *aOptions.fTls);
    } else {
      return websocket::stream<Transport>(aIo.get_executor());
    }
  }

  std::string Where() const { return QvWscHostPort(fOpt.fUrl.fHost, fOpt.fUrl.fPort); }

  void OnResolved(beast::error_code aEc, const Resolver::results_type& aResults) {
    if (fEnded) return;
    // Dropped after the lookup had finished: nothing to cancel yet, so it ends here.
    if (fAbortRequested) return End("");
    if (aEc) return End("Cannot resolve host '" + fOpt.fUrl.fHost + "': " + aEc.message());
    TcpStream& tcpStream = beast::get_lowest_layer(fWs);
    tcpStream.expires_after(kQvWscConnectTimeout);
    tcpStream.async_connect(aResults, [self = this->shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
      self->OnTcpConnected(ec);
    });
  }

  void OnTcpConnected(beast::error_code aEc) {
    if (fEnded) return;
    if (!aEc && QV_FAULT("socket connect")) aEc = net::error::connection_refused;
    if (aEc == beast::error::timeout) return End("Connection to " + Where() + " timed out");
    if (aEc) return End("Connection to " + Where() + " failed: " + aEc.message());
    if constexpr (kSecure) {
      SSL* ssl = fWs.next_layer().native_handle();
      const std::string& host = fOpt.fUrl.fHost;
      if (!QvWscBindToHost(ssl, host)) return End("Cannot set up the certificate host check for '" + host + "'");
      fTlsPeer = Where();
      // With no session to offer, a session still being opened ahead with this service would
      // only compete with this handshake for the processor: it stops, and this one goes on alone.
      if (!QvWscOfferSession(ssl, fTlsPeer)) QvWscStopSessionAhead();
      fWs.next_layer().async_handshake(net::ssl::stream_base::client,
                                       [self = this->shared_from_this()](beast::error_code ec) { self->OnTlsHandshake(ec); });
    } else {
      StartUpgrade();
    }
  }

  void OnTlsHandshake(beast::error_code aEc) {
    if (fEnded) return;
    if (!aEc && QV_FAULT("tls handshake")) aEc = net::error::connection_reset;
    if constexpr (kSecure) {
      if (aEc) {
        std::string cause = "TLS handshake with " + Where() + " failed: " + aEc.message();
        long verify = SSL_get_verify_result(fWs.next_layer().native_handle());
        if (verify != X509_V_OK) cause += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
        QvWscForgetSession(fWs.next_layer().native_handle(), Where());
        return End(cause);
      }
    }
    StartUpgrade();
  }

  void StartUpgrade() {
    beast::get_lowest_layer(fWs).expires_never();  // the WebSocket layer keeps its own time-outs now
    websocket::stream_base::timeout t{};
    t.handshake_timeout = kUpgradeTimeout;
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    fWs.set_option(t);
    fWs.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(http::field::user_agent, "QvWebSocketClient/1.0"); }));
    // The size limit is kept here rather than by Beast: Beast's own failure ends in a close
    // whose teardown error hides the cause.
    fWs.read_message_max(0);
    fWs.async_handshake(fResponse, Where(), fOpt.fUrl.fTarget,
                        [self = this->shared_from_this()](beast::error_code ec) { self->OnUpgraded(ec); });
  }

  void OnUpgraded(beast::error_code aEc) {
    if (fEnded) return;
    if (aEc == websocket::error::upgrade_declined) {
      return End("WebSocket handshake rejected by " + Where() + ": HTTP " + std::to_string(fResponse.result_int()) +
                 " " + std::string(fResponse.reason()));
    }
    if (aEc) return End("WebSocket handshake with " + Where() + " failed: " + aEc.message());
    fOpen = true;
    fOwner.SessionOpened(this);
    DoRead();
    PumpWrites();
  }

  void DoRead() {
    fWs.async_read_some(fBuffer, kReadChunk, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->OnRead(ec);
    });
  }

  void OnRead(beast::error_code aEc) {
    if (fEnded) return;
    if (!aEc && QV_FAULT("socket read")) aEc = net::error::connection_reset;
    if (aEc) {
      if (fCloseStarted) return;  // our close handshake reports the end
      if (aEc == websocket::error::closed) return End("");  // the peer closed cleanly
      return End(Describe(aEc));
    }
    if (fBuffer.size() > fOpt.fReadMessageMax) {
      return End("Incoming message larger than " + std::to_string(fOpt.fReadMessageMax) +
                 " bytes; connection dropped");
    }
    if (fWs.is_message_done()) {
      if (fWs.got_text()) {
        fOwner.SessionMessage(this, beast::buffers_to_string(fBuffer.data()));
      } else {
        fOwner.SessionError(this, "Binary message of " + std::to_string(fBuffer.size()) + " bytes ignored");
      }
      fBuffer.consume(fBuffer.size());
    }
    DoRead();
  }

  void PumpWrites() {
    if (!fOpen || fEnded || fWriting || fCloseStarted) return;
    if (fOutbox.empty()) {
      if (fCloseRequested) StartClose();
      return;
    }
    fWriting = true;
    fWs.text(true);
    fWs.async_write(net::buffer(fOutbox.front().fText),
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->OnWritten(ec); });
  }

  void OnWritten(beast::error_code aEc) {
    if (!aEc && QV_FAULT("socket write")) aEc = net::error::broken_pipe;
    fWriting = false;
    QvWscOutgoing sent = std::move(fOutbox.front());
    fOutbox.pop_front();
    if (sent.fDone) sent.fDone->set_value(!aEc);
    if (fEnded) return;
    if (aEc) return End(Describe(aEc));
    PumpWrites();
  }

  void StartClose() {
    fCloseStarted = true;
    fWs.async_close(websocket::close_code::normal,
                    [self = this->shared_from_this()](beast::error_code ec) { self->OnClosed(ec); });
  }

  void OnClosed(beast::error_code aEc) {
    if (fEnded) return;
    // A peer that drops TCP right after the close frames shows up as a truncated stream: still clean.
    if (!aEc || aEc == net::ssl::error::stream_truncated || aEc == net::error::eof || aEc == websocket::error::closed) {
      return End("");
    }
    End("Close handshake with " + Where() + " failed: " + aEc.message());
  }

  std::string Describe(const beast::error_code& aEc) const {
    return "Connection to " + Where() + " lost: " + aEc.message();
  }

  void End(std::string aCause) {
    if (fEnded) return;
    fEnded = true;
    fCloseGuard.cancel();
    fResolver.cancel();
    beast::get_lowest_layer(fWs).close();
    // The text being written is settled by its own completion handler.
    while (fOutbox.size() > (fWriting ? 1u : 0u)) {
      if (fOutbox.back().fDone) fOutbox.back().fDone->set_value(false);
      fOutbox.pop_back();
    }
    if (fAbortRequested && !fCloseTimedOut) aCause.clear();
    if (fOpen) {
      fOwner.SessionEnded(this, aCause);
    } else {
      fOwner.SessionConnectFailed(this, aCause.empty() ? "Connection attempt to " + Where() + " cancelled" : aCause);
    }
  }

  QvWscSessionOwner& fOwner;
  QvBeastWscSessionOptions fOpt;
  Resolver fResolver;
  std::string fTlsPeer;  // "host:port" the TLS object points at: declared before fWs, so it outlives it
  websocket::stream<Transport> fWs;
  Timer fCloseGuard;
  websocket::response_type fResponse;
  beast::flat_buffer fBuffer;
  std::deque<QvWscOutgoing> fOutbox;
  bool fOpen = false;
  bool fEnded = false;
  bool fWriting = false;
  bool fCloseRequested = false;
  bool fCloseStarted = false;
  bool fCloseTimedOut = false;
  bool fAbortRequested = false;
};

}  // namespace

std::shared_ptr<QvWscSession> QvBeastMakeWscSession(net::io_context& aIo, QvWscSessionOwner& aOwner,
                                                    const QvBeastWscSessionOptions& aOptions) {
  if (aOptions.fUrl.fSecure) return std::make_shared<QvBeastWscSession<true>>(aIo, aOwner, aOptions);
  return std::make_shared<QvBeastWscSession<false>>(aIo, aOwner, aOptions);
}
