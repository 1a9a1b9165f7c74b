#pragma once
// TCP client of the TCP channel: one connection to host:port over Boost.Asio, driven from the
// caller's thread (every operation runs the I/O context itself, bounded by its own wait), with an
// input buffer of bytes received but not yet consumed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/QvError.h"

// Any client failure: not connected, refused, reset, name not found.
class EQvTCPError : public EQvError {
public:
  using EQvError::EQvError;
};
// A wait for data (or for a send to finish) ran out.
class EQvTCPTimeout : public EQvTCPError {
public:
  using EQvTCPError::EQvTCPError;
};
// The peer closed the connection and every byte it sent has been consumed.
class EQvTCPClosed : public EQvTCPError {
public:
  using EQvTCPError::EQvTCPError;
};

class tQV_TCPClient {
public:
  // A send that the peer does not take within this time fails, so a peer that stops reading
  // cannot hold the caller.
  static constexpr int32_t kWriteLimitMs = 10000;
  // Bytes taken from the socket in one go; the input buffer never holds more.
  static constexpr size_t kReceiveChunk = 4096;

  tQV_TCPClient();
  ~tQV_TCPClient();
  tQV_TCPClient(const tQV_TCPClient&) = delete;
  tQV_TCPClient& operator=(const tQV_TCPClient&) = delete;

  std::string Host;
  uint16_t Port = 0;
  int32_t ConnectTimeout = 0;
  // The wait of ReadBytes; the channel sets it before its reads.
  int32_t ReadTimeout = 0;

  // true when connected within ConnectTimeout, false when the time ran out; raises EQvTCPError
  // when the connection fails (refused, unknown host).
  bool Connect();
  // Open, and not closed by the peer with nothing left to read.
  bool Connected() const;
  void Disconnect();

  // The next byte, waiting at most aWaitMs for it when the input buffer is empty.
  uint8_t ReadByte(int32_t aWaitMs);
  // Exactly aCount bytes within aWaitMs; on a time-out the bytes that did arrive are consumed and
  // returned in aPartial (when given) before EQvTCPTimeout is raised.
  std::string ReadBytes(size_t aCount, int32_t aWaitMs, std::string* aPartial = nullptr);
  // Sends every byte (within kWriteLimitMs).
  void Write(std::string_view aBytes);

  size_t InputBufferSize() const { return fBuffer.size() - fPos; }
  void ClearInputBuffer();

private:
  struct Impl;
  // Runs the context until the started operation completes or aWait passes; then aCancel stops
  // it and its handler runs. Returns false when the wait ran out.
  bool RunFor(std::chrono::milliseconds aWait, const std::function<void()>& aCancel);
  void FillBuffer(int32_t aWaitMs);

  std::unique_ptr<Impl> fImpl;
  std::string fBuffer;
  size_t fPos = 0;
  bool fPeerClosed = false;
};
