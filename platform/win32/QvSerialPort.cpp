#include "platform/QvSerialPort.h"

#include <windows.h>

#include "platform/win32/QvWide.h"

namespace {

// Read time-outs in the two plain forms every serial driver honours: aMs == 0 returns at once
// with what the queue holds; otherwise a read of one byte waits up to aMs for it.
bool SetReadWait(HANDLE aPort, uint32_t aMs) {
  COMMTIMEOUTS t{};
  if (!GetCommTimeouts(aPort, &t)) return false;
  t.ReadIntervalTimeout = aMs == 0 ? MAXDWORD : 0;
  t.ReadTotalTimeoutMultiplier = 0;
  t.ReadTotalTimeoutConstant = aMs == 0 ? 0 : (aMs >= MAXDWORD ? MAXDWORD - 1 : aMs);
  return SetCommTimeouts(aPort, &t) != 0;
}

}  // namespace

std::string QvComPortDevicePath(uint32_t aComNumber) {
  // The device namespace form works for COM10 and above as well.
  return "\\\\.\\COM" + std::to_string(aComNumber);
}

QvSerialPort::~QvSerialPort() { Close(); }

int QvSerialPort::Open(const std::string& aDevicePath) {
  Close();
  // No sharing: a second opener (of ours or another program) is refused by the system.
  HANDLE h = CreateFileW(QvWiden(aDevicePath).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return kQvSerialPortNotFound;
    return static_cast<int>(code);
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) {
    // Something that is not a serial port (a file, another device).
    const DWORD code = GetLastError();
    CloseHandle(h);
    return code == ERROR_INVALID_HANDLE || code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED
               ? kQvSerialPortNotFound
               : static_cast<int>(code);
  }
  // Binary mode: no flow control, no character replacement, no error abort, every byte as it
  // comes; DTR and RTS on as a terminal program leaves them.
  dcb.fBinary = TRUE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;  // reads return at once until Read says otherwise
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(kWriteLimitMs);
  if (!SetCommState(h, &dcb) || !SetCommTimeouts(h, &timeouts)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    return static_cast<int>(code);
  }
  fFd = QvHandleToInt(h);
  return 0;
}

void QvSerialPort::Close() {
  if (fFd >= 0) {
    CloseHandle(QvIntToHandle(fFd));
    fFd = -1;
  }
}

bool QvSerialPort::GetState() {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  return fFd >= 0 && GetCommState(QvIntToHandle(fFd), &dcb);
}

bool QvSerialPort::SetLineParameters(uint32_t aBaudRate, uint8_t aDataBits, QvSerialStopBits aStopBits,
                                     QvSerialParity aParity) {
  if (fFd < 0 || aBaudRate == 0 || aDataBits < 5 || aDataBits > 8) return false;
  HANDLE h = QvIntToHandle(fFd);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) return false;
  dcb.BaudRate = aBaudRate;
  dcb.ByteSize = aDataBits;
  // The enumerations follow the DCB's codes.
  dcb.StopBits = static_cast<BYTE>(aStopBits);  // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
  dcb.Parity = static_cast<BYTE>(aParity);      // NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY
  dcb.fParity = aParity != QvSerialParity::None;
  return SetCommState(h, &dcb) != 0;
}

int QvSerialPort::Read(uint8_t* aBuffer, size_t aCount, uint32_t aTimeoutMs, uint32_t& aErrorCode) {
  if (fFd < 0) {
    aErrorCode = ERROR_INVALID_HANDLE;
    return -1;
  }
  HANDLE h = QvIntToHandle(fFd);
  size_t total = 0;
  uint32_t wait = aTimeoutMs;
  while (total < aCount) {
    DWORD n = 0;
    if (wait > 0) {
      // One byte, waiting at most `wait` for it.
      if (!SetReadWait(h, wait) || !ReadFile(h, aBuffer + total, 1, &n, nullptr)) {
        aErrorCode = GetLastError();
        return -1;
      }
      if (n == 0) break;  // the wait passed
      total += n;
      if (total == aCount) break;
    }
    // Then whatever else has come, without waiting.
    const size_t room = aCount - total;
    if (!SetReadWait(h, 0) ||
        !ReadFile(h, aBuffer + total, room > 0x10000 ? 0x10000 : static_cast<DWORD>(room), &n, nullptr)) {
      aErrorCode = GetLastError();
      return -1;
    }
    total += n;
    if (wait == 0 && n == 0) break;  // nothing there, and no waiting asked for
    wait = kIntervalTimeoutMs;
  }
  return static_cast<int>(total);
}

int QvSerialPort::Write(const uint8_t* aBuffer, size_t aCount) {
  if (fFd < 0) return -1;
  HANDLE h = QvIntToHandle(fFd);
  size_t written = 0;
  // The port's write time-out bounds each call; a call that the device did not finish in it
  // has written less than asked.
  while (written < aCount) {
    const DWORD want = aCount - written > 0x10000 ? 0x10000 : static_cast<DWORD>(aCount - written);
    DWORD n = 0;
    if (!WriteFile(h, aBuffer + written, want, &n, nullptr)) return -1;
    if (n < want) return -1;
    written += n;
  }
  return static_cast<int>(written);
}

bool QvSerialPort::Purge() {
  return fFd >= 0 && PurgeComm(QvIntToHandle(fFd), PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
}

bool QvSerialPort::SetDTR(bool aAssert) {
  return fFd >= 0 && EscapeCommFunction(QvIntToHandle(fFd), aAssert ? SETDTR : CLRDTR);
}

bool QvSerialPort::SetRTS(bool aAssert) {
  return fFd >= 0 && EscapeCommFunction(QvIntToHandle(fFd), aAssert ? SETRTS : CLRRTS);
}

int QvSerialPort::BytesPending() const {
  DWORD errors = 0;
  COMSTAT status{};
  if (fFd < 0 || !ClearCommError(QvIntToHandle(fFd), &errors, &status)) return -1;
  return static_cast<int>(status.cbInQue);
}
