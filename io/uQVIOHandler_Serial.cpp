/*
 * Drives a serial device through one TComPort. The constructor turns the connection's port, parity
 * and stop-bit settings into port parameters and raises for any it cannot map. Connect logs those
 * settings and opens the port, and Write sends text in the ANSI code page. Both reads repeat
 * single-byte reads with a 100 ms port wait, checking the handler's read time-out after each
 * attempt. The collected bytes then become text, one character per byte, and are logged together
 * with whether the deadline ended the read.
 */
#include "io/uQVIOHandler_Serial.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "io/uQVIOHandler_Text.h"
#include "platform/QvCodePage.h"
#include "platform/QvPaths.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t ElapsedMs(Clock::time_point aStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - aStart).count();
}

// Decimal number in characters 4 to 6 of the port name (COM12 gives 12).
uint32_t PortNumber(const std::string& aPortName) {
  // Takes at most three characters from index 3: "COM12" gives "12" and "COM1234" gives "123". A
  // name of three characters or fewer gives an empty string, which fails below.
  const std::string digits = aPortName.size() > 3 ? aPortName.substr(3, 3) : std::string();
  bool ok = !digits.empty();
  uint32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  // Any non-digit, as in "COM1A", or an empty digit string raises instead of returning a partial
  // number.
  if (!ok) throw EQvError("'" + digits + "' is not a valid integer value");
  return n;
}

TParity ToPortParity(qvParity aParity) {
  switch (aParity) {
    case qvParity::None: return ptNone;
    case qvParity::Even: return ptEven;
    case qvParity::Odd: return ptOdd;
  }
  // Reached only for a value outside the three named enumerators.
  throw EQvError("Parity invalid");
}

TStopBits ToPortStopBits(int32_t aStopBits) {
  if (aStopBits == 1) return sbOne;
  if (aStopBits == 2) return sbTwo;
  throw EQvError("Stop Bits " + std::to_string(aStopBits) + " invalid");
}

const char* ParityName(TParity aParity) {
  switch (aParity) {
    case ptNone: return "none";
    case ptOdd: return "odd";
    case ptEven: return "even";
    case ptMark: return "mark";
    case ptSpace: return "space";
  }
  return "";
}

const char* StopBitsName(TStopBits aStopBits) {
  switch (aStopBits) {
    case sbOne: return "1";
    case sbOneHalf: return "1.5";
    case sbTwo: return "2";
  }
  return "";
}

// A port in error (a device that hung up) fails each read at once: waiting the port time-out
// before asking again keeps a read to one attempt per port wait instead of a busy loop.
void PauseAfterFailedRead() { std::this_thread::sleep_for(std::chrono::milliseconds(kIOHandler_Serial::kPortReadTimeoutMs)); }

}  // namespace

kIOHandler_Serial::kIOHandler_Serial(const kConnection* aConnection, const std::string& aFileName,
                                     const std::string& aDirectory)
    : kIOHandler(aConnection, aFileName, aDirectory) {
  const kConnection defaults;
  // Without a connection, the settings come from a default-constructed kConnection.
  const kConnection& c = aConnection ? *aConnection : defaults;
  const bool isPath = QvIsAbsolutePath(c.fSerialPort);
  // A path-style port gets number 0; the device path set after construction selects the port
  // instead.
  const uint32_t number = isPath ? 0 : PortNumber(c.fSerialPort);
  const TParity parity = ToPortParity(c.fParity);
  const TStopBits stopBits = ToPortStopBits(c.fStopBits);
  // Only the low 8 bits of the data-bit setting are passed to the port.
  fComPort = std::make_unique<TComPort>(number, static_cast<uint32_t>(c.fSpeed), static_cast<uint8_t>(c.fDataBits & 0xFF),
                                        stopBits, parity);
  if (isPath) fComPort->SetDevicePath(c.fSerialPort);
}

kIOHandler_Serial::~kIOHandler_Serial() = default;

bool kIOHandler_Serial::GetConnected() { return fComPort->ComIsOpen(); }

bool kIOHandler_Serial::Connect() {
  kIOHandler::Connect();
  // The settings are logged before Open, so they are in the log even when opening raises.
  Debug(let_info, "Serial Driver Version: " + TComPort::DriverVersion());
  Debug(let_info, "SerialPort=" + fComPort->PortName());
  Debug(let_info, "Speed=" + std::to_string(fComPort->BaudRate()));
  Debug(let_info, std::string("Parity=") + ParityName(fComPort->Parity()));
  Debug(let_info, "DataBits=" + std::to_string(fComPort->DataBits()));
  Debug(let_info, std::string("StopBits=") + StopBitsName(fComPort->StopBits()));
  fComPort->Open();
  return fComPort->ComIsOpen();
}

bool kIOHandler_Serial::Disconnect() {
  fComPort->Close();
  return !fComPort->ComIsOpen();
}

void kIOHandler_Serial::ClearBuffers() { fComPort->ClearBuffers(); }

bool kIOHandler_Serial::InputBufferContainsData() { return fComPort->GetBytesPending() > 0; }

bool kIOHandler_Serial::Write(const std::string& aMessage) {
  WriteLog(let_info, "Write", aMessage);
  // QvTextToCodePage raises when the ANSI code page is not supported, so nothing is sent in that
  // case.
  fComPort->WriteText(QvTextToCodePage(aMessage, QvAnsiCodePage()));
  return true;
}

std::string kIOHandler_Serial::ReadChars(int32_t aCharsNum) {
  const int32_t timeout = ReadTimeout();
  const auto start = Clock::now();
  std::string bytes;
  bool timedOut = false;
  for (;;) {
    uint8_t b = 0;
    uint32_t error = 0;
    // A negative count is a port error, 1 is a byte, and anything else means the 100 ms wait
    // passed with no data.
    const int32_t n = fComPort->Read(&b, 1, kPortReadTimeoutMs, error);
    if (n < 0) PauseAfterFailedRead();
    if (n == 1) bytes += static_cast<char>(b);
    // The count is checked only after a read attempt, and the deadline only after the count. For
    // example, with a 1000 ms time-out a silent port makes about ten 100 ms attempts before
    // timedOut is set.
    if (static_cast<int64_t>(bytes.size()) == aCharsNum) break;
    if (ElapsedMs(start) > timeout) {
      timedOut = true;
      break;
    }
  }
  const std::string text = QvBytesToText(bytes);
  LogRead(timedOut, text);
  return text;
}

std::string kIOHandler_Serial::ReadUpTo(const std::vector<uint8_t>& aChars) {
  LogWaitingFor(aChars);

  const int32_t timeout = ReadTimeout();
  const auto start = Clock::now();
  std::string bytes;
  bool timedOut = false;
  for (;;) {
    uint8_t b = 0;
    uint32_t error = 0;
    const int32_t n = fComPort->Read(&b, 1, kPortReadTimeoutMs, error);
    if (n < 0) {
      WriteLog(let_error, "Read Error", std::to_string(error));
      PauseAfterFailedRead();
    }
    if (n == 1) {
      bytes += static_cast<char>(b);
      // The terminator that ends the read stays at the end of the result.
      if (std::find(aChars.begin(), aChars.end(), b) != aChars.end()) break;
      // A device that sends without pause and never a terminator still ends at the deadline.
      if (ElapsedMs(start) > timeout || bytes.size() >= kMaxReadLength) {
        timedOut = true;
        break;
      }
    } else if (ElapsedMs(start) > timeout) {
      timedOut = true;
      break;
    }
  }
  const std::string text = QvBytesToText(bytes);
  LogRead(timedOut, text);
  return text;
}
