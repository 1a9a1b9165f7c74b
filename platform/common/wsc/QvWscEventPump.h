#pragma once
// The event thread of a WebSocket client: raises the five events in the order the I/O thread
// produced them, so a handler that blocks (a modal form) delays later events but never the I/O.
// The thread runs only while the client is in use: it starts with the first hold (or event) and
// ends once no hold is left and every event has been raised. While it runs and has nothing to do
// it sleeps on a condition variable.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/QvError.h"

struct QvWscHandlers {
  std::function<void()> fOnConnect;
  std::function<void()> fOnDisconnect;
  std::function<void(const std::string&)> fOnMessage;
  std::function<void(const std::string&)> fOnError;
  std::function<void(const EQvError&)> fOnException;
};

enum class QvWscEventKind { wek_Connect, wek_Disconnect, wek_Message, wek_Error, wek_Exception };

class QvWscEventPump : public std::enable_shared_from_this<QvWscEventPump> {
public:
  // No thread yet; a running thread keeps the pump alive until it has finished.
  static std::shared_ptr<QvWscEventPump> Create();

  // The client is in use (the I/O thread runs): the thread starts unless it runs, and stays until
  // the matching Release. Throws std::system_error when no thread can be started.
  void Hold();
  // The thread ends once it has raised every event queued so far, unless another hold is left.
  void Release();

  void Post(QvWscEventKind aKind, std::string aText = {});
  QvWscHandlers& HandlersForUpdate(std::unique_lock<std::mutex>& aLock);

  // Discards pending events and ends the thread after the running handler returns. Waits for it,
  // unless called from the event thread itself (a handler destroying its client).
  void Stop();
  bool OnEventThread() const { return std::this_thread::get_id() == fThreadId.load(); }

private:
  QvWscEventPump() = default;
  void StartLocked();
  void Run();
  void RunEvents();

  struct Event {
    QvWscEventKind fKind;
    std::string fText;
  };
  std::mutex fLock;
  std::condition_variable fWake;
  std::deque<Event> fQueue;
  int fHolds = 0;
  bool fRunning = false;
  bool fStopping = false;
  QvWscHandlers fHandlers;  // guarded by fLock; copied per event so a handler runs unlocked
  std::thread fThread;      // guarded by fLock until Stop
  std::atomic<std::thread::id> fThreadId{};
};
