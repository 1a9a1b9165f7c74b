/*
 * Builds the client's TLS contexts. One shared context trusts the OpenSSL default verify paths and
 * is made once, on first use. Other contexts are made per call and trust only a given PEM file.
 * Both kinds start from NewClientContext, which requires peer verification and at least TLS 1.2.
 */
#include "platform/wsc/QvWscTls.h"

#include <openssl/ssl.h>

#include "base/QvError.h"
#include "platform/wsc/QvWebSocketClient.h"

namespace ssl = boost::asio::ssl;

namespace {
std::shared_ptr<ssl::context> NewClientContext() {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}
}  // namespace

bool QvWscInitTls() {
  OPENSSL_init_ssl(0, nullptr);
  return true;
}

std::shared_ptr<ssl::context> QvWscDefaultTlsContext() {
  // A function-local static is initialised once; if set_default_verify_paths fails, the throw
  // leaves it unbuilt, so the next call tries again.
  static const std::shared_ptr<ssl::context> kContext = [] {
    auto ctx = NewClientContext();
    boost::system::error_code ec;
    ctx->set_default_verify_paths(ec);
    if (ec) throw EQvError("Cannot load the default certificate verify paths: " + ec.message());
    return ctx;
  }();
  return kContext;
}

std::shared_ptr<ssl::context> QvWscMakeTlsContext(const std::string& aCAFile) {
  auto ctx = NewClientContext();
  boost::system::error_code ec;
  ctx->load_verify_file(aCAFile, ec);
  if (ec) throw EQvError("Cannot load trusted certificates from '" + aCAFile + "': " + ec.message());
  return ctx;
}
