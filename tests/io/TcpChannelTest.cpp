#include <gtest/gtest.h>

#include <chrono>

#include "io/uQVIOHandler.h"
#include "tests/io/LogFile.h"
#include "tests/io/TestTcpPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The address is fixed to loopback; only the port and the read timeout vary between tests.
kConnection TcpTo(uint16_t aPort, int32_t aReadTimeout = 400) {
  kConnection c;
  c.SetConnectionType(qvConnectionType::TCP);
  c.SetAddress("127.0.0.1");
  c.SetPort(aPort);
  c.SetReadTimeOut(aReadTimeout);
  c.SetConnectTimeOut(2000);
  return c;
}

int64_t MsSince(Clock::time_point aStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - aStart).count();
}

// A connected handler with a log in its own folder; the log is read back after the handler is gone.
class TcpChannel : public ::testing::Test {
protected:
  // Each folder is kept in fFolders until the fixture ends, and replacing fHandler destroys the
  // previous handler, so a second Open in one test starts a separate, complete log.
  void Open(uint16_t aPort, int32_t aReadTimeout = 400) {
    fFolders.push_back(std::make_unique<TempFolder>());
    fHandler = std::make_unique<kIOHandler_TCP>(TcpTo(aPort, aReadTimeout), "DRV_1", fFolders.back()->Path());
    fLogName = fHandler->GetLogFileName();
    ASSERT_TRUE(fHandler->Connect());
  }
  // Closes the handler and gives the entries after the connect banner.
  std::vector<LogEntry> CloseAndReadLog() {
    fHandler.reset();
    auto entries = ReadLogEntries(fLogName);
    // START, 5 banner lines, Host=, Port=
    EXPECT_GE(entries.size(), 9u);
    // std::min keeps erase inside a short log; with exactly 9 entries the 8 are erased and the pop
    // leaves the list empty.
    entries.erase(entries.begin(), entries.begin() + std::min<size_t>(8, entries.size()));
    entries.pop_back();  // STOP
    return entries;
  }

  std::vector<std::unique_ptr<TempFolder>> fFolders;
  std::unique_ptr<kIOHandler_TCP> fHandler;
  std::string fLogName;
};

TEST_F(TcpChannel, ReadUpToReturnsTheAnswerWithItsTerminator) {
  TestTcpPeer peer([](TestTcpPeer::Conn& c) {
    c.Send("OK\r");
    c.StaySilent();
  });
  Open(peer.Port());
  fHandler->SetHexLog(true);
  // With two terminators the read ends at the first one that arrives, here byte 13, and keeps it.
  EXPECT_EQ(fHandler->ReadUpTo({13, 10}), "OK\r");
  EXPECT_TRUE(fHandler->Connected());
  const auto log = CloseAndReadLog();
  ASSERT_EQ(log.size(), 2u);
  // The hex log shows the terminators separated by commas.
  EXPECT_EQ(log[0].Text, "Waiting for:\r,\n [0d,0a]");
  EXPECT_FALSE(log[1].Error);
  EXPECT_EQ(log[1].Text, "Read:OK\r [4f 4b 0d]");
}

TEST_F(TcpChannel, SilentPeerEndsReadUpToAtTheReadTimeoutWithTheClientError) {
  TestTcpPeer peer([](TestTcpPeer::Conn& c) { c.StaySilent(); });
  Open(peer.Port(), 300);
  const auto start = Clock::now();
  EXPECT_EQ(fHandler->ReadUpTo({13}), "");
  const auto took = MsSince(start);
  // The lower bound of 280 rather than 300 leaves slack for timer granularity.
  EXPECT_GE(took, 280);
  EXPECT_LT(took, 1500);
  // The byte form throws the client's timeout type where the text form returns empty, and
  // ReadAllBytes returns an empty vector.
  EXPECT_THROW(fHandler->ReadBytesUpTo({13}), EQvTCPTimeout);
  EXPECT_TRUE(fHandler->ReadAllBytes().empty());
  const auto log = CloseAndReadLog();
  // Entries: 0 and 2 are waiting lines, 1 and 3 are the text and byte ReadUpTo errors, both logged
  // under the ReadUpTo name, and ReadAllBytes adds a lTimeoutExpired entry and a ReadAll error.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_TRUE(log[1].Error);
  EXPECT_EQ(log[1].Text, "ReadUpTo Unexpected error:Read timed out.");
  EXPECT_EQ(log[3].Text, "ReadUpTo Unexpected error:Read timed out.");
  EXPECT_EQ(log[4].Text.rfind("lTimeoutExpired:", 0), 0u);
  EXPECT_EQ(log[5].Text, "ReadAll Unexpected error:Read timed out.");
}

TEST_F(TcpChannel, PeerSendingWithoutTerminatorPastTheDeadlineEndsWithReadTimeout) {
  TestTcpPeer peer([](TestTcpPeer::Conn& c) {
    // The peer sends one 'x' every 10 ms for as long as Send and Pause both succeed.
    while (c.Send("x") && c.Pause(10)) {
    }
  });
  Open(peer.Port(), 300);
  const auto start = Clock::now();
  const std::string text = fHandler->ReadUpTo({13});
  const auto took = MsSince(start);
  EXPECT_GE(took, 300);
  EXPECT_LT(took, 1000);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_not_of('x'), std::string::npos);
  EXPECT_TRUE(fHandler->ReadAll().size() > 0);  // still coming: ends at the deadline with what came
  const auto log = CloseAndReadLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[1].Error);
  // A peer that keeps sending ends the read as "Read Timeout" with the text that came, not as the
  // client's timeout error seen with a silent peer.
  EXPECT_EQ(log[1].Text, "Read Timeout:" + text);
  EXPECT_EQ(log[2].Text.rfind("Read Timeout:x", 0), 0u);
}

TEST_F(TcpChannel, FloodWithoutTerminatorStopsAtTheReadLimit) {
  TestTcpPeer peer([](TestTcpPeer::Conn& c) {
    // 64 KiB blocks are sent until the peer is told to stop or a send fails.
    const std::string block(64 * 1024, 'F');
    while (c.Send(block) && !c.Stopping()) {
    }
  });
  // The read limit, not the time-out, ends the read; the time-out is far off so that a slow
  // machine (a sanitizer under load reads 1 MiB in seconds) cannot reach it first.
  Open(peer.Port(), 30000);
  const auto start = Clock::now();
  const std::string text = fHandler->ReadUpTo({13});
  EXPECT_LT(MsSince(start), 30000);
  // Both reads return exactly kMaxReadLength bytes and log an error naming the byte count.
  EXPECT_EQ(text.size(), kIOHandler_TCP::kMaxReadLength);
  const std::string all = fHandler->ReadAll();
  EXPECT_EQ(all.size(), kIOHandler_TCP::kMaxReadLength);
  const auto log = CloseAndReadLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].Text, "ReadUpTo Unexpected error:Read stopped after 1048576 bytes");
  EXPECT_EQ(log[2].Text, "ReadAll Unexpected error:Read stopped after 1048576 bytes");
}

TEST_F(TcpChannel, PeerThatSendsAndClosesGivesEverythingToReadAll) {
  TestTcpPeer peer([](TestTcpPeer::Conn& c) { c.Send("ABC\xE9"); });
  Open(peer.Port());
  // After the peer closes, ReadAll returns everything with each byte made into the character of
  // its code, so byte 0xE9 becomes two UTF-8 bytes, and the handler reports the connection gone.
  EXPECT_EQ(fHandler->ReadAll(), "ABC\xC3\xA9");  // each byte is the character of its code
  EXPECT_FALSE(fHandler->Connected());
  const auto log = CloseAndReadLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Text, "Read:ABC\xC3\xA9");
}

TEST_F(TcpChannel, ReadAllBytesReturnsBytesOnlyWhenThePeerClosed) {
  {
    // The explicit length of 3 keeps the zero byte in the string.
    TestTcpPeer peer([](TestTcpPeer::Conn& c) { c.Send(std::string("A\0C", 3)); });
    Open(peer.Port());
    EXPECT_EQ(fHandler->ReadAllBytes(), (std::vector<uint8_t>{'A', 0, 'C'}));
  }
  {
    TestTcpPeer peer([](TestTcpPeer::Conn& c) {
      c.Send("partial");
      c.StaySilent();
    });
    // This Open replaces the first handler; its log is the only one read below.
    Open(peer.Port(), 200);
    EXPECT_TRUE(fHandler->ReadAllBytes().empty());
    // The timeout in ReadAllBytes discarded "partial", so nothing is left for ReadAll.
    EXPECT_EQ(fHandler->ReadAll(), "");  // the bytes went with the time-out
    const auto log = CloseAndReadLog();
    ASSERT_EQ(log.size(), 3u);
    // Two ReadAll errors follow, one from ReadAllBytes and one from ReadAll.
    EXPECT_TRUE(log[0].Error);
    EXPECT_EQ(log[0].Text.rfind("lTimeoutExpired:", 0), 0u);
    EXPECT_EQ(log[1].Text, "ReadAll Unexpected error:Read timed out.");
    EXPECT_EQ(log[2].Text, "ReadAll Unexpected error:Read timed out.");
  }
}

// A peer that falls silent in the middle of an answer: each read ends with the client's
// time-out error, never as a read that merely ran out of time. The byte reads raise it; the
// text reads keep what came before it.
TEST_F(TcpChannel, PeerFallingSilentMidAnswerEndsEachReadWithTheClientError) {
  // Each part of the answer comes when the handler asks for it, then the peer falls silent.
  TestTcpPeer peer([](TestTcpPeer::Conn& c) {
    for (const char* part : {"AB", "CD", "EF"}) {
      // The peer sends a part, then waits up to 10 s for at least one byte from the handler before
      // the next; the Writes below release "CD" and then "EF".
      if (!c.Send(part) || c.ReadAtLeast(1, 10000).empty()) return;
    }
  });
  Open(peer.Port(), 200);
  EXPECT_THROW(fHandler->ReadBytesUpTo({13}), EQvTCPTimeout);
  fHandler->Write("1");
  // The text read returns what came before the timeout, while the byte read above threw.
  EXPECT_EQ(fHandler->ReadUpTo({13}), "CD");
  fHandler->Write("2");
  EXPECT_EQ(fHandler->ReadAll(), "EF");
  const auto log = CloseAndReadLog();
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[0].Text, "Waiting for:\r");
  EXPECT_TRUE(log[1].Error);
  EXPECT_EQ(log[1].Text, "ReadUpTo Unexpected error:Read timed out.");
  EXPECT_EQ(log[4].Text, "ReadUpTo Unexpected error:Read timed out.");
  EXPECT_EQ(log[6].Text, "ReadAll Unexpected error:Read timed out.");
}

TEST_F(TcpChannel, PeerClosingMidReadEndsEachReadWithWhatCame) {
  TestTcpPeer peer([](TestTcpPeer::Conn& c) { c.Send("AB"); });
  Open(peer.Port());
  // After a close, the text reads return what came, "AB" and then nothing, while the byte read
  // throws the closed type without a log entry.
  EXPECT_EQ(fHandler->ReadUpTo({13}), "AB");
  EXPECT_EQ(fHandler->ReadChars(2), "");
  EXPECT_THROW(fHandler->ReadBytes(1), EQvTCPClosed);
  const auto log = CloseAndReadLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].Text, "ReadUpTo Unexpected error:Connection Closed Gracefully.");
  EXPECT_EQ(log[2].Text, "ReadChars Unexpected error:Connection Closed Gracefully.");
}

TEST_F(TcpChannel, ReadCharsCountsBytesAndReportsAShortRead) {
  TestTcpPeer peer([](TestTcpPeer::Conn& c) {
    c.Send("12345");
    c.Pause(100);
    c.Send("AB");
    c.StaySilent();
  });
  Open(peer.Port(), 300);
  EXPECT_EQ(fHandler->ReadChars(3), "123");
  EXPECT_TRUE(fHandler->InputBufferContainsData());
  // The two bytes left from the first send are returned by ReadBytes, which adds no log entry.
  EXPECT_EQ(fHandler->ReadBytes(2), (std::vector<uint8_t>{'4', '5'}));
  // Only "AB" arrives before the 300 ms timeout, so the read is logged as a timeout error carrying
  // those two bytes.
  EXPECT_EQ(fHandler->ReadChars(3), "AB");
  const auto log = CloseAndReadLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].Text, "Read:123");
  EXPECT_TRUE(log[1].Error);
  EXPECT_EQ(log[1].Text, "Read Timeout:AB");
}

TEST_F(TcpChannel, ClearBuffersDropsOnlyWhatIsBuffered) {
  TestTcpPeer peer([](TestTcpPeer::Conn& c) {
    c.Send("first\r");
    c.Pause(100);
    c.Send("second\r");
    c.StaySilent();
  });
  Open(peer.Port());
  EXPECT_FALSE(fHandler->InputBufferContainsData());
  // Reading one character leaves the rest of "first\r" buffered; ClearBuffers drops that, but
  // "second\r", sent 100 ms later, is still read in full.
  EXPECT_EQ(fHandler->ReadChars(1), "f");
  EXPECT_TRUE(fHandler->InputBufferContainsData());
  fHandler->ClearBuffers();
  EXPECT_FALSE(fHandler->InputBufferContainsData());
  EXPECT_EQ(fHandler->ReadUpTo({13}), "second\r");
}

TEST(TcpChannelWrite, TextGoesOutInTheCodePage) {
  const struct {
    int32_t codePage;
    std::string bytes;
  } cases[] = {{0, "caf\xE9?"}, {1252, "caf\xE9\x80"}, {65001, "caf\xC3\xA9\xE2\x82\xAC"}, {1253, "caf?\x80"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    // The peer records at least one byte more than the text, which is the 0xFF from WriteBytes;
    // bytes are sent without conversion.
    TestTcpPeer peer([&](TestTcpPeer::Conn& conn) { conn.Record(conn.ReadAtLeast(c.bytes.size() + 1, 2000)); });
    kIOHandler_TCP h(TcpTo(peer.Port()), "", "");
    h.SetCodePage(c.codePage);
    ASSERT_TRUE(h.Connect());
    EXPECT_TRUE(h.Write("caf\xC3\xA9\xE2\x82\xAC"));  // "café€"
    EXPECT_TRUE(h.WriteBytes({0xFF}));
    EXPECT_EQ(peer.Recorded(c.bytes.size() + 1, 2000), c.bytes + "\xFF");
  }
}

TEST(TcpChannelWrite, UnknownCodePageIsAClearError) {
  TestTcpPeer peer([](TestTcpPeer::Conn& c) { c.StaySilent(); });
  kIOHandler_TCP h(TcpTo(peer.Port()), "", "");
  h.SetCodePage(4242);
  ASSERT_TRUE(h.Connect());
  try {
    h.Write("x");
    // Reached only if Write returns instead of throwing.
    ADD_FAILURE() << "must raise";
  } catch (const EQvError& e) {
    EXPECT_STREQ(e.what(), "Code page 4242 is not supported");
  }
}

TEST(TcpChannelWrite, WritingWithoutAConnectionRaises) {
  // The handler never connects, so both Write and ReadBytes throw the TCP error type.
  kIOHandler_TCP h(TcpTo(ClosedLoopbackPort()), "", "");
  EXPECT_THROW(h.Write("x"), EQvTCPError);
  EXPECT_THROW(h.ReadBytes(1), EQvTCPError);
}

TEST(TcpChannelConnect, RefusedConnectionIsLoggedAndReportedFalse) {
  TempFolder tmp;
  std::string logName;
  {
    kIOHandler_TCP h(TcpTo(ClosedLoopbackPort()), "DRV_1", tmp.Path());
    logName = h.GetLogFileName();
    h.SetVersion("Version 1.0");
    EXPECT_FALSE(h.Connect());
    EXPECT_FALSE(h.Connected());
    EXPECT_EQ(h.ReadUpTo({13}), "");  // reads on a closed channel log and return nothing
  }
  const auto texts = EntryTexts(ReadLogEntries(logName));
  // Twelve entries: after the banner, the version set here, both timeouts, host and port, the
  // connect error at 8, and the read on the closed channel logging "Not Connected." at 10.
  ASSERT_EQ(texts.size(), 12u);
  EXPECT_EQ(texts[2], "kIOHandler_TCP");
  EXPECT_EQ(texts[3], "Version 1.0");
  EXPECT_EQ(texts[4], "ConnectTimeout=2000");
  EXPECT_EQ(texts[5], "ReadTimeout=400");
  EXPECT_EQ(texts[6], "Host=127.0.0.1");
  EXPECT_EQ(texts[7].rfind("Port=", 0), 0u);
  EXPECT_EQ(texts[8], "Connect Error:Connection refused");
  EXPECT_EQ(texts[10], "ReadUpTo Unexpected error:Not Connected.");
}

TEST(TcpChannelConnect, UnknownHostIsAConnectError) {
  kConnection c = TcpTo(9100);
  c.SetAddress("no-such-host.invalid");
  kIOHandler_TCP h(c, "", "");
  // A name that cannot be resolved makes Connect return false rather than throw.
  EXPECT_FALSE(h.Connect());
}

TEST(TcpChannelConnect, PortKeepsItsLow16BitsAndDisconnectCloses) {
  kConnection c = TcpTo(0);
  c.SetPort(65536);
  // Only the low 16 bits of the port are kept: 65536 gives 0 and 65536 + 9100 gives 9100.
  EXPECT_EQ(kIOHandler_TCP(c, "", "").TCPClient().Port, 0);
  c.SetPort(65536 + 9100);
  EXPECT_EQ(kIOHandler_TCP(c, "", "").TCPClient().Port, 9100);

  TestTcpPeer peer([](TestTcpPeer::Conn& conn) { conn.StaySilent(); });
  kIOHandler_TCP h(TcpTo(peer.Port()), "", "");
  ASSERT_TRUE(h.Connect());
  // Calling Connect while already connected returns true and keeps the connection.
  EXPECT_TRUE(h.Connect());  // already connected: stays so
  EXPECT_TRUE(h.Disconnect());
  EXPECT_FALSE(h.Connected());
  // DecodeError returns an empty string for code 5.
  EXPECT_EQ(h.DecodeError(5), "");
}

}  // namespace
