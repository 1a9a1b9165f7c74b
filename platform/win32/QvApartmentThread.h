#pragma once
// A thread of our own in a single-threaded COM apartment. An apartment-threaded object (an
// ActiveX control) may only be called on the thread that made it, and that thread must pump
// messages; the host's thread may be busy or blocked, and our other threads (a reply arriving on
// the network thread) must reach the object too. So the object is made and called only here,
// whichever thread asks, and every caller's wait is bounded.
#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/QvThreadEnd.h"

class QvApartmentThread {
public:
  // How long the destructor waits for a task still running before it leaves the thread to end
  // on its own.
  static constexpr DWORD kStopBoundMs = 10000;

  QvApartmentThread() : fState(std::make_shared<State>()) {
    if (!fState->fWake || !fState->fFinished) throw std::runtime_error("Cannot create the apartment's events");
    fThread = std::thread(&QvApartmentThread::Body, fState);
  }

  ~QvApartmentThread() {
    {
      std::lock_guard<std::mutex> lock(fState->fLock);
      fState->fStop = true;
    }
    SetEvent(fState->fWake);
    // A task that hangs in the object keeps the thread; it then ends when the task returns, and
    // holds nothing of ours but the shared state.
    if (WaitForSingleObject(fState->fFinished, kStopBoundMs) == WAIT_OBJECT_0)
      QvReleaseFinishedThread(fThread);
    else
      QvLetThreadGo(fThread);
  }
  QvApartmentThread(const QvApartmentThread&) = delete;
  QvApartmentThread& operator=(const QvApartmentThread&) = delete;

  // Runs aTask on the apartment's thread and gives back its result or rethrows its exception.
  // When it has not finished within aBound, throws std::runtime_error; the task then still runs
  // to its end there, with everything it holds (give it its data by value).
  template <typename F>
  auto Run(F&& aTask, std::chrono::milliseconds aBound) -> std::invoke_result_t<std::decay_t<F>&> {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(aTask));
    std::future<R> result = task->get_future();
    {
      std::lock_guard<std::mutex> lock(fState->fLock);
      if (fState->fStop) throw std::runtime_error("The apartment thread has stopped");
      fState->fQueue.push_back([task] { (*task)(); });
    }
    SetEvent(fState->fWake);
    if (result.wait_for(aBound) != std::future_status::ready)
      throw std::runtime_error("No answer within " + std::to_string(aBound.count() / 1000) + " s");
    return result.get();
  }

private:
  struct State {
    State()
        : fWake(CreateEventW(nullptr, FALSE, FALSE, nullptr)), fFinished(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~State() {
      if (fWake) CloseHandle(fWake);
      if (fFinished) CloseHandle(fFinished);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    std::mutex fLock;
    std::deque<std::function<void()>> fQueue;  // under fLock
    bool fStop = false;                        // under fLock
    HANDLE fWake;
    HANDLE fFinished;
  };

  static void Body(std::shared_ptr<State> aState) {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    for (;;) {
      std::deque<std::function<void()>> jobs;
      bool stop = false;
      {
        std::lock_guard<std::mutex> lock(aState->fLock);
        jobs.swap(aState->fQueue);
        stop = aState->fStop;
      }
      // A packaged task keeps its own exception; nothing may end the thread anyway.
      for (auto& job : jobs) {
        try {
          job();
        } catch (...) {
        }
      }
      if (stop && jobs.empty()) break;
      // The apartment's objects talk to themselves through window messages.
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      if (!jobs.empty()) continue;  // more may have come meanwhile
      MsgWaitForMultipleObjectsEx(1, &aState->fWake, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    if (SUCCEEDED(init)) CoUninitialize();
    SetEvent(aState->fFinished);
    QvLeaveThreadIfUnloading();
  }

  std::shared_ptr<State> fState;
  std::thread fThread;
};
