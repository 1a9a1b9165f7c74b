#pragma once
// The event thread of a WebSocket client: raises the five events in the order the I/O thread
// produced them, so a handler that blocks (a modal form) delays later events but never the I/O.
// Idle, the thread sleeps on a condition variable.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/QvError.h"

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
  // Starts the thread; the thread keeps the pump alive until it has finished.
  static std::shared_ptr<QvWscEventPump> Start();

  void Post(QvWscEventKind aKind, std::string aText = {});
  QvWscHandlers& HandlersForUpdate(std::unique_lock<std::mutex>& aLock);

  // Discards pending events and ends the thread after the running handler returns. Waits for it,
  // unless called from the event thread itself (a handler destroying its client).
  void Stop();
  bool OnEventThread() const { return std::this_thread::get_id() == fThreadId; }

private:
  QvWscEventPump() = default;
  void Run();
  void RunEvents();

  struct Event {
    QvWscEventKind fKind;
    std::string fText;
  };
  std::mutex fLock;
  std::condition_variable fWake;
  std::deque<Event> fQueue;
  bool fStopping = false;
  QvWscHandlers fHandlers;  // guarded by fLock; copied per event so a handler runs unlocked
  std::thread fThread;
  std::thread::id fThreadId;
};
