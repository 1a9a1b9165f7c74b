#pragma once
// A TLS session opened ahead with the service a module is about to use, so that the first
// connection of a process resumes a session instead of making a full handshake (the server's
// signature and the chain checked, twice the processor time of a resumed one).
//
// Runs on the thread that loads the trusted certificates, once they are loaded and a short pause
// has passed: a TCP connect, a handshake verified exactly as a connection's (chain, host name,
// SNI), then a TLS close, during which the session tickets the server sends after the handshake
// are read into the context's session cache. No HTTP request and no WebSocket upgrade: the server
// sees a connection that ends before it asks for anything. Whatever fails is dropped quietly; the
// first connection then makes the full handshake itself and reports what is wrong.
//
// The pause leaves the processor and the service to an operation that follows its device's open
// at once: that connection has no session to offer whatever happens, and a handshake ahead begun
// a moment before it only slows its own down (the service works on both). It stops the run
// before it begins; a device used later finds the session ready.
//
// Bounds: the connect and the handshake together kQvWscConnectTimeout, the close
// kQvWscCloseTimeout, as a connection's (QvBeastWscSession.h). A host name is looked up on the
// calling thread (no resolver thread of its own that could outlive it), bounded by the system's
// resolver. Stop, from any thread, ends the pause, a connect, handshake or close in progress at
// once; a look-up in progress ends by itself.
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/common/wsc/QvWscUrl.h"

class QvWscPreconnect {
public:
  // How long a run waits before it connects.
  static constexpr std::chrono::milliseconds kAheadDelay{50};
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

  // Waits aDelay; false when Stop comes first.
  bool Pause(std::chrono::milliseconds aDelay) const;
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
