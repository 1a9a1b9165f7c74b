#pragma once
// The I/O thread of a WebSocket client on Windows: runs posted work and timers in order on one
// thread, so the connection state needs no locks. WinHTTP's completion callbacks arrive on its
// own threads and are posted here. Idle, the thread sleeps on a condition variable.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class QvWscIoLoop {
public:
  using Work = std::function<void()>;
  using TimerId = std::uint64_t;

  QvWscIoLoop();
  // Stops the thread (work still queued is dropped) and waits, bounded, until it has finished.
  ~QvWscIoLoop();
  QvWscIoLoop(const QvWscIoLoop&) = delete;
  QvWscIoLoop& operator=(const QvWscIoLoop&) = delete;

  // From any thread; ignored once stopping.
  void Post(Work aWork);
  // Runs aWork on the loop after aDelay unless cancelled first. From the loop thread only.
  TimerId RunAfter(std::chrono::milliseconds aDelay, Work aWork);
  void Cancel(TimerId aTimer);
  // Ends the thread after the running piece of work; later posts are dropped. Does not wait.
  void Stop();
  bool OnLoopThread() const { return std::this_thread::get_id() == fThread.get_id(); }

private:
  void Run();
  using Clock = std::chrono::steady_clock;
  struct Timer {
    TimerId fId;
    Work fWork;
  };
  std::mutex fLock;
  std::condition_variable fWake;
  std::deque<Work> fQueue;
  std::multimap<Clock::time_point, Timer> fTimers;  // loop thread only
  TimerId fNextTimer = 1;
  bool fStopping = false;
  bool fFinished = false;  // set by the thread as the last thing it does with this object
  std::condition_variable fDone;
  std::thread fThread;
};
