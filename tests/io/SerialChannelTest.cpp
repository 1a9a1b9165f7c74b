/*
 * Tests the serial handler against a pseudo-terminal whose far side the test plays, and checks
 * line settings that fail before any device is touched. SerialOn builds a 9600 baud, 8 data bit,
 * no parity, 1 stop bit connection that single tests then change. The fixture opens a handler that
 * logs into a temp folder. CloseAndReadLog destroys the handler before reading the log, then
 * strips the 12 fixed leading entries and the closing STOP entry. Timing tests use the steady
 * clock, and one also measures thread CPU time to show that reads on a hung-up device wait rather
 * than loop.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "io/uQVIOHandler.h"
#include "tests/io/LogFile.h"
#include "tests/io/TestPty.h"

namespace {

using Clock = std::chrono::steady_clock;

// The read timeout goes straight to SetReadTimeOut; the tests compare it with elapsed
// milliseconds, so a value of 300 is expected to end a silent read after at least 300 ms.
kConnection SerialOn(const std::string& aPort, int32_t aReadTimeout = 400) {
  kConnection c;
  c.SetConnectionType(qvConnectionType::Serial);
  c.SetSerialPort(aPort);
  c.SetSpeed(9600);
  c.SetDataBits(8);
  c.SetParity(qvParity::None);
  c.SetStopBits(1);
  c.SetReadTimeOut(aReadTimeout);
  return c;
}

// duration_cast truncates, so 1.9 ms since aStart counts as 1.
int64_t MsSince(Clock::time_point aStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - aStart).count();
}

// Only std::exception and its subclasses are caught and turned into their what() text; any other
// thrown type still escapes the test.
std::string ErrorOf(const std::function<void()>& aAction) {
  try {
    aAction();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// A handler on a fresh pseudo-terminal whose controlling side the test plays; the log is read
// back after the handler is gone, without the START/banner/STOP lines.
class SerialChannel : public ::testing::Test {
protected:
  // An ASSERT inside a helper ends only this helper, so a caller whose Connect failed goes on with
  // a handler that is not connected. The log name is taken before Connect so it is known even
  // then.
  void Open(int32_t aReadTimeout = 400) {
    fHandler = std::make_unique<kIOHandler_Serial>(SerialOn(fPty.Path(), aReadTimeout), "DRV_1", fTmp.Path());
    fLogName = fHandler->GetLogFileName();
    ASSERT_TRUE(fHandler->Connect());
  }
  // The std::min keeps erase inside a short log, and pop_back is guarded for the empty case. With
  // exactly 13 entries, 12 are erased, STOP is popped and the result is empty.
  std::vector<LogEntry> CloseAndReadLog() {
    fHandler.reset();
    auto entries = ReadLogEntries(fLogName);
    EXPECT_GE(entries.size(), 13u);  // START, 5 banner lines, 6 port lines, STOP
    entries.erase(entries.begin(), entries.begin() + std::min<size_t>(12, entries.size()));
    if (!entries.empty()) entries.pop_back();
    return entries;
  }

  // Members are destroyed in reverse order, so fHandler goes first while the pseudo-terminal and
  // the log folder it uses still exist.
  TestPty fPty;
  TempFolder fTmp;
  std::unique_ptr<kIOHandler_Serial> fHandler;
  std::string fLogName;
};

TEST(SerialChannelSettings, CreationErrors) {
  const struct {
    std::string port;
    int32_t stopBits;
    std::string error;
  } cases[] = {{"COM1", 0, "Stop Bits 0 invalid"},
               {"COM1", 3, "Stop Bits 3 invalid"},
               {"COMx", 1, "'x' is not a valid integer value"},
               {"COM", 1, "'' is not a valid integer value"},
               {"", 1, "'' is not a valid integer value"}};
  // The handler is built inside the lambda so that an exception from its constructor reaches
  // ErrorOf; the streamed port and stop bits name the failing case.
  for (const auto& c : cases) {
    kConnection conn = SerialOn(c.port);
    conn.SetStopBits(c.stopBits);
    EXPECT_EQ(ErrorOf([&] { kIOHandler_Serial h(conn, "", ""); }), c.error) << c.port << " " << c.stopBits;
  }
  // Characters 4 to 6 give the number; the first three are not looked at.
  EXPECT_EQ(kIOHandler_Serial(SerialOn("COM12"), "", "").ComPort().ComNumber(), 12u);
  EXPECT_EQ(kIOHandler_Serial(SerialOn("tty7"), "", "").ComPort().ComNumber(), 7u);
  // PortName gives the port text as it was set.
  EXPECT_EQ(kIOHandler_Serial(SerialOn("COM1"), "", "").ComPort().PortName(), "COM1");
}

// Construction succeeds for all three names and only Connect fails, with the same message for an
// unknown COM name, a missing path and an existing file that is not a terminal.
TEST(SerialChannelSettings, PortsThatDoNotExistAndDevicesThatAreNoPorts) {
  const struct {
    std::string port;
    std::string error;
  } cases[] = {{"COM99", "COM99 is not a valid COM port."},
               {"/no/such/device", "/no/such/device is not a valid COM port."},
               {"/dev/null", "/dev/null is not a valid COM port."}};
  for (const auto& c : cases) {
    kIOHandler_Serial h(SerialOn(c.port), "", "");
    EXPECT_EQ(ErrorOf([&] { h.Connect(); }), c.error);
    // A failed Connect leaves the handler reporting not connected.
    EXPECT_FALSE(h.Connected());
  }
}

TEST(SerialChannelSettings, ConnectLogsTheLineSettingsBeforeOpening) {
  TempFolder tmp;
  std::string logName;
  {
    // The inner block ends the handler's lifetime, so its log, STOP line included, is complete
    // before it is read.
    kIOHandler_Serial h(SerialOn("COM98"), "DRV_1", tmp.Path());
    logName = h.GetLogFileName();
    EXPECT_THROW(h.Connect(), TComPortException);
  }
  const auto texts = EntryTexts(ReadLogEntries(logName));
  // Thirteen entries: index 2 is the class name, 6 is the driver version, 7 to 11 are the port
  // settings and 12 is STOP, so the settings are logged even though opening the port failed.
  ASSERT_EQ(texts.size(), 13u);
  EXPECT_EQ(texts[2], "kIOHandler_Serial");
  const std::vector<std::string> lines(texts.begin() + 6, texts.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"Serial Driver Version: 1.0", "SerialPort=COM98", "Speed=9600", "Parity=none",
                                             "DataBits=8", "StopBits=1",
                                             "*************************** STOP ****************************"}));
}

TEST_F(SerialChannel, OpenSetsTheLineParametersOnTheDevice) {
  kConnection c = SerialOn(fPty.Path());
  c.SetSpeed(19200);
  c.SetDataBits(7);
  c.SetParity(qvParity::Even);
  c.SetStopBits(2);
  kIOHandler_Serial h(c, "", "");
  ASSERT_TRUE(h.Connect());
  EXPECT_TRUE(h.Connected());
  termios tio{};
  // A second descriptor on the device path, opened with O_NOCTTY so it does not become the
  // controlling terminal, reads back the attributes the handler set.
  int fd = open(fPty.Path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  close(fd);
  // A pseudo-terminal keeps the speed it is given (its character size and parity bits are fixed
  // by the kernel, so only the speed and the binary mode can be seen from the device side).
  EXPECT_EQ(cfgetospeed(&tio), B19200);
  // Cleared ECHO, ICANON and OPOST show that the handler put the line into raw, unprocessed mode.
  EXPECT_FALSE(tio.c_lflag & (ECHO | ICANON));
  EXPECT_FALSE(tio.c_oflag & OPOST);
  EXPECT_EQ(h.ComPort().BaudRate(), 19200u);
  EXPECT_EQ(h.ComPort().DataBits(), 7u);
  EXPECT_EQ(h.ComPort().Parity(), ptEven);
  EXPECT_EQ(h.ComPort().StopBits(), sbTwo);
  EXPECT_TRUE(h.Disconnect());
  EXPECT_FALSE(h.Connected());
}

TEST_F(SerialChannel, LineParametersTheDeviceRefusesCloseThePortAgain) {
  // 12345 is no standard speed and 9 data bits is out of range; both pass construction and fail
  // only when the settings are applied to the device.
  for (auto [speed, dataBits] : {std::pair{12345, 8}, std::pair{9600, 9}}) {
    kConnection c = SerialOn(fPty.Path());
    c.SetSpeed(speed);
    c.SetDataBits(dataBits);
    kIOHandler_Serial h(c, "", "");
    EXPECT_EQ(ErrorOf([&] { h.Connect(); }), "SetCommState failed!");
    EXPECT_FALSE(h.Connected());
  }
  Open();  // the port was released: it opens now
}

TEST_F(SerialChannel, APortHeldByAnotherHandlerCannotBeOpened) {
  Open();
  kIOHandler_Serial second(SerialOn(fPty.Path()), "", "");
  // While the fixture's handler holds the device, a second handler's Connect fails with a message
  // carrying the path and an error number.
  EXPECT_EQ(ErrorOf([&] { second.Connect(); }), "Cannot open " + fPty.Path() + " (error #16).");
}

TEST_F(SerialChannel, ReadUpToReturnsTheAnswerWithItsTerminator) {
  Open();
  fHandler->SetHexLog(true);
  // The terminator and the text after it are sent before the read, so ReadUpTo stops at the first
  // byte 13, keeps it, and leaves "rest" in the input buffer.
  fPty.Send("12.50\rrest");
  EXPECT_EQ(fHandler->ReadUpTo({13}), "12.50\r");
  EXPECT_TRUE(fHandler->InputBufferContainsData());
  const auto log = CloseAndReadLog();
  ASSERT_EQ(log.size(), 2u);
  // With hex logging on, each entry adds the bytes in hex after the text: the terminator list in
  // the first entry, the bytes read in the second.
  EXPECT_EQ(log[0].Text, "Waiting for:\r [0d]");
  EXPECT_FALSE(log[1].Error);
  EXPECT_EQ(log[1].Text, "Read:12.50\r [31 32 2e 35 30 0d]");
}

TEST_F(SerialChannel, ASlowDeviceIsWaitedForUntilTheDeadline) {
  fPty.RunDevice([](TestPty& pty, const std::atomic<bool>&) {
    // The three parts arrive over about 450 ms, inside the 1000 ms read timeout, so ReadUpTo has
    // to gather them across several waits; the lambda returns early when Pause reports false.
    for (const char* part : {"O", "K", "\r"}) {
      if (!pty.Pause(150)) return;
      pty.Send(part);
    }
  });
  Open(1000);
  EXPECT_EQ(fHandler->ReadUpTo({13}), "OK\r");
}

TEST_F(SerialChannel, ADeviceThatNeverAnswersEndsEachReadAtTheDeadline) {
  Open(300);
  auto start = Clock::now();
  EXPECT_EQ(fHandler->ReadUpTo({13}), "");
  auto took = MsSince(start);
  EXPECT_GE(took, 300);
  EXPECT_LT(took, 1000);
  start = Clock::now();
  EXPECT_EQ(fHandler->ReadChars(2), "");
  EXPECT_LT(MsSince(start), 1000);
  const auto log = CloseAndReadLog();
  // Three entries: the waiting line, then one error entry per read with nothing after the colon
  // because no byte came.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[1].Error);
  EXPECT_EQ(log[1].Text, "Read Timeout:");
  EXPECT_EQ(log[2].Text, "Read Timeout:");
}

TEST_F(SerialChannel, ReadCharsCountsAndReportsAShortAnswer) {
  Open(300);
  fPty.Send("ABCDE");
  // The second ReadChars finds only two bytes and ends at the timeout; its log entry carries those
  // bytes after "Read Timeout:", while a complete read is logged after "Read:".
  EXPECT_EQ(fHandler->ReadChars(3), "ABC");
  EXPECT_EQ(fHandler->ReadChars(3), "DE");
  const auto start = Clock::now();
  EXPECT_EQ(fHandler->ReadChars(0), "");  // one port wait, then done
  EXPECT_LT(MsSince(start), 300);
  const auto log = CloseAndReadLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].Text, "Read:ABC");
  EXPECT_EQ(log[1].Text, "Read Timeout:DE");
  EXPECT_EQ(log[2].Text, "Read:");
}

TEST_F(SerialChannel, ADeviceSendingWithoutPauseOrTerminatorEndsAtTheDeadline) {
  fPty.RunDevice([](TestPty& pty, const std::atomic<bool>& stop) {
    // The device sends 256-byte blocks with 1 ms pauses and never a terminator, until StopDevice
    // sets the stop flag.
    const std::string block(256, 'z');
    while (!stop.load()) {
      pty.Send(block);
      pty.Pause(1);
    }
  });
  Open(300);
  const auto start = Clock::now();
  const std::string text = fHandler->ReadUpTo({13});
  // The limit of 1500 ms against a 300 ms timeout shows that a steady stream does not keep
  // extending the read.
  EXPECT_LT(MsSince(start), 1500);
  EXPECT_FALSE(text.empty());
  EXPECT_LE(text.size(), kIOHandler_Serial::kMaxReadLength);
  fPty.StopDevice();
}

TEST_F(SerialChannel, AHungUpDeviceGivesReadErrorsWithoutSpinning) {
  Open(300);
  fPty.HangUp();
  EXPECT_EQ(fHandler->ReadUpTo({13}), "");
  const auto log = CloseAndReadLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[1].Text, "Read Error:5");
  // The waiting line plus at most about five read errors before the final timeout entry shows that
  // each failed read waits for the port instead of retrying at once.
  EXPECT_LE(log.size(), 2u + 5u);  // about one error per port wait, not thousands
  EXPECT_EQ(log.back().Text, "Read Timeout:");
}

// The processor time this thread has used so far, in ms.
int64_t ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // Example: 2 s and 750,000,000 ns give 2000 + 750 = 2750 ms; the nanoseconds are truncated to
  // whole ms.
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

TEST_F(SerialChannel, AHungUpDeviceEndsReadCharsAtTheDeadlineWithoutSpinning) {
  Open(1500);
  fPty.HangUp();
  const int64_t cpuBefore = ThreadCpuMs();
  EXPECT_EQ(fHandler->ReadChars(3), "");
  // A failed read is followed by one port wait, as in ReadUpTo: about fifteen attempts, not tens
  // of thousands back to back, which keep the processor busy for a good part of the deadline.
  EXPECT_LT(ThreadCpuMs() - cpuBefore, 50);
  const auto log = CloseAndReadLog();
  // A single timeout entry shows that ReadChars, unlike ReadUpTo, logs no entry for each failed
  // read.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Text, "Read Timeout:");
}

TEST_F(SerialChannel, WriteSendsAnsiTextAndClearBuffersDropsInput) {
  Open();
  EXPECT_TRUE(fHandler->Write("caf\xC3\xA9\r"));
  // The UTF-8 input arrives as 6 bytes, so the two-byte character goes out as a single byte.
  EXPECT_EQ(fPty.Receive(6, 1000), "caf\xE9\r");
  fPty.Send("junk");
  // Bytes sent to the device take time to reach the handler, so this polls up to 50 times at 10 ms
  // before checking the buffer.
  for (int i = 0; i < 50 && !fHandler->InputBufferContainsData(); ++i) fPty.Pause(10);
  EXPECT_TRUE(fHandler->InputBufferContainsData());
  fHandler->ClearBuffers();
  EXPECT_FALSE(fHandler->InputBufferContainsData());
  fHandler->ComPort().SetDTR(true);  // a pseudo-terminal has no modem lines: accepted, nothing to set
  fHandler->ComPort().SetRTS(false);
  // ReadAll is not offered by the serial handler and throws.
  EXPECT_EQ(ErrorOf([&] { fHandler->ReadAll(); }), "ReadAll Unsupported");
}

TEST_F(SerialChannel, AClosedPortRefusesIO) {
  Open();
  EXPECT_TRUE(fHandler->Disconnect());
  TComPort& port = fHandler->ComPort();
  uint8_t b;
  uint32_t error = 0;
  // The error variable is only an out argument; the call throws before it matters.
  EXPECT_EQ(ErrorOf([&] { port.Read(&b, 1, 100, error); }), "Cannot read because COM port is not open.");
  EXPECT_EQ(ErrorOf([&] { fHandler->Write("x"); }), "Cannot write because COM port is not open.");
  EXPECT_EQ(ErrorOf([&] { port.SetRTS(true); }), "SetRTS failed because COM port not open.");
  EXPECT_EQ(ErrorOf([&] { port.SetDTR(true); }), "SetDTR failed because COM port not open.");
  fHandler->ClearBuffers();  // nothing to do on a closed port
  // On a closed port InputBufferContainsData returns false rather than throwing.
  EXPECT_FALSE(fHandler->InputBufferContainsData());
}

}  // namespace
