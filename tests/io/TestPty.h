#pragma once
// A pseudo-terminal pair for the serial channel tests: the handler opens the terminal side by its
// path, the test plays the device on the controlling side (optionally from a thread of its own).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

class TestPty {
public:
  TestPty() {
    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    // The device side is raw too, so what the handler writes arrives byte for byte.
    termios tio{};
    tcgetattr(master, &tio);
    cfmakeraw(&tio);
    tcsetattr(master, TCSANOW, &tio);
    fMaster = master;
    fPath = name;
    // Keep the terminal side open until the handler has opened it, so the pair does not hang up.
    fSlaveKeepAlive = slave;
  }
  ~TestPty() {
    StopDevice();
    if (fSlaveKeepAlive >= 0) close(fSlaveKeepAlive);
    if (fMaster >= 0) close(fMaster);
  }
  TestPty(const TestPty&) = delete;
  TestPty& operator=(const TestPty&) = delete;

  const std::string& Path() const { return fPath; }

  void Send(const std::string& aBytes) {
    if (write(fMaster, aBytes.data(), aBytes.size()) != static_cast<ssize_t>(aBytes.size()))
      throw std::runtime_error("pty write failed");
  }
  // What the handler wrote, collected for up to aMs (or until aCount bytes came).
  std::string Receive(size_t aCount, int aMs) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
    while (got.size() < aCount && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fMaster, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[256];
      const ssize_t n = read(fMaster, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  // Plays the device on a thread of its own: aScript gets this pty and a stop flag.
  void RunDevice(std::function<void(TestPty&, const std::atomic<bool>&)> aScript) {
    fDevice = std::thread([this, s = std::move(aScript)] {
      try {
        s(*this, fStop);
      } catch (...) {
      }
    });
  }
  // Sleeps aMs unless the test is over; false when it is.
  bool Pause(int aMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
    while (std::chrono::steady_clock::now() < until) {
      if (fStop.load()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return !fStop.load();
  }
  void StopDevice() {
    fStop.store(true);
    if (fDevice.joinable()) fDevice.join();
  }
  // Hangs the device up: the terminal side then reports errors.
  void HangUp() {
    StopDevice();
    if (fSlaveKeepAlive >= 0) close(fSlaveKeepAlive);
    fSlaveKeepAlive = -1;
    close(fMaster);
    fMaster = -1;
  }

private:
  int fMaster = -1;
  int fSlaveKeepAlive = -1;
  std::string fPath;
  std::atomic<bool> fStop{false};
  std::thread fDevice;
};
