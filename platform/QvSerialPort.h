#pragma once
// One serial port device: open without sharing, line parameters, timed reads, writes, purge,
// modem control lines, bytes pending. Failures come back as results, never as exceptions.
#include <cstddef>
#include <cstdint>
#include <string>

// In the order of the Windows parity and stop-bit codes.
enum class QvSerialParity { None, Odd, Even, Mark, Space };
enum class QvSerialStopBits { One, OneHalf, Two };

// Why the read time-outs could not be set: the port's time-outs could not be read, or not written.
enum class QvSerialTimeouts { Set, ReadFailed, WriteFailed };

// The system's error code for "no such port" (the Windows file-not-found code).
constexpr int kQvSerialPortNotFound = 2;

// The device of port COM n on this platform (COM1 is /dev/ttyS0; on Windows \\.\COM1).
std::string QvComPortDevicePath(uint32_t aComNumber);

class QvSerialPort {
public:
  // A read that got its first byte waits at most this long for each further one.
  static constexpr uint32_t kIntervalTimeoutMs = 100;
  // A write the device does not take within this time fails.
  static constexpr int kWriteLimitMs = 10000;

  QvSerialPort() = default;
  ~QvSerialPort();
  QvSerialPort(const QvSerialPort&) = delete;
  QvSerialPort& operator=(const QvSerialPort&) = delete;

  // Opens the device for reading and writing, held by us alone, in binary (raw) mode. 0 on
  // success, kQvSerialPortNotFound when there is no such port, else the system's error code.
  int Open(const std::string& aDevicePath);
  bool IsOpen() const { return fFd >= 0; }
  void Close();

  // Sets only the baud rate, data bits, stop bits and parity; false when the device refuses
  // them (or this platform cannot express them, as one and a half stop bits).
  bool GetState();
  bool SetLineParameters(uint32_t aBaudRate, uint8_t aDataBits, QvSerialStopBits aStopBits, QvSerialParity aParity);

  // Makes the following reads wait at most aMs for their first byte and kIntervalTimeoutMs for
  // each further one (0: return at once with what is there). On Windows these are the port's
  // time-outs, read, changed and written back (write time-outs untouched); elsewhere each read
  // takes its wait as it is called.
  QvSerialTimeouts SetReadTimeouts(uint32_t aMs);
  // Up to aCount bytes: waits at most aTimeoutMs for the first, then kIntervalTimeoutMs for each
  // further one (setting those time-outs first when they differ). 0 when nothing came; -1 on a
  // failure, with aErrorCode: on Windows the port's communication error flags (CE_FRAME,
  // CE_OVERRUN, ...), whose state the failed read clears; elsewhere the system's error code.
  int Read(uint8_t* aBuffer, size_t aCount, uint32_t aTimeoutMs, uint32_t& aErrorCode);
  // Bytes written, -1 on failure.
  int Write(const uint8_t* aBuffer, size_t aCount);
  // Drops both queues.
  bool Purge();
  // false where the device has no such line (a pseudo-terminal).
  bool SetDTR(bool aAssert);
  bool SetRTS(bool aAssert);
  // Bytes waiting in the input queue, -1 when the device cannot be asked.
  int BytesPending() const;

private:
  int fFd = -1;  // a descriptor, or on Windows the device handle as HandleToLong gives it
  uint32_t fReadTimeoutMs = 0;  // what SetReadTimeouts last set since opening
};
