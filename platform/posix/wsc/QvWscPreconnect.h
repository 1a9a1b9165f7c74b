#pragma once
// A TLS session opened ahead with the service a module is about to use, so that the first
// connection of a process resumes a session instead of making a full handshake (the server's
// signature and the chain checked, twice the processor time of a resumed one).
//
// Runs on the thread that loads the trusted certificates, right after them: a TCP connect, a
// handshake verified exactly as a connection's (chain, host name, SNI), then a TLS close, during
// which the session tickets the server sends after the handshake are read into the context's
// session cache. No HTTP request and no WebSocket upgrade: the server sees a connection that
// ends before it asks for anything. Whatever fails is dropped quietly; the first connection then
// makes the full handshake itself and reports what is wrong.
//
// Bounds: the connect and the handshake together kQvWscConnectTimeout, the close
// kQvWscCloseTimeout, as a connection's (QvBeastWscSession.h). A host name is looked up on the
// calling thread (no resolver thread of its own that could outlive it), bounded by the system's
// resolver. Stop, from any thread, ends a connect, handshake or close in progress at once; a
// look-up in progress ends by itself.
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/common/wsc/QvWscUrl.h"

class QvWscPreconnect {
public:
  QvWscPreconnect() = default;
  QvWscPreconnect(const QvWscPreconnect&) = delete;
  QvWscPreconnect& operator=(const QvWscPreconnect&) = delete;

  // On the preparing thread: opens and closes one TLS session with aUrl's host and port through
  // aContext (a context of QvWscTls.h, whose session cache keeps what the server issues). True
  // when the handshake was made and verified.
  bool Run(SSL_CTX* aContext, const QvWscUrl& aUrl) noexcept;
  // From any thread: the run in progress, and any later one, ends at once.
  void Stop() noexcept;
  // Makes a stopped object runnable again (no run may be in progress).
  void Reset() noexcept;
  bool Stopped() const noexcept { return fStopped.load(std::memory_order_acquire); }

private:
  using Deadline = std::chrono::steady_clock::time_point;

  bool Connect(const QvWscUrl& aUrl, Deadline aDeadline);
  bool ConnectTo(const struct sockaddr* aAddress, unsigned aLength, Deadline aDeadline);
  bool Handshake(SSL* aSsl, Deadline aDeadline);
  void ReadUntilClosed(SSL* aSsl, Deadline aDeadline);
  // Waits until the socket is ready for aEvents; false when the deadline passes or Stop is called.
  bool WaitFor(short aEvents, Deadline aDeadline) const;
  void CloseSocket();

  std::atomic<bool> fStopped{false};
  std::mutex fLock;  // guards fWake against Stop
  int fWake = -1;    // an eventfd Stop writes to, polled beside the socket during a run
  int fSocket = -1;  // the run's own
};
