#pragma once
// TLS contexts of the WebSocket client. Loading the default verify paths takes tens of
// milliseconds, so the default context is built once per process, on the I/O thread of the first
// client as it is created (QvWscPrepareDefaultTls): SSL_CERT_FILE / SSL_CERT_DIR must be set before
// the first client is created to take effect.
//
// Every context keeps the sessions its connections were given (TLS 1.3 tickets, TLS 1.2 session
// ids), the last one per host and port, and the next connection to that host and port offers it.
// A server that refuses it gets a full handshake. A session is only ever offered to the host and
// port it came from, through the context that verified that host, so resumption never stands in
// for verifying a peer that was not verified.
#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

// Process-wide context trusting the OpenSSL default verify paths. Throws EQvError when it cannot be built.
std::shared_ptr<boost::asio::ssl::context> QvWscDefaultTlsContext();

// Builds the process-wide context now unless it is built already; a failure is left for the
// connect to report. Never throws.
void QvWscPrepareDefaultTls() noexcept;

// A context trusting only the certificates of aCAFile (PEM). Throws EQvError when the file does not load.
std::shared_ptr<boost::asio::ssl::context> QvWscMakeTlsContext(const std::string& aCAFile);

// Before the handshake of aSsl (made from one of the contexts above) with aPeer ("host:port"):
// offers the session kept for aPeer, and keeps the sessions the server issues on this connection.
// aPeer must outlive aSsl (the connection keeps it beside its stream).
void QvWscOfferSession(SSL* aSsl, const std::string& aPeer);
// After a failed handshake: the session kept for aPeer is not offered again.
void QvWscForgetSession(SSL* aSsl, const std::string& aPeer);
