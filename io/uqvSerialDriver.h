#pragma once
// Unit uqvSerialDriver: TComPort, a small wrapper around one serial port.
#include <cstdint>
#include <memory>
#include <string>

#include "core/QvError.h"

class QvSerialPort;

enum TParity { ptNone, ptOdd, ptEven, ptMark, ptSpace };
enum TStopBits { sbOne, sbOneHalf, sbTwo };

class TComPortException : public EQvError {
public:
  using EQvError::EQvError;
};

class TComPort {
public:
  static constexpr uint32_t kNoTimeout = 0xFFFFFFFF;

  explicit TComPort(uint32_t aComNumber, uint32_t aBaudRate = 9600, uint8_t aDataBits = 8, TStopBits aStopBits = sbOne,
                    TParity aParity = ptNone);
  // Closes the port if it is open.
  ~TComPort();
  TComPort(const TComPort&) = delete;
  TComPort& operator=(const TComPort&) = delete;

  // A port given by its device path instead of its number (number 0). Used for ports outside the
  // COM numbering, such as a pseudo-terminal.
  void SetDevicePath(const std::string& aPath) { fDevicePath = aPath; }
  // "COM" + number, or the device path when one is set.
  std::string PortName() const;

  // Raises "COM<n> is not a valid COM port." or "Cannot open COM<n> (error #<code>).", and the
  // line-parameter errors (the port is then closed again).
  void Open();
  // Purges both directions and closes; the port is marked closed in any case.
  void Close();
  // Bytes read, 0 when aTimeout passed without data, -1 on a failure (aErrorCode then holds the
  // port's communication error flags on Windows, the system's error code elsewhere; the port's
  // error state is cleared). A timeout of 0 keeps the one last set; another new one is set on
  // the port first, raising "GetCommTimeouts failed." or "SetCommTimeouts failed." when that
  // fails. Raises on a closed port.
  int32_t Read(uint8_t* aBuffer, uint32_t aCount, uint32_t aTimeout, uint32_t& aErrorCode);
  // true when every byte was written.
  bool WriteText(const std::string& aBytes);
  void SetLineParameters(uint32_t aBaudRate, uint8_t aDataBits, TStopBits aStopBits, TParity aParity);
  int32_t GetBytesPending() const;
  // Drops both queues of an open port; raises "PurgeComm failed!" when that fails.
  void ClearBuffers();
  void SetDTR(bool aAssert);
  void SetRTS(bool aAssert);

  uint32_t ComNumber() const { return fComNumber; }
  uint32_t BaudRate() const { return fBaudRate; }
  uint8_t DataBits() const { return fDataBits; }
  TStopBits StopBits() const { return fStopBits; }
  TParity Parity() const { return fParity; }
  bool ComIsOpen() const { return fIsOpen; }
  uint32_t CurrentComTimeout() const { return fCurrentComTimeout; }
  static std::string DriverVersion() { return "1.0"; }

private:
  uint32_t WriteBuffer(const uint8_t* aBuffer, uint32_t aCount);
  void SetReadTimeouts(uint32_t aTimeout);
  [[noreturn]] void RaiseOpenError(int aCode);

  uint32_t fComNumber;
  uint32_t fBaudRate;
  uint8_t fDataBits;
  TStopBits fStopBits;
  TParity fParity;
  std::unique_ptr<QvSerialPort> fComHandle;
  bool fIsOpen = false;
  uint32_t fCurrentComTimeout = kNoTimeout;
  std::string fDevicePath;
};
