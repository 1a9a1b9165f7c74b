/*
 * Drives a serial device through termios. Open takes the device under an exclusive lock in raw,
 * non-blocking mode and returns 0 or an errno value. Every other call fails while no descriptor is
 * open. Reads and writes wait in poll: a read with a first wait and an inter-byte wait, a write
 * against one overall deadline.
 */
#include "platform/QvSerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

// Only the listed standard rates are accepted; 14400, for example, returns false.
bool BaudConstant(uint32_t aBaud, speed_t& aSpeed) {
  struct Pair {
    uint32_t baud;
    speed_t speed;
  };
  static const Pair kRates[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},
                                {150, B150},       {200, B200},       {300, B300},       {600, B600},
                                {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
                                {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
                                {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
  for (const auto& r : kRates) {
    if (r.baud == aBaud) {
      aSpeed = r.speed;
      return true;
    }
  }
  return false;
}

// Returns the ready events, 0 when aMs passes, or -1 on error; a signal restarts the wait with the
// full aMs.
int PollFor(int aFd, short aEvents, int aMs) {
  pollfd p{aFd, aEvents, 0};
  for (;;) {
    const int r = poll(&p, 1, aMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r;
    return p.revents;
  }
}

}  // namespace

// COM1 gives /dev/ttyS0 and COM3 gives /dev/ttyS2; 0 also gives /dev/ttyS0.
std::string QvComPortDevicePath(uint32_t aComNumber) {
  return "/dev/ttyS" + std::to_string(aComNumber == 0 ? 0 : aComNumber - 1);
}

QvSerialPort::~QvSerialPort() { Close(); }

int QvSerialPort::Open(const std::string& aDevicePath) {
  Close();
  // O_NONBLOCK keeps open from waiting on the modem lines, and keeps later reads and writes from
  // blocking.
  const int fd = ::open(aDevicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    // A missing node, or a node without hardware behind it, is a port that does not exist.
    if (code == ENOENT || code == ENODEV || code == ENXIO || code == EIO) return kQvSerialPortNotFound;
    return code;
  }
  // Without sharing: a second opener (of ours or another program) is refused.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK means another holder has the lock, which callers see as EBUSY.
    const int code = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    return code;
  }
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    const int code = errno;
    ::close(fd);
    // A node that opens but is not a terminal counts as a missing port.
    return code == ENOTTY ? kQvSerialPortNotFound : code;
  }
  // Binary mode: no echo, no line editing, no translation of CR/LF, every byte as it comes.
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  // With VMIN and VTIME at 0, a read returns at once with whatever has arrived.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    const int code = errno;
    ::close(fd);
    return code;
  }
  fFd = fd;
  return 0;
}

void QvSerialPort::Close() {
  if (fFd >= 0) {
    ::close(fFd);
    fFd = -1;
  }
}

bool QvSerialPort::GetState() {
  termios tio{};
  return fFd >= 0 && tcgetattr(fFd, &tio) == 0;
}

bool QvSerialPort::SetLineParameters(uint32_t aBaudRate, uint8_t aDataBits, QvSerialStopBits aStopBits,
                                     QvSerialParity aParity) {
  termios tio{};
  // Starts from the current settings, and nothing is applied until the final tcsetattr, so a
  // rejected argument leaves the port unchanged.
  if (fFd < 0 || tcgetattr(fFd, &tio) != 0) return false;
  speed_t speed;
  if (!BaudConstant(aBaudRate, speed)) return false;
  if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) return false;

  tio.c_cflag &= ~CSIZE;
  switch (aDataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    case 8: tio.c_cflag |= CS8; break;
    default: return false;
  }
  switch (aStopBits) {
    case QvSerialStopBits::One: tio.c_cflag &= ~CSTOPB; break;
    case QvSerialStopBits::Two: tio.c_cflag |= CSTOPB; break;
    case QvSerialStopBits::OneHalf: return false;  // termios has no one and a half stop bits
  }
  // Mark and Space use stick parity: the parity bit is always 1 with PARODD and always 0 without
  // it. 9600 8N1 gives B9600, CS8, no CSTOPB and no PARENB.
  tio.c_cflag &= ~(PARENB | PARODD | CMSPAR);
  switch (aParity) {
    case QvSerialParity::None: break;
    case QvSerialParity::Odd: tio.c_cflag |= PARENB | PARODD; break;
    case QvSerialParity::Even: tio.c_cflag |= PARENB; break;
    case QvSerialParity::Mark: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case QvSerialParity::Space: tio.c_cflag |= PARENB | CMSPAR; break;
  }
  return tcsetattr(fFd, TCSANOW, &tio) == 0;
}

QvSerialTimeouts QvSerialPort::SetReadTimeouts(uint32_t aMs) {
  // A terminal device has no read time-outs of its own: every read polls with its wait.
  if (fFd < 0) return QvSerialTimeouts::ReadFailed;
  fReadTimeoutMs = aMs;
  return QvSerialTimeouts::Set;
}

int QvSerialPort::Read(uint8_t* aBuffer, size_t aCount, uint32_t aTimeoutMs, uint32_t& aErrorCode) {
  if (fFd < 0) {
    aErrorCode = EBADF;
    return -1;
  }
  // Asking for 10 bytes, with 4 arriving within aTimeoutMs and then nothing for
  // kIntervalTimeoutMs, returns 4; nothing within aTimeoutMs returns 0.
  size_t total = 0;
  uint32_t wait = aTimeoutMs;
  while (total < aCount) {
    const int events = PollFor(fFd, POLLIN, static_cast<int>(wait));
    if (events < 0) {
      aErrorCode = static_cast<uint32_t>(errno);
      return -1;
    }
    if (events == 0) break;  // the wait passed
    const ssize_t n = ::read(fFd, aBuffer + total, aCount - total);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      aErrorCode = static_cast<uint32_t>(errno);
      return -1;
    }
    if (n == 0) {
      // Readable but nothing to read: the device hung up.
      aErrorCode = EIO;
      return -1;
    }
    total += static_cast<size_t>(n);
    // From now on, only the gap between bytes is waited for.
    wait = kIntervalTimeoutMs;
  }
  return static_cast<int>(total);
}

int QvSerialPort::Write(const uint8_t* aBuffer, size_t aCount) {
  if (fFd < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteLimitMs);
  size_t written = 0;
  while (written < aCount) {
    const ssize_t n = ::write(fFd, aBuffer + written, aCount - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    // A full output queue or a signal waits in poll for room until the deadline.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Running out of time returns -1 even when part of the buffer has gone out.
    if (left <= 0 || PollFor(fFd, POLLOUT, static_cast<int>(left)) <= 0) return -1;
  }
  return static_cast<int>(written);
}

// Discards received data not yet read and output not yet sent.
bool QvSerialPort::Purge() { return fFd >= 0 && tcflush(fFd, TCIOFLUSH) == 0; }

bool QvSerialPort::SetDTR(bool aAssert) {
  int bits = TIOCM_DTR;
  // TIOCMBIS raises the listed modem lines and TIOCMBIC lowers them; SetRTS does the same for RTS.
  return fFd >= 0 && ioctl(fFd, aAssert ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

bool QvSerialPort::SetRTS(bool aAssert) {
  int bits = TIOCM_RTS;
  return fFd >= 0 && ioctl(fFd, aAssert ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

int QvSerialPort::BytesPending() const {
  int pending = 0;
  // FIONREAD counts bytes received but not yet read; -1 also means the port is closed.
  if (fFd < 0 || ioctl(fFd, FIONREAD, &pending) != 0) return -1;
  return pending;
}
