#include "platform/QvSerialPort.h"

#include <windows.h>

#include "platform/win32/QvWide.h"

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
  fReadTimeoutMs = 0;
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

QvSerialTimeouts QvSerialPort::SetReadTimeouts(uint32_t aMs) {
  if (fFd < 0) return QvSerialTimeouts::ReadFailed;
  HANDLE h = QvIntToHandle(fFd);
  COMMTIMEOUTS t{};
  if (!GetCommTimeouts(h, &t)) return QvSerialTimeouts::ReadFailed;
  // aMs == 0: return at once with what the queue holds. Otherwise the total time-out bounds the
  // wait for the first byte and the interval time-out the gap after each byte.
  t.ReadIntervalTimeout = aMs == 0 ? MAXDWORD : kIntervalTimeoutMs;
  t.ReadTotalTimeoutMultiplier = 0;
  t.ReadTotalTimeoutConstant = aMs == 0 ? 0 : (aMs >= MAXDWORD ? MAXDWORD - 1 : aMs);
  if (!SetCommTimeouts(h, &t)) return QvSerialTimeouts::WriteFailed;
  fReadTimeoutMs = aMs;
  return QvSerialTimeouts::Set;
}

int QvSerialPort::Read(uint8_t* aBuffer, size_t aCount, uint32_t aTimeoutMs, uint32_t& aErrorCode) {
  if (fFd < 0) {
    aErrorCode = ERROR_INVALID_HANDLE;
    return -1;
  }
  HANDLE h = QvIntToHandle(fFd);
  if (aTimeoutMs != fReadTimeoutMs && SetReadTimeouts(aTimeoutMs) != QvSerialTimeouts::Set) {
    aErrorCode = GetLastError();
    return -1;
  }
  DWORD n = 0;
  const DWORD want = aCount > 0x10000 ? 0x10000 : static_cast<DWORD>(aCount);
  if (!ReadFile(h, aBuffer, want, &n, nullptr)) {
    // The port's communication error flags say what went wrong (framing, overrun, parity, a
    // break); reading them also clears the error state, which would fail every further read.
    DWORD errors = 0;
    COMSTAT status{};
    aErrorCode = ClearCommError(h, &errors, &status) ? errors : GetLastError();
    return -1;
  }
  return static_cast<int>(n);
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
