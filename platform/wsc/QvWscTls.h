#pragma once
// TLS contexts of the WebSocket client. Loading the default verify paths takes tens of
// milliseconds, so the default context is built once per process, at the first secure connect:
// SSL_CERT_FILE / SSL_CERT_DIR must be set before then to take effect.
#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

// Process-wide context trusting the OpenSSL default verify paths. Throws EQvError when it cannot be built.
std::shared_ptr<boost::asio::ssl::context> QvWscDefaultTlsContext();

// A context trusting only the certificates of aCAFile (PEM). Throws EQvError when the file does not load.
std::shared_ptr<boost::asio::ssl::context> QvWscMakeTlsContext(const std::string& aCAFile);
