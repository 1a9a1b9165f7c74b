#pragma once
// The event thread of a WebSocket client: raises the five events in the order the I/O thread
// produced them, so a handler that blocks (a modal form) delays later events but never the I/O.
// The thread runs only while the client is in use: it starts with the first hold (or event) and
// ends once no hold is left and every event has been raised. While it runs and has nothing to do
// it sleeps on a condition variable.
//
// A client whose connect and disconnect handlers never block (a lock, a notification, a log line)
// may have those two raised on the thread that posts them, the I/O thread, whenever no earlier
// event is waiting or running: the waiter they wake then hears of the connection one thread hop
// sooner. Order is kept: an event posted while one runs there waits its turn on the event thread.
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
  // Connect and disconnect raised where they are posted when nothing is ahead of them (above).
  void SetQuickConnectionEvents(bool aValue);
  QvWscHandlers& HandlersForUpdate(std::unique_lock<std::mutex>& aLock);

  // Discards pending events and ends the thread after the running handler returns. Waits for it,
  // unless called from the event thread itself (a handler destroying its client).
  void Stop();
  bool OnEventThread() const { return std::this_thread::get_id() == fThreadId.load(); }

private:
  struct Event {
    QvWscEventKind fKind;
    std::string fText;
  };
  QvWscEventPump() = default;
  void StartLocked();
  void Run();
  void RunEvents();
  // Raises a connect or disconnect on this thread; false (nothing done) when quick connection
  // events are off or an event is ahead of it.
  bool RaiseHere(QvWscEventKind aKind);
  static void Raise(const QvWscHandlers& aHandlers, const Event& aEvent);

  std::mutex fLock;
  std::condition_variable fWake;
  std::deque<Event> fQueue;
  int fHolds = 0;
  bool fRunning = false;
  bool fStopping = false;
  bool fQuick = false;      // SetQuickConnectionEvents
  bool fThreadBusy = false;  // the event thread runs a handler
  bool fRaisingHere = false;  // a handler runs on the posting thread (RaiseHere)
  std::thread::id fRaiser;    // that thread
  QvWscHandlers fHandlers;  // guarded by fLock; copied per event so a handler runs unlocked
  std::thread fThread;      // guarded by fLock until Stop
  std::atomic<std::thread::id> fThreadId{};
};
