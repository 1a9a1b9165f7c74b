#include "platform/posix/wsc/QvWscPreconnect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/posix/wsc/QvBeastWscSession.h"
#include "platform/posix/wsc/QvWscTls.h"

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point aDeadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

}  // namespace

bool QvWscPreconnect::Run(SSL_CTX* aContext, const QvWscUrl& aUrl) noexcept {
  {
    std::lock_guard<std::mutex> lock(fLock);
    if (fStopped.load(std::memory_order_acquire)) return false;
    fWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fWake < 0) return false;
  }
  bool verified = false;
  const bool waited = Pause(kAheadDelay);
  const Deadline connectDeadline = Clock::now() + kQvWscConnectTimeout;
  if (waited && Connect(aUrl, connectDeadline)) {
    SSL* ssl = SSL_new(aContext);
    // The peer text outlives the SSL object: the context's session cache files what it is issued
    // under this name, the one the connections look it up by.
    const std::string peer = QvWscHostPort(aUrl.fHost, aUrl.fPort);
    if (ssl != nullptr && SSL_set_fd(ssl, fSocket) == 1 && QvWscBindToHost(ssl, aUrl.fHost)) {
      QvWscOfferSession(ssl, peer);
      verified = Handshake(ssl, connectDeadline);
      if (verified) {
        SSL_shutdown(ssl);  // our close_notify; what the server sent after the handshake is read next
        ReadUntilClosed(ssl, Clock::now() + kQvWscCloseTimeout);
      } else {
        QvWscForgetSession(ssl, peer);
      }
    }
    SSL_free(ssl);
    ERR_clear_error();  // nothing of this run is anyone else's error
  }
  CloseSocket();
  std::lock_guard<std::mutex> lock(fLock);
  ::close(fWake);
  fWake = -1;
  return verified;
}

void QvWscPreconnect::Stop() noexcept {
  std::lock_guard<std::mutex> lock(fLock);
  fStopped.store(true, std::memory_order_release);
  if (fWake >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fWake, &one, sizeof one);
  }
}

void QvWscPreconnect::Reset() noexcept { fStopped.store(false, std::memory_order_release); }

bool QvWscPreconnect::Connect(const QvWscUrl& aUrl, Deadline aDeadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (IsIpAddressHost(aUrl.fHost) ? AI_NUMERICHOST : 0);
  addrinfo* found = nullptr;
  if (::getaddrinfo(aUrl.fHost.c_str(), aUrl.fPort.c_str(), &hints, &found) != 0) return false;
  bool connected = false;
  for (const addrinfo* a = found; a != nullptr && !connected && !fStopped.load(std::memory_order_acquire);
       a = a->ai_next)
    connected = ConnectTo(a->ai_addr, a->ai_addrlen, aDeadline);
  ::freeaddrinfo(found);
  return connected;
}

bool QvWscPreconnect::ConnectTo(const sockaddr* aAddress, unsigned aLength, Deadline aDeadline) {
  CloseSocket();
  fSocket = ::socket(aAddress->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fSocket < 0) return false;
  const int on = 1;
  ::setsockopt(fSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // as the connections' streams
  if (::connect(fSocket, aAddress, aLength) == 0) return true;
  if (errno != EINPROGRESS || !WaitFor(POLLOUT, aDeadline)) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return ::getsockopt(fSocket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

bool QvWscPreconnect::Handshake(SSL* aSsl, Deadline aDeadline) {
  for (;;) {
    const int result = SSL_connect(aSsl);
    if (result == 1) return true;
    switch (SSL_get_error(aSsl, result)) {
      case SSL_ERROR_WANT_READ:
        if (!WaitFor(POLLIN, aDeadline)) return false;
        break;
      case SSL_ERROR_WANT_WRITE:
        if (!WaitFor(POLLOUT, aDeadline)) return false;
        break;
      default:
        return false;  // refused, or the certificate does not verify for this host
    }
  }
}

void QvWscPreconnect::ReadUntilClosed(SSL* aSsl, Deadline aDeadline) {
  // TLS 1.3 servers send their session tickets after the handshake: reading processes them (the
  // context's new-session callback keeps them). Nothing else is expected; what comes is dropped.
  char scrap[4096];
  for (;;) {
    const int result = SSL_read(aSsl, scrap, sizeof scrap);
    if (result > 0) continue;
    const int error = SSL_get_error(aSsl, result);
    if (error == SSL_ERROR_WANT_READ) {
      if (!WaitFor(POLLIN, aDeadline)) return;
    } else if (error == SSL_ERROR_WANT_WRITE) {
      if (!WaitFor(POLLOUT, aDeadline)) return;
    } else {
      return;  // the server's close_notify, the end of the stream, or a failure: done either way
    }
  }
}

bool QvWscPreconnect::Pause(std::chrono::milliseconds aDelay) const {
  const Deadline end = Clock::now() + aDelay;
  pollfd wake = {fWake, POLLIN, 0};
  for (;;) {
    if (fStopped.load(std::memory_order_acquire)) return false;
    const int left = MsLeft(end);
    if (left == 0) return true;
    const int ready = ::poll(&wake, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 0) return false;
  }
}

bool QvWscPreconnect::WaitFor(short aEvents, Deadline aDeadline) const {
  pollfd fds[2] = {{fSocket, aEvents, 0}, {fWake, POLLIN, 0}};
  for (;;) {
    if (fStopped.load(std::memory_order_acquire)) return false;
    const int left = MsLeft(aDeadline);
    if (left == 0) return false;
    const int ready = ::poll(fds, 2, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents != 0) return false;
    // An error or hang-up is for the next read or write to report.
    if (fds[0].revents != 0) return true;
  }
}

void QvWscPreconnect::CloseSocket() {
  if (fSocket >= 0) ::close(fSocket);
  fSocket = -1;
}
