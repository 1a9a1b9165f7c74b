#pragma once
// TLS contexts of the WebSocket client. Loading the default verify paths takes tens of
// milliseconds, so the default context is built once per process: by QvWscPrepareTls's thread
// when a module asks for it early (the driver does as a device opens), otherwise by the first
// secure connect, on its client's I/O thread. SSL_CERT_FILE / SSL_CERT_DIR must be set before
// then to take effect. Given the service's address, that thread then opens one TLS session with
// it and closes it (QvWscPreconnect.h), so that the process's first connection resumes it.
//
// Every context keeps the sessions its connections were given (TLS 1.3 tickets, TLS 1.2 session
// ids), the last one per host and port, and the next connection to that host and port offers it.
// A server that refuses it gets a full handshake. A session is only ever offered to the host and
// port it came from, through the context that verified that host, so resumption never stands in
// for verifying a peer that was not verified.
#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>

#include <memory>
#include <string>

// Process-wide context trusting the OpenSSL default verify paths; loads it unless it is loaded,
// and waits (bounded) for a load in progress. Throws EQvError when it cannot be built or the load
// in progress does not finish in time.
std::shared_ptr<boost::asio::ssl::context> QvWscDefaultTlsContext();

// A context trusting only the certificates of aCAFile (PEM). Throws EQvError when the file does not load.
std::shared_ptr<boost::asio::ssl::context> QvWscMakeTlsContext(const std::string& aCAFile);

// "host:port" of a connection, "[v6 address]:port" for an IPv6 address: how errors name a peer,
// and the key its sessions are kept under.
std::string QvWscHostPort(const std::string& aHost, const std::string& aPort);

// Before the handshake of aSsl: the certificate must be issued for aHost (a name, or an IP address
// literal, matched as an address); a name also goes out as SNI. Chain verification alone would
// accept any trusted certificate. False when OpenSSL cannot take the check.
bool QvWscBindToHost(SSL* aSsl, const std::string& aHost);

// Before the handshake of aSsl (made from one of the contexts above) with aPeer (QvWscHostPort):
// offers the session kept for aPeer, and keeps the sessions the server issues on this connection.
// aPeer must outlive aSsl (the connection keeps it beside its stream). True when a session was
// offered.
bool QvWscOfferSession(SSL* aSsl, const std::string& aPeer);
// After a failed handshake: the session kept for aPeer is not offered again.
void QvWscForgetSession(SSL* aSsl, const std::string& aPeer);

// Ends the TLS session being opened ahead (QvWscPrepareTls with an address), if one is: for a
// connection that has no session to offer and would only compete with it. Never throws.
void QvWscStopSessionAhead();
