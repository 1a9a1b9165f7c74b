#pragma once
// Serial channel: one TComPort, read byte by byte with a deadline, up to a terminator or a count.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/uQVIOHandler_Base.h"
#include "io/uqvSerialDriver.h"

class kIOHandler_Serial : public kIOHandler {
public:
  // The port wait of each single read.
  static constexpr uint32_t kPortReadTimeoutMs = 100;
  // A read never collects more than this, so a device that sends without pause ends the read.
  static constexpr size_t kMaxReadLength = 1 << 20;

  // Port COM<n> from characters 4-6 of the serial-port setting, or the setting itself as the
  // device path when it starts with '/'. Raises "Parity invalid", "Stop Bits <n> invalid" and
  // the integer conversion error of a port name without a number.
  kIOHandler_Serial(const kConnection* aConnection, const std::string& aFileName, const std::string& aDirectory);
  kIOHandler_Serial(const kConnection& aConnection, const std::string& aFileName, const std::string& aDirectory)
      : kIOHandler_Serial(&aConnection, aFileName, aDirectory) {}
  ~kIOHandler_Serial() override;

  bool GetConnected() override;
  // Banner and line settings; opens the port and raises its errors.
  bool Connect() override;
  bool Disconnect() override;
  void ClearBuffers() override;
  bool Write(const std::string& aMessage) override;
  std::string ReadUpTo(const std::vector<uint8_t>& aChars) override;
  std::string ReadChars(int32_t aCharsNum) override;
  bool InputBufferContainsData() override;
  std::string ClassName() const override { return "kIOHandler_Serial"; }

  TComPort& ComPort() { return *fComPort; }

private:
  std::unique_ptr<TComPort> fComPort;
};
