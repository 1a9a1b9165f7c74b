#pragma once
// A real TCP peer on 127.0.0.1 (ephemeral port) for the TCP channel tests: accepts one
// connection and plays a script on its own thread. The script talks through TestTcpPeer::Conn;
// the test ends the script (and the connection) by destroying the peer.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class TestTcpPeer {
public:
  class Conn {
  public:
    Conn(int aFd, const std::atomic<bool>& aStop, TestTcpPeer& aPeer) : fFd(aFd), fStop(aStop), fPeer(aPeer) {}
    // Keeps bytes for the test to check (TestTcpPeer::Recorded).
    void Record(const std::string& aBytes) { fPeer.Record(aBytes); }
    // Sends every byte; false once the client is gone.
    bool Send(const std::string& aBytes);
    // Collects what arrives within aMs (or until the client closes).
    std::string ReadFor(int aMs);
    // Reads until at least aCount bytes arrived or aMs passed.
    std::string ReadAtLeast(size_t aCount, int aMs);
    // Closes our side now.
    void Close();
    // Sleeps aMs, ending early when the test is over; false when it is.
    bool Pause(int aMs);
    // Keeps the connection open and silent until the test is over.
    void StaySilent();
    bool Stopping() const { return fStop.load(); }

  private:
    int fFd;
    const std::atomic<bool>& fStop;
    TestTcpPeer& fPeer;
  };
  using Script = std::function<void(Conn&)>;

  explicit TestTcpPeer(Script aScript);
  ~TestTcpPeer();
  TestTcpPeer(const TestTcpPeer&) = delete;
  TestTcpPeer& operator=(const TestTcpPeer&) = delete;

  uint16_t Port() const { return fPort; }
  // Bytes the script recorded through Conn::Record, once there are aAtLeast or aWaitMs passed.
  std::string Recorded(size_t aAtLeast, int aWaitMs);
  // Everything recorded, once the script has ended (or aWaitMs passed).
  std::string RecordedWhenDone(int aWaitMs);

private:
  void Run();
  void Record(const std::string& aBytes);

  Script fScript;
  int fListenFd = -1;
  uint16_t fPort = 0;
  std::atomic<bool> fStop{false};
  std::mutex fLock;
  std::condition_variable fChanged;
  std::string fRecorded;
  bool fDone = false;
  std::thread fThread;
};

// A loopback port with nothing listening on it.
uint16_t ClosedLoopbackPort();
