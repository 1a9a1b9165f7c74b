#include "platform/win32/wsc/QvWscIoLoop.h"

#include "platform/QvThreadEnd.h"
#include "platform/win32/wsc/QvWscTeardown.h"

QvWscIoLoop::QvWscIoLoop() {
  fThread = std::thread([this] {
    Run();
    QvLeaveThreadIfUnloading();
  });
}

QvWscIoLoop::~QvWscIoLoop() {
  Stop();
  if (!fThread.joinable()) return;
  // Waiting for the thread's own flag rather than joining: during FreeLibrary a thread cannot end
  // (that needs the loader lock), so a join would never return. Bounded all the same.
  // A thread ended by the process's exit never sets the flag: stop waiting when it is gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::unique_lock<std::mutex> lock(fLock);
  while (!fFinished && std::chrono::steady_clock::now() < deadline && !QvThreadEnded(fThread)) {
    fDone.wait_for(lock, std::chrono::milliseconds(50));
  }
  lock.unlock();
  QvLetThreadGo(fThread);
}

void QvWscIoLoop::Post(Work aWork) {
  {
    std::lock_guard<std::mutex> lock(fLock);
    if (fStopping) return;
    fQueue.push_back(std::move(aWork));
  }
  fWake.notify_one();
}

QvWscIoLoop::TimerId QvWscIoLoop::RunAfter(std::chrono::milliseconds aDelay, Work aWork) {
  const TimerId id = fNextTimer++;
  fTimers.emplace(Clock::now() + aDelay, Timer{id, std::move(aWork)});
  return id;
}

void QvWscIoLoop::Cancel(TimerId aTimer) {
  for (auto it = fTimers.begin(); it != fTimers.end(); ++it) {
    if (it->second.fId == aTimer) {
      fTimers.erase(it);
      return;
    }
  }
}

void QvWscIoLoop::Stop() {
  {
    std::lock_guard<std::mutex> lock(fLock);
    fStopping = true;
    fQueue.clear();
  }
  fWake.notify_one();
}

void QvWscIoLoop::Run() {
  std::unique_lock<std::mutex> lock(fLock);
  for (;;) {
    if (fStopping) break;
    Work work;
    if (!fQueue.empty()) {
      work = std::move(fQueue.front());
      fQueue.pop_front();
    } else if (!fTimers.empty() && fTimers.begin()->first <= Clock::now()) {
      work = std::move(fTimers.begin()->second.fWork);
      fTimers.erase(fTimers.begin());
    } else if (fTimers.empty()) {
      fWake.wait(lock);
      continue;
    } else {
      fWake.wait_until(lock, fTimers.begin()->first);
      continue;
    }
    lock.unlock();
    // Nothing may leave this thread: it runs inside the host's process.
    try {
      work();
    } catch (...) {
    }
    lock.lock();
  }
  // Timers may hold references into the client: drop them on this thread.
  lock.unlock();
  fTimers.clear();
  lock.lock();
  fFinished = true;
  fDone.notify_all();
}
