#include "tools/simulator/SimServer.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <random>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

// The layer under the WebSocket stream, over TLS: passes everything through, but can hold its
// writes back for a while. A close frame from the client makes the WebSocket stream answer with
// its own at once; holding that answer is how a server with a slow close handshake looks.
template <class Next>
class HoldingStream {
public:
  using executor_type = typename Next::executor_type;

  // Takes ownership of the TLS stream; reads and teardown go straight to it.
  explicit HoldingStream(Next&& aNext) : fNext(std::move(aNext)) {}
  executor_type get_executor() noexcept { return fNext.get_executor(); }
  Next& next_layer() noexcept { return fNext; }
  const Next& next_layer() const noexcept { return fNext; }

  // Writes started from now on wait until aFor has passed.
  void HoldWrites(std::chrono::milliseconds aFor) { fHeldUntil = std::chrono::steady_clock::now() + aFor; }

  // Reads are never held; only writes can be delayed.
  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& aBuffers, Handler&& aHandler) {
    return fNext.async_read_some(aBuffers, std::forward<Handler>(aHandler));
  }

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& aBuffers, Handler&& aHandler) {
    // A write started before the deadline waits on a timer, then goes through even if the wait
    // failed. Example: HoldWrites(300 ms) at t=0 and a write at t=100 goes out at t=300; a write
    // at t=400 goes straight through. The timer is captured in its own handler so it lives until
    // it fires.
    return net::async_initiate<Handler, void(beast::error_code, std::size_t)>(
        [this](auto aDone, const Buffers& aData) {
          if (std::chrono::steady_clock::now() >= fHeldUntil) return fNext.async_write_some(aData, std::move(aDone));
          auto timer = std::make_shared<net::steady_timer>(fNext.get_executor(), fHeldUntil);
          timer->async_wait([this, timer, aData, done = std::move(aDone)](beast::error_code) mutable {
            fNext.async_write_some(aData, std::move(done));
          });
        },
        aHandler, aBuffers);
  }

private:
  Next fNext;
  // The default is the clock's epoch, so nothing is held until HoldWrites is called.
  std::chrono::steady_clock::time_point fHeldUntil{};
};

// The WebSocket stream's closing handshake ends with the layer below: TLS shutdown, then TCP.
template <class Next>
void teardown(beast::role_type aRole, HoldingStream<Next>& aStream, beast::error_code& aEc) {
  using beast::websocket::teardown;
  // The using-declaration lets the unqualified call find Beast's overload for the TLS stream, so
  // the close handshake ends with TLS and TCP teardown instead of stopping at this layer.
  teardown(aRole, aStream.next_layer(), aEc);
}

// Same forwarding for the asynchronous teardown that the WebSocket stream uses after a close.
template <class Next, class Handler>
void async_teardown(beast::role_type aRole, HoldingStream<Next>& aStream, Handler&& aHandler) {
  using beast::websocket::async_teardown;
  async_teardown(aRole, aStream.next_layer(), std::forward<Handler>(aHandler));
}

// Bounds the TLS handshake, each wait for an HTTP request and the TLS shutdown after a page.
constexpr std::chrono::seconds kHandshakeTimeout{10};

// Builds "SIM-<connection>-" plus 16 lowercase hex digits from a generator seeded once; for
// example, connection 3 gives "SIM-3-" followed by those digits.
std::string NewSocketId(int aConnection) {
  static std::mt19937_64 random{std::random_device{}()};
  char hex[17];
  // %016llx zero-pads to 16 digits; the 17th byte holds the terminator.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random()));
  return "SIM-" + std::to_string(aConnection) + "-" + hex;
}

// One WebSocket connection: reads requests, answers them through the dispatcher, unless a
// scenario says otherwise.
class WsSession : public SimPeer, public std::enable_shared_from_this<WsSession> {
public:
  // The socket id is fixed for the session's life and goes into every reply envelope it sends.
  WsSession(TlsStream&& aStream, SimServer& aServer, int aId)
      : fWs(std::move(aStream)), fServer(aServer), fId(aId), fSocketId(NewSocketId(aId)) {}

  // Must be called on a session owned by a shared_ptr, because it uses shared_from_this and
  // weak_from_this. On upgrade failure, no handler keeps the session, so it is freed.
  void Accept(SimHttpRequest aRequest) {
    // Beast's suggested server timeouts cover the upgrade handshake and idle connections.
    fWs.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // Weak: the stream holds the callback, and must not keep its own session alive.
    fWs.control_callback([weak = weak_from_this()](websocket::frame_type aKind, beast::string_view) {
      auto self = weak.lock();
      if (self && aKind == websocket::frame_type::close) self->OnCloseFrame();
    });
    fWs.async_accept(aRequest, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->fServer.Log().Note(self->fId, "upgrade failed: " + ec.message());
      self->fServer.Log().Note(self->fId, "connected");
      // The connection is reachable for Push only after the upgrade succeeds.
      self->fServer.AddPeer(self->fId, self);
      self->DoRead();
    });
  }

  // Untyped scenarios never apply here, because TakeForPush returns typed ones only. The messages
  // are wrapped in a callable, so Perform can drop them without sending.
  void Push(const std::string& aType, const SimReplies& aMessages) override {
    if (fDropped) return;
    Perform(fServer.Scenarios().TakeForPush(aType), aType, [aMessages] { return aMessages; });
  }

private:
  // The client's close frame has come; the stream answers it with the next write.
  void OnCloseFrame() {
    // Runs from the control callback while the close frame is being read, before the stream writes
    // its answer, so the hold covers that answer. One closedelay use is taken per close frame
    // received.
    auto delay = fServer.Scenarios().TakeCloseDelay();
    if (!delay) return;
    fServer.Log().Note(fId, "answering the close frame " + std::to_string(delay->fDelayMs) + " ms late");
    fWs.next_layer().HoldWrites(std::chrono::milliseconds(delay->fDelayMs));
  }

  // Only one read is outstanding; the next starts after the current message has been handled.
  void DoRead() {
    fWs.async_read(fBuffer, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  // A read error ends the loop. After a drop the error is expected and is not logged.
  void OnRead(beast::error_code aEc) {
    if (aEc) {
      if (!fDropped) fServer.Log().Note(fId, "closed: " + aEc.message());
      return;
    }
    // The message is copied out and the buffer emptied, so the next read starts clean.
    std::string text = beast::buffers_to_string(fBuffer.data());
    fBuffer.consume(fBuffer.size());
    fServer.Log().Received(fId, text);
    Handle(text);
    // A drop scenario sets fDropped during Handle, so no further read is started.
    if (!fDropped) DoRead();
  }

  void Handle(const std::string& aText) {
    // Parsing without exceptions yields a discarded value on bad JSON. That case, and valid JSON
    // that is not an object (such as [1] or 42), get an E98 error without consulting scenarios.
    nlohmann::ordered_json message = nlohmann::ordered_json::parse(aText, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
      Send(SimDispatcher::ErrorReply("E98", "Message is not a JSON object", fSocketId).dump());
      return;
    }
    SimRequest request;
    auto type = message.find("Type");
    // A missing or non-string Type becomes empty; such a message still goes through the scenarios,
    // where only an untyped scenario matches, and then to the dispatcher.
    request.fType = (type != message.end() && type->is_string()) ? type->get<std::string>() : std::string();
    request.fMessage = std::move(message);
    request.fSocketId = fSocketId;
    request.fConnectionId = fId;

    // The dispatcher runs only when Perform calls the callable, so error, close, noreply and drop
    // scenarios never reach the service.
    std::string requestType = request.fType;
    Perform(fServer.Scenarios().TakeForMessage(requestType), requestType,
            [self = shared_from_this(), request] { return self->fServer.Dispatcher().Dispatch(request); });
  }

  // Sends the normal messages (from aNormal), unless a scenario says otherwise.
  void Perform(const std::optional<SimScenario>& aScenario, const std::string& aType,
               std::function<SimReplies()> aNormal) {
    // Without a scenario, the dispatcher's replies are sent at once.
    if (!aScenario) return SendAll(aNormal());
    switch (aScenario->fAction) {
      case SimAction::sa_Error:
        SendAll({SimDispatcher::ErrorReply(aScenario->fCode, aScenario->fDescription, fSocketId)});
        break;
      case SimAction::sa_Close:
        Send(SimDispatcher::Envelope("Close", nlohmann::ordered_json::object(), fSocketId).dump());
        break;
      // The follow-up is taken when the delay starts, not when it ends. With Commit=delay:500 and
      // Commit=error:..., the error goes out 500 ms later. An untyped delay never looks for one
      // and always ends in the normal answer.
      case SimAction::sa_Delay: {
        auto timer = std::make_shared<net::steady_timer>(fServer.Io(), std::chrono::milliseconds(aScenario->fDelayMs));
        // A typed delay may slow down another reply action of that Type (an Error, say).
        std::optional<SimScenario> then;
        if (!aScenario->fType.empty()) then = fServer.Scenarios().TakeAfterDelay(aType);
        timer->async_wait([self = shared_from_this(), timer, aNormal, aType, then](beast::error_code ec) {
          if (ec || self->fDropped) return;
          if (then) return self->Perform(then, aType, aNormal);
          self->SendAll(aNormal());
        });
        break;
      }
      case SimAction::sa_NoReply:
        fServer.Log().Note(fId, "no reply to " + aType);
        break;
      case SimAction::sa_Drop:
        fServer.Log().Note(fId, "dropping the connection");
        // fDropped is set before the close, so later handlers stay silent and DoWrite stops.
        // Closing the lowest layer skips both the close frame and the TLS close_notify.
        fDropped = true;
        beast::get_lowest_layer(fWs).close();  // no close frame, no TLS close_notify
        break;
      case SimAction::sa_DropReply:
        // The service has done its work (a commit has issued its voucher); only its answer is lost.
        aNormal();
        fServer.Log().Note(fId, "handled " + aType + "; dropping the connection instead of answering");
        fDropped = true;
        beast::get_lowest_layer(fWs).close();
        break;
      case SimAction::sa_NonJson:
        Send(aScenario->fText);
        SendAll(aNormal());
        break;
      case SimAction::sa_Huge:
        // For huge, fDelayMs holds the size in bytes; the filler is one text message queued ahead
        // of the normal answer.
        Send(std::string(static_cast<std::size_t>(aScenario->fDelayMs), 'x'));
        SendAll(aNormal());
        break;
      case SimAction::sa_Trickle:
        // Trickled answers wait in their own queue until the outbox is empty. The pause comes from
        // the last trickle scenario and applies to everything still queued.
        for (const nlohmann::ordered_json& reply : aNormal()) fTrickles.push_back(reply.dump());
        fTrickleMs = aScenario->fDelayMs;
        if (!fWriting) DoWrite();
        break;
      case SimAction::sa_Reset:
        // Only the first reply is kept for the cut frame; any further replies are not sent.
        for (const nlohmann::ordered_json& reply : aNormal()) {
          fResetAfter = reply.dump();
          break;
        }
        if (!fWriting) DoWrite();
        break;
      default:
        break;  // connection-level and shaping actions are never chosen here
    }
  }

  void SendAll(const SimReplies& aReplies) {
    // Replacing bad UTF-8 rather than throwing: one odd text must not stop the service.
    for (const nlohmann::ordered_json& reply : aReplies) {
      // Compact output with non-ASCII characters kept as UTF-8.
      Send(reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
  }

  // The WebSocket stream allows one write at a time; fWriting makes later sends wait in the queue.
  void Send(std::string aText) {
    fOutbox.push_back(std::move(aText));
    if (!fWriting) DoWrite();
  }

  // Order of draining: whole messages in the outbox first, then trickles, then a pending reset.
  void DoWrite() {
    if (fDropped) return;
    if (fOutbox.empty() && !fTrickles.empty()) return Trickle(std::make_shared<std::string>(PopFront(fTrickles)), 0);
    if (fOutbox.empty() && !fResetAfter.empty()) return ResetMidFrame();
    if (fOutbox.empty()) return;
    fWriting = true;
    fWs.text(true);
    // The buffer points into the outbox's front element. push_back on a deque keeps references to
    // existing elements valid, so Send during the write does not move it.
    fWs.async_write(net::buffer(fOutbox.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->fWriting = false;
      // The message is popped whether or not it was written. After an error the loop stops and the
      // rest of the queue stays unsent.
      if (!ec) self->fServer.Log().Sent(self->fId, self->fOutbox.front());  // SEND means written
      self->fOutbox.pop_front();
      if (!ec) self->DoWrite();
    });
  }

  // Moves the front element out before removing it.
  static std::string PopFront(std::deque<std::string>& aQueue) {
    std::string front = std::move(aQueue.front());
    aQueue.pop_front();
    return front;
  }

  // One byte per frame (a fragmented text message), aMs apart.
  void Trickle(std::shared_ptr<std::string> aText, std::size_t aAt) {
    fWriting = true;
    fWs.text(true);
    const bool last = aAt + 1 >= aText->size();
    fWs.async_write_some(last, net::buffer(aText->data() + aAt, aText->empty() ? 0 : 1),
                         [self = shared_from_this(), aText, aAt, last](beast::error_code ec, std::size_t) {
                           // On error or drop, fWriting stays true and nothing more is written on
                           // this session.
                           if (ec || self->fDropped) return;
                           if (last) {
                             self->fWriting = false;
                             self->fServer.Log().Sent(self->fId, *aText);
                             return self->DoWrite();
                           }
                           auto timer = std::make_shared<net::steady_timer>(self->fServer.Io(),
                                                                            std::chrono::milliseconds(self->fTrickleMs));
                           timer->async_wait([self, timer, aText, aAt](beast::error_code tec) {
                             if (!tec && !self->fDropped) self->Trickle(aText, aAt + 1);
                           });
                         });
  }

  // The header of an unmasked text frame and the first half of its payload, written under the
  // WebSocket layer; then the socket is closed with SO_LINGER 0, which sends a TCP reset.
  void ResetMidFrame() {
    // fWriting is never cleared, so nothing is written after the partial frame.
    fWriting = true;
    // Cleared after the move so the string is surely empty and DoWrite will not start a second
    // reset.
    const std::string text = std::move(fResetAfter);
    fResetAfter.clear();
    // In WebSocket framing, this first byte is FIN plus the text opcode; the frame is unmasked, as
    // server frames are. Lengths under 126 fit in one byte; otherwise the byte 126 is followed by
    // a 16-bit big-endian length. Example: a 300-byte answer gives 126, 0x01, 0x2C, then 150
    // payload bytes.
    auto raw = std::make_shared<std::string>("\x81");
    if (text.size() < 126) {
      raw->push_back(static_cast<char>(text.size()));
    } else {
      raw->push_back(static_cast<char>(126));
      raw->push_back(static_cast<char>((text.size() >> 8) & 0xFF));
      raw->push_back(static_cast<char>(text.size() & 0xFF));
    }
    raw->append(text, 0, text.size() / 2);
    // The bytes are written to the layer under the WebSocket stream, so they are TLS-encrypted but
    // not framed again. The reset follows whatever the write's outcome.
    net::async_write(fWs.next_layer(), net::buffer(*raw), [self = shared_from_this(), raw](beast::error_code, std::size_t) {
      self->fServer.Log().Note(self->fId, "resetting the connection in the middle of a frame");
      self->fDropped = true;
      beast::error_code ignored;
      auto& socket = beast::get_lowest_layer(self->fWs).socket();
      // Lingering with a zero timeout makes the close send a TCP reset instead of a normal FIN.
      socket.set_option(net::socket_base::linger(true, 0), ignored);
      socket.close(ignored);
    });
  }

  websocket::stream<HoldingStream<TlsStream>> fWs;
  std::deque<std::string> fTrickles;  // answers still to trickle
  int fTrickleMs = 0;
  std::string fResetAfter;  // the answer whose frame is cut by a reset
  SimServer& fServer;
  int fId;
  std::string fSocketId;
  beast::flat_buffer fBuffer;
  std::deque<std::string> fOutbox;
  bool fWriting = false;
  bool fDropped = false;
};

// A new TLS connection: the handshake and the first HTTP request decide between a WebSocket
// upgrade and a page.
class TlsSession : public std::enable_shared_from_this<TlsSession> {
public:
  // Every connection's TLS stream uses the server's one shared context.
  TlsSession(tcp::socket&& aSocket, SimServer& aServer, int aId)
      : fStream(std::move(aSocket), aServer.Tls()), fServer(aServer), fId(aId) {}

  // The address of fOfferedSession is attached before the handshake so the ClientHello callback
  // can set it. It is detached in the handler, so it never outlives this session.
  void Run() {
    beast::get_lowest_layer(fStream).expires_after(kHandshakeTimeout);
    SSL_set_ex_data(fStream.native_handle(), SimOfferedSessionIndex(), &fOfferedSession);
    fStream.async_handshake(net::ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
      SSL* ssl = self->fStream.native_handle();
      SSL_set_ex_data(ssl, SimOfferedSessionIndex(), nullptr);
      // Logged even when the handshake then fails.
      if (self->fOfferedSession) self->fServer.Log().Note(self->fId, "offered a session");
      if (ec) return self->fServer.Log().Note(self->fId, "TLS handshake failed: " + ec.message());
      const bool resumed = SSL_session_reused(ssl) == 1;
      // Only successful handshakes are counted.
      self->fServer.CountHandshake(resumed);
      self->fServer.Log().Note(self->fId, std::string(resumed ? "resumed " : "full handshake ") + SSL_get_version(ssl));
      self->ReadRequest();
    });
  }

private:
  void ReadRequest() {
    // Each wait for a request, including later ones on a keep-alive connection, is bounded. On
    // timeout the read fails and the session is freed.
    beast::get_lowest_layer(fStream).expires_after(kHandshakeTimeout);
    http::async_read(fStream, fBuffer, fRequest, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->OnRequest(ec);
    });
  }

  void OnRequest(beast::error_code aEc) {
    if (aEc) return;  // the peer went away, or sent no request in time
    // The deadline is lifted once a request arrives; a WebSocket session then relies on its own
    // timeouts.
    beast::get_lowest_layer(fStream).expires_never();
    if (websocket::is_upgrade(fRequest)) {
      // A refuse use is taken only by upgrade requests; page requests leave it alone. The 503
      // closes the connection.
      if (fServer.Scenarios().TakeRefuse()) {
        fServer.Log().Note(fId, "refusing the WebSocket upgrade");
        SimHttpResponse refused{http::status::service_unavailable, fRequest.version()};
        refused.set(http::field::content_type, "text/plain");
        refused.body() = "Service unavailable (simulated)\n";
        return Respond(std::move(refused), false);
      }
      // The stream moves into the WebSocket session, which keeps the connection number. This
      // TlsSession is freed when the handler returns.
      std::make_shared<WsSession>(std::move(fStream), fServer, fId)->Accept(std::move(fRequest));
      return;
    }
    SimHttpResponse page = fServer.HandlePage(fRequest);
    Respond(std::move(page), fRequest.keep_alive());
  }

  // The response is stored in a member because the asynchronous write needs it to stay alive.
  void Respond(SimHttpResponse aResponse, bool aKeepAlive) {
    aResponse.keep_alive(aKeepAlive);
    aResponse.prepare_payload();
    fResponse = std::move(aResponse);
    http::async_write(fStream, fResponse, [self = shared_from_this(), aKeepAlive](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (aKeepAlive) {
        // The request is reset so fields of the previous one do not carry over. The buffer is
        // kept, because it may already hold the start of the next request.
        self->fRequest = {};
        return self->ReadRequest();
      }
      beast::get_lowest_layer(self->fStream).expires_after(kHandshakeTimeout);
      // The TLS shutdown is bounded by the timeout, and its result is ignored.
      self->fStream.async_shutdown([self](beast::error_code) {});
    });
  }

  TlsStream fStream;
  SimServer& fServer;
  int fId;
  bool fOfferedSession = false;  // set by the ClientHello callback during the handshake
  beast::flat_buffer fBuffer;
  SimHttpRequest fRequest;
  SimHttpResponse fResponse;
};

}  // namespace

// The index is allocated once and shared by every connection's SSL object.
int SimOfferedSessionIndex() {
  static const int kIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return kIndex;
}

// Runs for every handshake on this context. Connections without attached data are left alone. The
// callback always lets the handshake go on. A zero-length session_ticket extension only says
// tickets are supported, so it counts as no offer.
void SimWatchSessionOffers(net::ssl::context& aTls) {
  // A client offers a session in the pre_shared_key extension (TLS 1.3) or a non-empty
  // session_ticket extension (TLS 1.2): that is what a test of who gets offered what looks at.
  SSL_CTX_set_client_hello_cb(
      aTls.native_handle(),
      [](SSL* aSsl, int*, void*) -> int {
        auto* offered = static_cast<bool*>(SSL_get_ex_data(aSsl, SimOfferedSessionIndex()));
        const unsigned char* data = nullptr;
        std::size_t length = 0;
        bool psk = SSL_client_hello_get0_ext(aSsl, TLSEXT_TYPE_psk, &data, &length) == 1;
        bool ticket = SSL_client_hello_get0_ext(aSsl, TLSEXT_TYPE_session_ticket, &data, &length) == 1 && length > 0;
        if (offered != nullptr && (psk || ticket)) *offered = true;
        return SSL_CLIENT_HELLO_SUCCESS;
      },
      nullptr);
}

void SimServer::CountHandshake(bool aResumed) { ++(aResumed ? fResumed : fFullHandshakes); }

// Binds to loopback only. A port of 0 lets the system choose one, which fPort then reads back.
// Accepting starts here, but connections are served only while the io_context runs.
SimServer::SimServer(net::io_context& aIo, net::ssl::context& aTls, int aPort, SimDispatcher& aDispatcher,
                     SimScenarioBook& aScenarios, SimLog& aLog)
    : fIo(aIo),
      fTls(aTls),
      fDispatcher(aDispatcher),
      fScenarios(aScenarios),
      fLog(aLog),
      fAcceptor(aIo, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(aPort))) {
  fPort = fAcceptor.local_endpoint().port();
  Accept();
}

// The loop re-arms after each accept, including failed ones, and ends only when the wait is
// aborted or Stop has closed the acceptor. Connection numbers start at 1, and a failed accept uses
// none.
void SimServer::Accept() {
  fAcceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !fAcceptor.is_open()) return;
    if (!ec) std::make_shared<TlsSession>(std::move(socket), *this, fNextConnection++)->Run();
    Accept();
  });
}

void SimServer::Stop() {
  beast::error_code ignored;
  fAcceptor.close(ignored);
}

// Expired entries are pruned first so the map does not grow with closed connections; a new peer
// under an existing number replaces the old one.
void SimServer::AddPeer(int aConnection, std::weak_ptr<SimPeer> aPeer) {
  for (auto it = fPeers.begin(); it != fPeers.end();) it = it->second.expired() ? fPeers.erase(it) : std::next(it);
  fPeers[aConnection] = std::move(aPeer);
}

// Returns false for an unknown or expired connection, and removes the expired entry.
bool SimServer::Push(int aConnection, const std::string& aType, const SimReplies& aMessages) {
  auto it = fPeers.find(aConnection);
  if (it == fPeers.end()) return false;
  std::shared_ptr<SimPeer> peer = it->second.lock();
  if (!peer) {
    fPeers.erase(it);
    return false;
  }
  peer->Push(aType, aMessages);
  return true;
}

// The query is cut before an exact path lookup: "/support?x=1" looks up "/support". The 404 echoes
// the request's HTTP version.
SimHttpResponse SimServer::HandlePage(const SimHttpRequest& aRequest) const {
  std::string target(aRequest.target());
  std::string path = target.substr(0, target.find('?'));
  auto it = fPages.find(path);
  if (it != fPages.end()) return it->second(aRequest);
  SimHttpResponse notFound{http::status::not_found, aRequest.version()};
  notFound.set(http::field::content_type, "text/plain");
  notFound.body() = "Not found\n";
  return notFound;
}
