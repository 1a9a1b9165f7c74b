/*
 * Wraps a Boost.Asio TCP socket so that each blocking step runs the io_context for a limited time:
 * resolve and connect share the connect time-out, each refill waits a caller-given time, and a
 * write waits kWriteLimitMs. RunFor cancels and drains any operation still pending when its wait
 * ends. Received data sits in fBuffer with read position fPos. ReadByte and ReadBytes refill it
 * only once it is empty. After the peer closes or the socket fails, fPeerClosed is set and later
 * refills raise.
 */
#include "io/uQV_TCPClient.h"

#include <algorithm>
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;

struct tQV_TCPClient::Impl {
  asio::io_context Io;
  // Io is declared first, so it is built before the socket and destroyed after it.
  tcp::socket Socket{Io};
};

namespace {

std::chrono::milliseconds AtLeastOne(int64_t aMs) { return std::chrono::milliseconds(std::max<int64_t>(aMs, 1)); }

}  // namespace

tQV_TCPClient::tQV_TCPClient() : fImpl(std::make_unique<Impl>()) {}

tQV_TCPClient::~tQV_TCPClient() { Disconnect(); }

bool tQV_TCPClient::RunFor(std::chrono::milliseconds aWait, const std::function<void()>& aCancel) {
  // restart is needed because a previous run leaves the context stopped, and run_for would return
  // at once.
  fImpl->Io.restart();
  fImpl->Io.run_for(aWait);
  // The context is stopped only when it ran out of work, meaning the pending handler has already
  // completed.
  if (fImpl->Io.stopped()) return true;
  aCancel();
  // The cancelled handler still has to run before its locals go out of scope.
  fImpl->Io.restart();
  fImpl->Io.run();
  return false;
}

bool tQV_TCPClient::Connect() {
  // Resets the buffer and the peer-closed flag, so a reconnect starts clean.
  Disconnect();
  const auto deadline = std::chrono::steady_clock::now() + AtLeastOne(ConnectTimeout);
  // Resolve and connect share one deadline. A deadline already passed still gives each step a 1 ms
  // run.
  auto remaining = [&] {
    return AtLeastOne(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
  };

  tcp::resolver resolver(fImpl->Io);
  boost::system::error_code ec = asio::error::would_block;
  tcp::resolver::results_type endpoints;
  resolver.async_resolve(Host, std::to_string(Port), [&](const boost::system::error_code& e, tcp::resolver::results_type r) {
    ec = e;
    endpoints = std::move(r);
  });
  // Running out of time while resolving returns false; a resolver error raises.
  if (!RunFor(remaining(), [&] { resolver.cancel(); }) || ec == asio::error::operation_aborted) return false;
  if (ec) throw EQvTCPError(ec.message());

  ec = asio::error::would_block;
  asio::async_connect(fImpl->Socket, endpoints, [&](const boost::system::error_code& e, const tcp::endpoint&) { ec = e; });
  const bool done = RunFor(remaining(), [&] {
    boost::system::error_code ignored;
    fImpl->Socket.close(ignored);
  });
  // A connect that ran out of time returns false with the socket closed, so Connected stays false.
  if (!done || ec == asio::error::operation_aborted) {
    boost::system::error_code ignored;
    fImpl->Socket.close(ignored);
    return false;
  }
  if (ec) {
    boost::system::error_code ignored;
    fImpl->Socket.close(ignored);
    throw EQvTCPError(ec.message());
  }
  boost::system::error_code ignored;
  fImpl->Socket.set_option(tcp::no_delay(true), ignored);
  return true;
}

// After the peer closes, the connection counts as open only while buffered bytes remain, so data
// received before the close can still be read.
bool tQV_TCPClient::Connected() const { return fImpl->Socket.is_open() && (!fPeerClosed || InputBufferSize() > 0); }

void tQV_TCPClient::Disconnect() {
  boost::system::error_code ignored;
  if (fImpl->Socket.is_open()) {
    fImpl->Socket.shutdown(tcp::socket::shutdown_both, ignored);
    fImpl->Socket.close(ignored);
  }
  // Runs even when the socket is already closed, so the buffer and flag are always reset.
  ClearInputBuffer();
  fPeerClosed = false;
}

void tQV_TCPClient::ClearInputBuffer() {
  fBuffer.clear();
  fPos = 0;
}

void tQV_TCPClient::FillBuffer(int32_t aWaitMs) {
  if (!fImpl->Socket.is_open()) throw EQvTCPError("Not Connected.");
  if (fPeerClosed) throw EQvTCPClosed("Connection Closed Gracefully.");
  char chunk[kReceiveChunk];
  boost::system::error_code ec = asio::error::would_block;
  size_t received = 0;
  // Completes with at least one byte or an error. Up to kReceiveChunk bytes then replace the
  // buffer.
  fImpl->Socket.async_read_some(asio::buffer(chunk), [&](const boost::system::error_code& e, size_t n) {
    ec = e;
    received = n;
  });
  const bool done = RunFor(AtLeastOne(aWaitMs), [&] {
    boost::system::error_code ignored;
    fImpl->Socket.cancel(ignored);
  });
  // A time-out does not set fPeerClosed, so a later read can still succeed.
  if (!done || ec == asio::error::operation_aborted) throw EQvTCPTimeout("Read timed out.");
  if (ec == asio::error::eof) {
    fPeerClosed = true;
    throw EQvTCPClosed("Connection Closed Gracefully.");
  }
  if (ec) {
    fPeerClosed = true;  // reset or broken: nothing more will come
    throw EQvTCPError(ec.message());
  }
  fBuffer.assign(chunk, received);
  fPos = 0;
}

uint8_t tQV_TCPClient::ReadByte(int32_t aWaitMs) {
  if (InputBufferSize() == 0) FillBuffer(aWaitMs);
  // FillBuffer either leaves at least one byte or raises, so the index is in range here.
  return static_cast<uint8_t>(fBuffer[fPos++]);
}

std::string tQV_TCPClient::ReadBytes(size_t aCount, int32_t aWaitMs, std::string* aPartial) {
  // One deadline covers all refills; each FillBuffer gets only the time left.
  const auto deadline = std::chrono::steady_clock::now() + AtLeastOne(aWaitMs);
  std::string result;
  try {
    while (result.size() < aCount) {
      if (InputBufferSize() == 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) throw EQvTCPTimeout("Read timed out.");
        FillBuffer(static_cast<int32_t>(left));
      }
      const size_t take = std::min(aCount - result.size(), InputBufferSize());
      result.append(fBuffer, fPos, take);
      fPos += take;
    }
  } catch (const EQvTCPError&) {
    // Errors of type EQvTCPError, or types derived from it, hand back what was collected before
    // they are rethrown.
    if (aPartial) *aPartial = std::move(result);
    throw;
  }
  return result;
}

void tQV_TCPClient::Write(std::string_view aBytes) {
  if (!fImpl->Socket.is_open()) throw EQvTCPError("Not Connected.");
  boost::system::error_code ec = asio::error::would_block;
  // async_write completes only after all bytes are written or an error occurs.
  asio::async_write(fImpl->Socket, asio::buffer(aBytes.data(), aBytes.size()),
                    [&](const boost::system::error_code& e, size_t) { ec = e; });
  const bool done = RunFor(std::chrono::milliseconds(kWriteLimitMs), [&] {
    boost::system::error_code ignored;
    fImpl->Socket.cancel(ignored);
  });
  // On time-out some of the bytes may already have been sent.
  if (!done || ec == asio::error::operation_aborted) throw EQvTCPTimeout("Write timed out.");
  if (ec) throw EQvTCPError(ec.message());
}
