/*
 * Plays one scripted TCP peer on a background thread. The constructor listens on an ephemeral
 * loopback port and starts Run, which polls for one connection, hands it to the script as a Conn,
 * then closes it. fStop, set only by the destructor, ends every wait: the accept loop, reads and
 * pauses all check it at intervals of at most 50 ms. Recorded bytes and the done flag are guarded
 * by fLock, and fChanged is notified on each change, so the test thread can wait with timeouts.
 */
#include "tests/io/TestTcpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

int ListenOnLoopback(uint16_t& aPort) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("listen failed");
  }
  aPort = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

bool TestTcpPeer::Conn::Send(const std::string& aBytes) {
  size_t sent = 0;
  while (sent < aBytes.size()) {
    // MSG_NOSIGNAL makes a vanished client return an error instead of raising SIGPIPE; the loop
    // resends whatever a partial send left.
    const ssize_t n = send(fFd, aBytes.data() + sent, aBytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// SIZE_MAX is never reached, so this reads for the full aMs unless the client closes or the test
// stops.
std::string TestTcpPeer::Conn::ReadFor(int aMs) { return ReadAtLeast(SIZE_MAX, aMs); }

std::string TestTcpPeer::Conn::ReadAtLeast(size_t aCount, int aMs) {
  std::string got;
  const auto deadline = Clock::now() + std::chrono::milliseconds(aMs);
  while (got.size() < aCount && !fStop.load()) {
    // The remaining time is recomputed each round, and poll waits at most 50 ms so fStop is
    // noticed soon. A recv of 0 (orderly close) or an error ends the read.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fFd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 50))) <= 0) continue;
    char buf[4096];
    const ssize_t n = recv(fFd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Safe to call twice: fFd is -1 afterwards, which matters because Run closes again after the
// script.
void TestTcpPeer::Conn::Close() {
  if (fFd >= 0) {
    shutdown(fFd, SHUT_RDWR);
    close(fFd);
    fFd = -1;
  }
}

bool TestTcpPeer::Conn::Pause(int aMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(aMs);
  while (Clock::now() < until) {
    if (fStop.load()) return false;
    // Sleeps in slices of at most 5 ms, or aMs when smaller, so a stop is seen quickly.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(aMs, 5)));
  }
  return !fStop.load();
}

void TestTcpPeer::Conn::StaySilent() {
  while (Pause(20)) {
  }
}

TestTcpPeer::TestTcpPeer(Script aScript) : fScript(std::move(aScript)) {
  // Listening starts before the thread, so Port() is valid at once and a client may connect before
  // accept runs.
  fListenFd = ListenOnLoopback(fPort);
  fThread = std::thread([this] { Run(); });
}

TestTcpPeer::~TestTcpPeer() {
  // join waits for the script, so a script must keep checking the stop flag through Pause,
  // Stopping or its reads.
  fStop.store(true);
  fThread.join();
  close(fListenFd);
}

void TestTcpPeer::Run() {
  try {
    int fd = -1;
    // Only one connection is accepted; the 20 ms poll lets a stop end the wait.
    while (!fStop.load() && fd < 0) {
      pollfd p{fListenFd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) fd = accept4(fListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    // Stopped before any client came: the script never runs.
    if (fd < 0) return;
    Conn conn(fd, fStop, *this);
    fScript(conn);
    conn.Close();
  } catch (...) {
    // A failing script shows up as a failed expectation on the client side.
  }
  // Marked done under the lock, so RecordedWhenDone's predicate sees it.
  std::lock_guard<std::mutex> lock(fLock);
  fDone = true;
  fChanged.notify_all();
}

std::string TestTcpPeer::RecordedWhenDone(int aWaitMs) {
  std::unique_lock<std::mutex> lock(fLock);
  // Returns whatever is recorded, even when the wait times out.
  fChanged.wait_for(lock, std::chrono::milliseconds(aWaitMs), [&] { return fDone; });
  return fRecorded;
}

void TestTcpPeer::Record(const std::string& aBytes) {
  std::lock_guard<std::mutex> lock(fLock);
  fRecorded += aBytes;
  fChanged.notify_all();
}

std::string TestTcpPeer::Recorded(size_t aAtLeast, int aWaitMs) {
  std::unique_lock<std::mutex> lock(fLock);
  fChanged.wait_for(lock, std::chrono::milliseconds(aWaitMs), [&] { return fRecorded.size() >= aAtLeast; });
  return fRecorded;
}

// The listening socket is closed immediately, so the port has no listener.
uint16_t ClosedLoopbackPort() {
  uint16_t port = 0;
  close(ListenOnLoopback(port));
  return port;
}
