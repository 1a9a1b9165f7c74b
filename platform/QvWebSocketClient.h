#pragma once
// Secure WebSocket client of the service connection.
//
// Two threads per client, and only while it is in use: an I/O thread runs the connection
// (connect, TLS, reading, queued writing, close handshake, keep-alive watchdog), and an event
// thread raises the five events in order. Both start when the client is switched on (or given a
// text) and end once it has had nothing left to do for a second (no connection or attempt, no
// pending watchdog retry, every event raised), so that a use that follows at once finds them. A
// client not in use has no thread, and an idle one wakes once, to end them. A handler may block
// (a modal form): I/O goes on and later events wait their turn. No event is ever raised on the
// caller's thread, and none on the I/O thread unless the owner says its connect and disconnect
// handlers never block (SetQuickConnectionEvents).
//
// Certificates and host names are checked against the OpenSSL default verify paths, loaded once
// per process: by QvWscPrepareTls's thread when it is called, otherwise at the first secure
// connect. SSL_CERT_FILE (or SSL_CERT_DIR) must be set before then to trust an extra certificate.
// A certificate that does not verify fails the connect. TLS 1.2 at least. Sessions are resumed
// per host and port across all clients of the process (see QvWscTls.h).
//
// Every setter and operation may be called from any thread.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/QvError.h"

// Keep-alive watchdog: while active, reopens a dropped connection or retries a failed connect.
struct QvWscWatchdog {
  bool fEnabled = false;
  int fIntervalSeconds = 5;
  int fMaxAttempts = 0;  // consecutive failed attempts before giving up; 0 = unlimited
};

// Initialises OpenSSL now, with its one-time fetching of the algorithms TLS uses (about a
// millisecond; idempotent). A module that may be left loaded at process exit calls it as it
// loads, so OpenSSL's exit handler runs after the module's own teardown, and so that its first
// connection does not pay that fetch. Reads no certificate and no setting. Always true.
bool QvWscInitTls();

// Starts loading the trusted certificates of the default verify paths on a thread of its own,
// unless they are loaded or loading already, so that the first secure connect finds them ready (it
// waits, bounded, for a load in progress rather than loading them again). For a module that will
// probably connect soon (the driver calls it as a device opens); a process that never calls it
// loads them at its first secure connect. Given the wss:// address the module will connect to,
// the thread then opens and closes one TLS session with that service (no request is sent), so
// that the first connection resumes it instead of making a full handshake; where the system
// keeps TLS sessions itself, there is nothing to do. Returns at once. Never throws.
void QvWscPrepareTls(const std::string& aURL = std::string());
// Waits for the thread QvWscPrepareTls started, if any, to finish its load, stops a session being
// opened ahead, and joins the thread; at once when there is none. A module that calls
// QvWscPrepareTls calls this before it can be unloaded (the driver does as each device closes),
// never from a static destructor. Never throws.
void QvWscFinishTlsPreparation();

class QvWscClientBase;

class QvWebSocketClient {
public:
  using NotifyEvent = std::function<void()>;
  using TextEvent = std::function<void(const std::string&)>;
  using ExceptionEvent = std::function<void(const EQvError&)>;

  QvWebSocketClient();
  // Drops an open connection at once (no close handshake, no events) and joins the threads. It
  // waits for a handler that is running to return; from inside a handler it does not wait.
  ~QvWebSocketClient();
  QvWebSocketClient(const QvWebSocketClient&) = delete;
  QvWebSocketClient& operator=(const QvWebSocketClient&) = delete;

  // "wss://host:port/path" or "ws://...". Read at each connect; a malformed one fails that connect.
  void SetURL(const std::string& aURL);
  std::string GetURL() const;
  // Close handshake before the socket is closed (default off: the socket is just closed).
  void SetCleanDisconnect(bool aValue);
  // On: WriteText queues and returns at once. Off (default): WriteText waits until the text is
  // written or has failed (bounded).
  void SetQueueTextMessages(bool aValue);
  // Read when Active switches to true; switching Active to false stops it.
  void SetWatchdog(const QvWscWatchdog& aWatchdog);
  QvWscWatchdog GetWatchdog() const;
  // Trust only the certificates in this PEM file instead of the default verify paths (empty =
  // default). Its context is built at each connect of this client.
  void SetTrustedCertificateFile(const std::string& aFile);
  // Largest incoming message; a larger one is an error and drops the connection. Default 16 MiB.
  void SetReadMessageMax(std::size_t aBytes);

  // Handlers run on the event thread. Set them before activating; a change applies from the next event.
  // With quick connection events on, OnConnect and OnDisconnect run on the I/O thread instead
  // whenever no earlier event is waiting or running, one thread hop sooner for whoever waits on
  // them; they must then never block (no waiting, no call back into this client that waits).
  // Order is kept either way. Default off.
  void SetQuickConnectionEvents(bool aValue);
  void SetOnConnect(NotifyEvent aHandler);
  void SetOnDisconnect(NotifyEvent aHandler);
  void SetOnMessage(TextEvent aHandler);
  void SetOnError(TextEvent aHandler);
  void SetOnException(ExceptionEvent aHandler);

  // True starts connecting (a failed connect raises OnException with the cause, and no OnConnect);
  // false starts the close. Returns before the connection state changes. Switching to true while
  // active but not connected starts a new attempt at once.
  void SetActive(bool aValue);
  bool GetActive() const;
  // Whether the connection is open, as the I/O thread sees it (events may still be on their way).
  bool IsConnected() const;

  // Stops raising events: discards the pending ones and waits for a running handler to return
  // (from inside a handler it does not wait). The owner calls it before it tears down what the
  // handlers use; the destructor does it too.
  void StopEvents();

  // Sends one text message, in order with the others. Without a connection the text is discarded
  // and OnError says so.
  void WriteText(std::string aText);

private:
  std::unique_ptr<QvWscClientBase> fImpl;  // this platform's client (platform/common/wsc)
};
