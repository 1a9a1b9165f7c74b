#include "io/uQVIOHandler_TCP.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "io/uQVIOHandler_Text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds since aStart.
int64_t ElapsedMs(Clock::time_point aStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - aStart).count();
}

// Each wait for a byte lasts at most the read time-out; the read's deadline is looked at after
// every byte. So a peer that keeps sending past the deadline ends the read with the next byte
// ("Read Timeout"), and one that falls silent ends it with the client's time-out error. A read
// thus ends within twice the read time-out.
int32_t ByteWait(int32_t aTimeout) { return std::max<int32_t>(aTimeout, 1); }

std::string AsBytes(const std::vector<uint8_t>& aBytes) { return std::string(aBytes.begin(), aBytes.end()); }

std::vector<uint8_t> ToVector(const std::string& aBytes) { return std::vector<uint8_t>(aBytes.begin(), aBytes.end()); }

class EQvReadLimit : public EQvError {
public:
  EQvReadLimit() : EQvError("Read stopped after " + std::to_string(kIOHandler_TCP::kMaxReadLength) + " bytes") {}
};

}  // namespace

kIOHandler_TCP::kIOHandler_TCP(const kConnection* aConnection, const std::string& aFileName,
                               const std::string& aDirectory)
    : kIOHandler(aConnection, aFileName, aDirectory), fTCPClient(std::make_unique<tQV_TCPClient>()) {
  if (aConnection) {
    fTCPClient->Host = aConnection->fAddress;
    fTCPClient->Port = static_cast<uint16_t>(aConnection->fPort & 0xFFFF);
  }
  fTCPClient->ConnectTimeout = ConnectTimeout();
  fTCPClient->ReadTimeout = ReadTimeout();
}

kIOHandler_TCP::~kIOHandler_TCP() = default;

bool kIOHandler_TCP::GetConnected() {
  try {
    return fTCPClient->Connected();
  } catch (...) {
    return false;
  }
}

bool kIOHandler_TCP::Connect() {
  kIOHandler::Connect();
  Debug(let_info, "Host=" + fTCPClient->Host);
  Debug(let_info, "Port=" + std::to_string(fTCPClient->Port));
  try {
    fTCPClient->ConnectTimeout = ConnectTimeout();
    if (!fTCPClient->Connected()) fTCPClient->Connect();
    const bool connected = fTCPClient->Connected();
    if (!connected) WriteLog(let_error, "Connect Timeout", "");
    return connected;
  } catch (const std::exception& e) {
    WriteLog(let_error, "Connect Error", e.what());
    return false;
  }
}

bool kIOHandler_TCP::Disconnect() {
  // Also a connection the peer has closed: its socket is released now, not at the next Connect.
  fTCPClient->Disconnect();
  return !GetConnected();
}

void kIOHandler_TCP::ClearBuffers() { fTCPClient->ClearInputBuffer(); }

bool kIOHandler_TCP::InputBufferContainsData() { return fTCPClient->InputBufferSize() > 0; }

bool kIOHandler_TCP::Write(const std::string& aMessage) {
  WriteLog(let_info, "Write", aMessage);
  const int32_t codePage = CodePage();
  fTCPClient->Write(codePage != 0 ? QvTextToCodePage(aMessage, codePage) : QvTextToLatin1(aMessage));
  return true;
}

bool kIOHandler_TCP::WriteBytes(const std::vector<uint8_t>& aBytes) {
  WriteLog(let_info, "Write", QvBytesToText(aBytes));
  fTCPClient->Write(AsBytes(aBytes));
  return true;
}

void kIOHandler_TCP::ReadUpToBytes(const std::vector<uint8_t>& aChars, std::string& aBytes) {
  LogWaitingFor(aChars);
  const int32_t timeout = ReadTimeout();
  fTCPClient->ReadTimeout = timeout;
  const auto start = Clock::now();
  std::string& bytes = aBytes;
  try {
    for (;;) {
      const uint8_t b = fTCPClient->ReadByte(ByteWait(timeout));
      bytes += static_cast<char>(b);
      if (ElapsedMs(start) > timeout) {
        WriteLog(let_error, "Read Timeout", QvBytesToText(bytes));
        break;
      }
      if (std::find(aChars.begin(), aChars.end(), b) != aChars.end()) {
        WriteLog(let_info, "Read", QvBytesToText(bytes));
        break;
      }
      if (bytes.size() >= kMaxReadLength) throw EQvReadLimit();
    }
  } catch (const std::exception& e) {
    // The client's time-out, a lost connection, the read limit: the caller gets the error (and
    // ReadUpTo what came before it).
    WriteLog(let_error, "ReadUpTo Unexpected error", e.what());
    throw;
  }
}

std::string kIOHandler_TCP::ReadUpTo(const std::vector<uint8_t>& aChars) {
  std::string bytes;
  try {
    ReadUpToBytes(aChars, bytes);
  } catch (...) {
    // Logged; the text read before the error is the result.
  }
  return QvBytesToText(bytes);
}

std::vector<uint8_t> kIOHandler_TCP::ReadBytesUpTo(const std::vector<uint8_t>& aChars) {
  std::string bytes;
  ReadUpToBytes(aChars, bytes);
  return ToVector(bytes);
}

std::string kIOHandler_TCP::ReadChars(int32_t aCharsNum) {
  const int32_t timeout = ReadTimeout();
  fTCPClient->ReadTimeout = timeout;
  std::string bytes;
  try {
    bytes = fTCPClient->ReadBytes(static_cast<size_t>(std::max(aCharsNum, 0)), timeout, &bytes);
  } catch (const EQvTCPTimeout&) {
    // What arrived in time is the (short) result.
  } catch (const std::exception& e) {
    WriteLog(let_error, "ReadChars Unexpected error", e.what());
    return {};
  }
  const std::string text = QvBytesToText(bytes);
  LogRead(bytes.size() < static_cast<size_t>(std::max(aCharsNum, 0)), text);
  return text;
}

std::string kIOHandler_TCP::ReadAll() {
  const int32_t timeout = ReadTimeout();
  fTCPClient->ReadTimeout = timeout;
  const auto start = Clock::now();
  std::string bytes;
  try {
    for (;;) {
      bytes += static_cast<char>(fTCPClient->ReadByte(ByteWait(timeout)));
      if (ElapsedMs(start) > timeout) {
        WriteLog(let_error, "Read Timeout", QvBytesToText(bytes));
        break;
      }
      if (bytes.size() >= kMaxReadLength) throw EQvReadLimit();
    }
  } catch (const EQvTCPClosed&) {
    WriteLog(let_info, "Read", QvBytesToText(bytes));
  } catch (const std::exception& e) {
    // The client's time-out included: what came before it is the result.
    WriteLog(let_error, "ReadAll Unexpected error", e.what());
  }
  return QvBytesToText(bytes);
}

std::vector<uint8_t> kIOHandler_TCP::ReadAllBytes() {
  const int32_t timeout = ReadTimeout();
  fTCPClient->ReadTimeout = timeout;
  const auto start = Clock::now();
  std::string bytes;
  try {
    for (;;) {
      bytes += static_cast<char>(fTCPClient->ReadByte(ByteWait(timeout)));
      if (ElapsedMs(start) > timeout) {
        bytes.clear();
        WriteLog(let_error, "Read Timeout", "");
        return {};
      }
      if (bytes.size() >= kMaxReadLength) throw EQvReadLimit();
    }
  } catch (const EQvTCPClosed&) {
    WriteLog(let_info, "Read", QvBytesToText(bytes));
    return ToVector(bytes);
  } catch (const std::exception& e) {
    // The client's time-out included: bytes count only when the peer closed.
    WriteLog(let_error, "lTimeoutExpired", std::to_string(ElapsedMs(start)));
    WriteLog(let_error, "ReadAll Unexpected error", e.what());
  }
  return {};
}

std::vector<uint8_t> kIOHandler_TCP::ReadBytes(int32_t aCount) {
  return ToVector(fTCPClient->ReadBytes(static_cast<size_t>(std::max(aCount, 0)), fTCPClient->ReadTimeout));
}
