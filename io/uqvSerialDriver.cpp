/*
 * TComPort keeps one QvSerialPort handle for its whole life and opens it either by the set device
 * path or by the COM number's device path. Open applies the stored line parameters and releases
 * the device again if they cannot be set, so a port is only marked open when fully configured.
 * Read pushes a timeout to the device only when a new nonzero value arrives and remembers it in
 * fCurrentComTimeout. Writes and modem-line calls raise TComPortException on a closed port.
 */
#include "io/uqvSerialDriver.h"

#include "platform/QvSerialPort.h"

TComPort::TComPort(uint32_t aComNumber, uint32_t aBaudRate, uint8_t aDataBits, TStopBits aStopBits, TParity aParity)
    : fComNumber(aComNumber),
      fBaudRate(aBaudRate),
      fDataBits(aDataBits),
      fStopBits(aStopBits),
      fParity(aParity),
      fComHandle(std::make_unique<QvSerialPort>()) {}

TComPort::~TComPort() {
  try {
    Close();
  } catch (...) {
    // Closing never raises today; a destructor must not let anything through anyway.
  }
}

std::string TComPort::PortName() const {
  return fDevicePath.empty() ? "COM" + std::to_string(fComNumber) : fDevicePath;
}

void TComPort::RaiseOpenError(int aCode) {
  if (aCode == kQvSerialPortNotFound) throw TComPortException(PortName() + " is not a valid COM port.");
  throw TComPortException("Cannot open " + PortName() + " (error #" + std::to_string(aCode) + ").");
}

void TComPort::Open() {
  // Opening an already open port first purges and closes the old session.
  if (fIsOpen) Close();
  const int code = fComHandle->Open(fDevicePath.empty() ? QvComPortDevicePath(fComNumber) : fDevicePath);
  if (code != 0) RaiseOpenError(code);
  try {
    SetLineParameters(fBaudRate, fDataBits, fStopBits, fParity);
  } catch (...) {
    // A port whose line cannot be set up is of no use: do not keep it open.
    fComHandle->Close();
    throw;
  }
  fIsOpen = true;
  // Resetting to kNoTimeout makes the next Read with any nonzero timeout apply it to this new
  // handle, even when it equals the value the previous session used.
  fCurrentComTimeout = kNoTimeout;
}

void TComPort::Close() {
  if (fIsOpen) fComHandle->Purge();
  // The device is released even when the purge failed.
  fComHandle->Close();
  fIsOpen = false;
}

void TComPort::SetLineParameters(uint32_t aBaudRate, uint8_t aDataBits, TStopBits aStopBits, TParity aParity) {
  if (!fComHandle->GetState()) throw TComPortException("GetCommState failed!");
  if (!fComHandle->SetLineParameters(aBaudRate, aDataBits, static_cast<QvSerialStopBits>(aStopBits),
                                     static_cast<QvSerialParity>(aParity)))
    throw TComPortException("SetCommState failed!");
  // The fields change only after the device has accepted the new parameters, so the getters report
  // what the line actually uses.
  fBaudRate = aBaudRate;
  fDataBits = aDataBits;
  fStopBits = aStopBits;
  fParity = aParity;
}

int32_t TComPort::Read(uint8_t* aBuffer, uint32_t aCount, uint32_t aTimeout, uint32_t& aErrorCode) {
  if (!fIsOpen) throw TComPortException("Cannot read because COM port is not open.");
  // For example, Read with 500 sets the device timeout once; a following Read with 500 or 0 sets
  // nothing and keeps 500.
  if (aTimeout != 0 && aTimeout != fCurrentComTimeout) {
    SetReadTimeouts(aTimeout);
    fCurrentComTimeout = aTimeout;
  }
  // While no timeout has been set, the handle is asked to wait 0.
  const uint32_t wait = fCurrentComTimeout == kNoTimeout ? 0 : fCurrentComTimeout;
  uint32_t code = 0;
  const int n = fComHandle->Read(aBuffer, aCount, wait, code);
  if (n < 0) {
    aErrorCode = code;
    return -1;
  }
  return n;
}

void TComPort::SetReadTimeouts(uint32_t aTimeout) {
  switch (fComHandle->SetReadTimeouts(aTimeout)) {
    case QvSerialTimeouts::Set: return;
    case QvSerialTimeouts::ReadFailed: throw TComPortException("GetCommTimeouts failed.");
    case QvSerialTimeouts::WriteFailed: throw TComPortException("SetCommTimeouts failed.");
  }
}

uint32_t TComPort::WriteBuffer(const uint8_t* aBuffer, uint32_t aCount) {
  if (!fIsOpen) throw TComPortException("Cannot write because COM port is not open.");
  const int n = fComHandle->Write(aBuffer, aCount);
  if (n < 0) throw TComPortException("Write to com port failed.");
  return static_cast<uint32_t>(n);
}

bool TComPort::WriteText(const std::string& aBytes) {
  // WriteBuffer raises on a failed write; a short write only yields false here.
  return WriteBuffer(reinterpret_cast<const uint8_t*>(aBytes.data()), static_cast<uint32_t>(aBytes.size())) ==
         aBytes.size();
}

int32_t TComPort::GetBytesPending() const {
  const int n = fComHandle->BytesPending();
  // A negative answer from the handle reads as nothing pending.
  return n < 0 ? 0 : n;
}

void TComPort::ClearBuffers() {
  // Unlike SetDTR and SetRTS, a closed port is quietly ignored here.
  if (!fIsOpen) return;
  if (!fComHandle->Purge()) throw TComPortException("PurgeComm failed!");
}

void TComPort::SetDTR(bool aAssert) {
  if (!fIsOpen) throw TComPortException("SetDTR failed because COM port not open.");
  // A device without modem lines (a pseudo-terminal) has nothing to set.
  fComHandle->SetDTR(aAssert);
}

void TComPort::SetRTS(bool aAssert) {
  if (!fIsOpen) throw TComPortException("SetRTS failed because COM port not open.");
  fComHandle->SetRTS(aAssert);
}
