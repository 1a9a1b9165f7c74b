// "tfhost check" on Linux: the service's path probed with Asio, Beast and OpenSSL (the stack the
// library's WebSocket client uses, so the answers match what the library meets), and the
// shopper form's browser runtime, WebKitGTK, loaded to read its version.
#include <dlfcn.h>

#include <utility>  // before Asio, whose awaitable.hpp needs std::exchange
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/QvPaths.h"
#include "tools/tfhost/TfCheckProbe.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds on the steady clock since aStart, so a change of the wall clock during a probe does
// not skew any step's Millis.
long Since(Clock::time_point aStart) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - aStart).count());
}

// Runs aIo until its work is done or aBound has passed; whatever still runs is cancelled by the
// caller closing its objects, then drained here.
void RunBounded(asio::io_context& aIo, std::chrono::seconds aBound) {
  // restart is needed because a previous run_for that ran out of work leaves the context stopped;
  // without it, each later step's run_for would return at once and its handler would never run.
  aIo.restart();
  // Returns when no handlers remain or after aBound, whichever comes first; it cancels nothing
  // itself, so the expiry set on the stream, or the resolver's cancel, is what ends a hung
  // operation.
  aIo.run_for(aBound);
}

// X509_NAME_oneline writes at most 512 bytes including the terminator, so a longer name is cut;
// the text is OpenSSL's one-line form of the name.
std::string NameOf(X509_NAME* aName) {
  char text[512];
  X509_NAME_oneline(aName, text, sizeof text);
  return text;
}

// Formats a bound for the report, e.g. 5 seconds becomes "5 s".
std::string Seconds(std::chrono::seconds aBound) { return std::to_string(aBound.count()) + " s"; }

// What a TLS handshake saw: the first reason the chain is not trusted, and whether the name fits.
struct TlsVerdict {
  // Empty means no certificate failed verification; only the first failure seen is kept (see the
  // verify callback).
  std::string WhyNotTrusted;
  // Starts true and is set false only by the host check on the server's own certificate.
  bool NameMatches = true;
};

// Takes the lines by value and returns them with one service line added per name, each marked not
// tried with Ok left true, so Problems and the verdict skip it; e.g. after a DNS failure this
// appends TCP, TLS and WebSocket upgrade.
std::vector<QvTfCheckLine> NotTried(std::vector<QvTfCheckLine> aLines, const std::vector<const char*>& aNames,
                                    const std::string& aBecause) {
  for (const char* name : aNames) {
    QvTfCheckLine line{"service", name};
    line.Tried = false;
    line.Found = "not tried: " + aBecause;
    aLines.push_back(line);
  }
  return aLines;
}

template <class Stream>
QvTfCheckLine Upgrade(asio::io_context& aIo, Stream&& aStream, const QvTfServiceAddress& aAddress, std::chrono::seconds aBound) {
  QvTfCheckLine line{"service", "WebSocket upgrade"};
  websocket::stream<std::decay_t<Stream>> ws(std::move(aStream));
  websocket::response_type response;
  // Preset to timed_out so that a handler that never ran still leaves a meaningful error; done
  // tells the two cases apart in the report.
  beast::error_code error = asio::error::timed_out;
  bool done = false;
  const auto start = Clock::now();
  // This expiry on the lowest layer is what ends a hung handshake: when it fires, the operation
  // completes with an error, and the extra second given to RunBounded lets that completion be
  // delivered.
  beast::get_lowest_layer(ws).expires_after(aBound);
  // The Host header is host:port as given in the address, e.g. "example.org:443", and the request
  // target is the URL's path and query.
  ws.async_handshake(response, aAddress.Host + ":" + aAddress.Port, aAddress.Target, [&](beast::error_code aError) {
    error = aError;
    done = true;
  });
  RunBounded(aIo, aBound + std::chrono::seconds(1));
  line.Millis = Since(start);
  if (!done || error) {
    line.Ok = false;
    // The HTTP status is appended only when a response was parsed, e.g. a server answering 404
    // gives "no upgrade: <message> (HTTP 404)".
    line.Found = "no upgrade: " + (done ? error.message() : "no answer within " + Seconds(aBound)) +
                 (response.result_int() != 0 ? " (HTTP " + std::to_string(response.result_int()) + ")" : "");
    line.Advice = "check the URL's path, and that no proxy or firewall between the till and the service blocks WebSocket";
    return line;
  }
  line.Found = "HTTP 101, WebSocket open on " + aAddress.Target;
  // A polite close, bounded; its outcome does not matter.
  ws.async_close(websocket::close_code::normal, [](beast::error_code) {});
  // The close gets its own 2 s expiry, and RunBounded gets 3 s, so the expiry's completion is
  // processed before the stream is destroyed.
  beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(2));
  RunBounded(aIo, std::chrono::seconds(3));
  return line;
}

}  // namespace

// Each step runs only if the one before it succeeded, and on a failure the remaining steps are
// appended as not tried, so every outcome yields the same five lines in the same order: name
// resolution, proxy, TCP, TLS, WebSocket upgrade.
std::vector<QvTfCheckLine> QvTfProbeService(const QvTfServiceAddress& aAddress, std::chrono::seconds aBound) {
  std::vector<QvTfCheckLine> lines;
  // One io_context serves every step; RunBounded restarts it before each.
  asio::io_context io;

  // Proxy: the library's client connects directly on this system; a proxy set for other programs
  // is worth knowing when the direct path fails.
  QvTfCheckLine proxy{"service", "proxy"};
  std::string proxySetting;
  // The first non-empty variable in this order wins, e.g. with both https_proxy and ALL_PROXY set,
  // only https_proxy is shown; the proxy line is always Ok and only informs.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    std::string value = QvEnvironmentValue(name);
    if (!value.empty()) {
      proxySetting = std::string(name) + "=" + value;
      break;
    }
  }
  proxy.Found = proxySetting.empty() ? "none: direct connection"
                                     : "direct connection (the library does not use " + proxySetting + ")";

  QvTfCheckLine dns{"service", "name resolution"};
  tcp::resolver resolver(io);
  tcp::resolver::results_type endpoints;
  // error and done are shared by the DNS, TCP and TLS steps, so each step resets them before it
  // starts.
  beast::error_code error = asio::error::timed_out;
  bool done = false;
  auto start = Clock::now();
  resolver.async_resolve(aAddress.Host, aAddress.Port, [&](beast::error_code aError, tcp::resolver::results_type aResults) {
    error = aError;
    endpoints = aResults;
    done = true;
  });
  RunBounded(io, aBound);
  dns.Millis = Since(start);
  // The resolver has no expiry of its own, so on time-out it is cancelled and the context is run
  // briefly, letting the cancelled handler run while error, endpoints and done still exist.
  if (!done) {
    resolver.cancel();
    RunBounded(io, std::chrono::seconds(1));
  }
  if (!done || error) {
    dns.Ok = false;
    dns.Found = aAddress.Host + " not resolved: " + (done ? error.message() : "no answer within " + Seconds(aBound));
    dns.Advice = "check the host name in the URL and the till's DNS settings";
    lines.push_back(dns);
    // The proxy line follows the DNS line in every outcome.
    lines.push_back(proxy);
    return NotTried(lines, {"TCP", "TLS", "WebSocket upgrade"}, "the name did not resolve");
  }
  std::string addresses;
  for (const auto& entry : endpoints) addresses += (addresses.empty() ? "" : ", ") + entry.endpoint().address().to_string();
  dns.Found = aAddress.Host + " is " + addresses;
  lines.push_back(dns);
  lines.push_back(proxy);

  QvTfCheckLine connect{"service", "TCP"};
  beast::tcp_stream tcpStream(io);
  // async_connect tries the endpoints in order until one accepts; this expiry bounds the whole
  // attempt, not each address.
  tcpStream.expires_after(aBound);
  error = asio::error::timed_out;
  done = false;
  tcp::endpoint reached;
  start = Clock::now();
  tcpStream.async_connect(endpoints, [&](beast::error_code aError, const tcp::endpoint& aEndpoint) {
    error = aError;
    reached = aEndpoint;
    done = true;
  });
  RunBounded(io, aBound + std::chrono::seconds(1));
  connect.Millis = Since(start);
  if (!done || error) {
    connect.Ok = false;
    connect.Found = "no connection to port " + aAddress.Port + ": " + (done ? error.message() : "no answer within " + Seconds(aBound));
    connect.Advice = "check that the service is up and that the till's firewall lets it reach port " + aAddress.Port;
    lines.push_back(connect);
    return NotTried(lines, {"TLS", "WebSocket upgrade"}, "no TCP connection");
  }
  connect.Found = "connected to " + reached.address().to_string() + " port " + std::to_string(reached.port());
  lines.push_back(connect);

  if (!aAddress.Secure) {
    QvTfCheckLine tls{"service", "TLS"};
    tls.Ok = false;
    tls.Found = "the URL asks for no TLS (ws://)";
    tls.Advice = "use the service's wss:// address";
    lines.push_back(tls);
    lines.push_back(Upgrade(io, std::move(tcpStream), aAddress, aBound));
    return lines;
  }

  // TLS with the system's trust store, as the library's client does; the handshake goes on past a
  // trust failure so that the chain and the upgrade can still be reported.
  QvTfCheckLine tls{"service", "TLS"};
  ssl::context context(ssl::context::tls_client);
  // Loads OpenSSL's default CA locations, which honour SSL_CERT_FILE and SSL_CERT_DIR when they
  // are set.
  context.set_default_verify_paths();
  context.set_verify_mode(ssl::verify_peer);
  TlsVerdict verdict;
  const std::string host = aAddress.Host;
  // Called once per certificate in the chain, from the top down to the server's own; returning
  // true keeps the handshake going, so trust problems are recorded in verdict instead of failing
  // the handshake.
  context.set_verify_callback([&verdict, host](bool aPreverified, ssl::verify_context& aContext) {
    X509_STORE_CTX* store = aContext.native_handle();
    if (!aPreverified && verdict.WhyNotTrusted.empty()) {
      X509* certificate = X509_STORE_CTX_get_current_cert(store);
      verdict.WhyNotTrusted = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
      if (certificate != nullptr) verdict.WhyNotTrusted += " (at " + NameOf(X509_get_subject_name(certificate)) + ")";
    }
    // The name check runs only at depth 0, the server's certificate, with preverified forced to
    // true so that it judges the name alone and not the chain's trust.
    if (X509_STORE_CTX_get_error_depth(store) == 0 && !ssl::host_name_verification(host)(true, aContext))
      verdict.NameMatches = false;
    return true;
  });
  beast::ssl_stream<beast::tcp_stream> tlsStream(std::move(tcpStream), context);
  // Sends SNI, so a server with several certificates presents the one for this host; without it
  // the chain shown could be a default certificate.
  SSL_set_tlsext_host_name(tlsStream.native_handle(), host.c_str());
  // A fresh expiry for the handshake, replacing the one used for the connect.
  beast::get_lowest_layer(tlsStream).expires_after(aBound);
  error = asio::error::timed_out;
  done = false;
  start = Clock::now();
  tlsStream.async_handshake(ssl::stream_base::client, [&](beast::error_code aError) {
    error = aError;
    done = true;
  });
  RunBounded(io, aBound + std::chrono::seconds(1));
  tls.Millis = Since(start);
  if (!done || error) {
    tls.Ok = false;
    tls.Found = "no TLS session: " + (done ? error.message() : "no answer within " + Seconds(aBound));
    tls.Advice = "check that the URL's port is the service's TLS port, and that nothing between intercepts it";
    lines.push_back(tls);
    return NotTried(lines, {"WebSocket upgrade"}, "no TLS session");
  }
  std::string chain;
  // On the client the peer chain starts with the server's certificate, so the text runs upward,
  // e.g. "CN=host <- CN=Intermediate (issued by CN=Root)"; the issuer is named only for the last
  // certificate sent.
  if (STACK_OF(X509)* certificates = SSL_get_peer_cert_chain(tlsStream.native_handle())) {
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
      X509* certificate = sk_X509_value(certificates, i);
      chain += (i == 0 ? "" : " <- ") + NameOf(X509_get_subject_name(certificate));
      if (i + 1 == sk_X509_num(certificates)) chain += " (issued by " + NameOf(X509_get_issuer_name(certificate)) + ")";
    }
  }
  // The negotiated protocol, e.g. "TLSv1.3".
  const std::string version = SSL_get_version(tlsStream.native_handle());
  if (!verdict.WhyNotTrusted.empty() || !verdict.NameMatches) {
    tls.Ok = false;
    // With both faults the text reads "<reason>; it is not for <host>"; with only the name fault,
    // just "it is not for <host>".
    tls.Found = version + ", certificate NOT trusted: " +
                (verdict.WhyNotTrusted.empty() ? std::string() : verdict.WhyNotTrusted) +
                (verdict.NameMatches ? "" : std::string(verdict.WhyNotTrusted.empty() ? "" : "; ") + "it is not for " + host) +
                "; chain: " + chain;
    // When the name does not match, the host-name advice is given even if the chain is also
    // untrusted.
    tls.Advice = verdict.NameMatches
                     ? "install the certificate of the issuer in the system's trust store (or name a bundle in SSL_CERT_FILE); "
                       "if the issuer is a company proxy, ask its administrator for its certificate"
                     : "use the host name the certificate was issued for in the URL";
  } else {
    tls.Found = version + ", certificate trusted; chain: " + chain;
  }
  lines.push_back(tls);
  // The upgrade runs over the TLS stream even when the certificate was not trusted, so both
  // results are reported.
  lines.push_back(Upgrade(io, std::move(tlsStream), aAddress, aBound));
  return lines;
}

// The folder argument is not used here; WebKitGTK is found by the dynamic loader's usual search.
QvTfCheckLine QvTfProbeBrowserRuntime(const std::string&) {
  QvTfCheckLine line{"form", "browser runtime"};
  // Kept loaded: a toolkit library does not expect to be unloaded before the process ends.
  void* webkit = ::dlopen("libwebkit2gtk-4.1.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (webkit == nullptr) {
    line.Ok = false;
    // dlerror gives the text of the last dynamic-loader failure, or null when there is none.
    const char* why = ::dlerror();
    line.Found = std::string("WebKitGTK 4.1 not found: ") + (why ? why : "unknown reason");
    line.Advice = "install the package of WebKitGTK 4.1 (libwebkit2gtk-4.1-0)";
    return line;
  }
  using VersionPart = unsigned (*)();
  // Each part is looked up separately; if any is missing, the version shows as unknown, while the
  // line stays Ok because the library itself loaded.
  auto major = reinterpret_cast<VersionPart>(::dlsym(webkit, "webkit_get_major_version"));
  auto minor = reinterpret_cast<VersionPart>(::dlsym(webkit, "webkit_get_minor_version"));
  auto micro = reinterpret_cast<VersionPart>(::dlsym(webkit, "webkit_get_micro_version"));
  line.Found = "WebKitGTK " + (major && minor && micro ? std::to_string(major()) + "." + std::to_string(minor()) + "." +
                                                            std::to_string(micro())
                                                      : std::string("(version unknown)"));
  return line;
}

// The one variable the temporary folder comes from on this system.
std::vector<std::string> QvTfTempFolderVariables() { return {"TMPDIR"}; }

std::string QvTfModulePath(void* aAddress) {
  Dl_info info{};
  // dladdr returns 0 when the address lies in no loaded object; dli_fname is the path the loader
  // recorded for the object.
  if (aAddress == nullptr || !::dladdr(aAddress, &info) || info.dli_fname == nullptr) return std::string();
  return info.dli_fname;
}

// Under AddressSanitizer: what WebKitGTK and its toolkit libraries keep once loaded (type and
// font caches) is theirs, not a leak of tfhost. Read only by sanitizer builds.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  // Each entry tells LeakSanitizer to ignore leaks whose stack has a frame in that library; the
  // sanitizer runtime looks this hook up by name, hence extern "C", default visibility and used.
  return "leak:libwebkit2gtk-4.1.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\nleak:libgtk-3.so\nleak:libgdk-3.so\nleak:libsoup-3.0.so\nleak:libfontconfig.so\n";
}
