#pragma once
// TCP channel: a raw byte connection to one host and port. Reads end on a terminator, a count,
// the peer's close or the read time-out; text goes out in the handler's code page.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/uQVIOHandler_Base.h"
#include "io/uQV_TCPClient.h"

class kIOHandler_TCP : public kIOHandler {
public:
  // A single read never collects more than this: a peer that floods without a terminator ends
  // the read here instead of filling memory.
  static constexpr size_t kMaxReadLength = 1 << 20;

  // Host := address, port := the low 16 bits of the connection's port.
  kIOHandler_TCP(const kConnection* aConnection, const std::string& aFileName, const std::string& aDirectory);
  kIOHandler_TCP(const kConnection& aConnection, const std::string& aFileName, const std::string& aDirectory)
      : kIOHandler_TCP(&aConnection, aFileName, aDirectory) {}
  ~kIOHandler_TCP() override;

  bool GetConnected() override;
  // Never raises: a refusal is logged as "Connect Error", running out of time as "Connect Timeout".
  bool Connect() override;
  bool Disconnect() override;
  void ClearBuffers() override;
  // Raises the client's errors.
  bool Write(const std::string& aMessage) override;
  bool WriteBytes(const std::vector<uint8_t>& aBytes);
  // The reads below never raise; each ends within the read time-out.
  std::string ReadUpTo(const std::vector<uint8_t>& aChars) override;
  std::string ReadChars(int32_t aCharsNum) override;
  std::string ReadAll() override;
  // Raises after logging.
  std::vector<uint8_t> ReadBytesUpTo(const std::vector<uint8_t>& aChars);
  // Bytes only when the peer closed the connection; empty after a deadline or an error.
  std::vector<uint8_t> ReadAllBytes();
  // Exactly aCount bytes within the client's current read time-out; logs nothing, raises.
  std::vector<uint8_t> ReadBytes(int32_t aCount);
  bool InputBufferContainsData() override;
  std::string ClassName() const override { return "kIOHandler_TCP"; }

  tQV_TCPClient& TCPClient() { return *fTCPClient; }

private:
  // Shared loop of ReadUpTo/ReadBytesUpTo: collects into aBytes; raises what ends it abnormally
  // after logging it.
  void ReadUpToBytes(const std::vector<uint8_t>& aChars, std::string& aBytes);

  std::unique_ptr<tQV_TCPClient> fTCPClient;
};
