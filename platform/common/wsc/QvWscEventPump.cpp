#include "platform/common/wsc/QvWscEventPump.h"
#include "platform/QvFaultInjection.h"

#include <chrono>

#include "platform/QvThreadEnd.h"

namespace {
// How long Stop waits for a running handler while the library is being unloaded.
constexpr std::chrono::seconds kUnloadWaitLimit{5};
}  // namespace

std::shared_ptr<QvWscEventPump> QvWscEventPump::Create() {
  return std::shared_ptr<QvWscEventPump>(new QvWscEventPump());
}

void QvWscEventPump::StartLocked() {
  // The thread of the previous use has finished its body (it cleared fRunning under the lock, and
  // takes the lock no more): releasing it takes no time.
  if (fThread.joinable()) QvReleaseFinishedThread(fThread);
  QV_FAULT_THREAD_START();
  fThread = std::thread([self = shared_from_this()] { self->Run(); });
  fThreadId.store(fThread.get_id());
  fRunning = true;
}

void QvWscEventPump::Hold() {
  std::lock_guard<std::mutex> lock(fLock);
  if (fStopping) return;
  if (!fRunning) StartLocked();
  ++fHolds;
}

void QvWscEventPump::Release() {
  {
    std::lock_guard<std::mutex> lock(fLock);
    if (fHolds > 0) --fHolds;
  }
  fWake.notify_all();
}

void QvWscEventPump::SetQuickConnectionEvents(bool aValue) {
  std::lock_guard<std::mutex> lock(fLock);
  fQuick = aValue;
}

bool QvWscEventPump::RaiseHere(QvWscEventKind aKind) {
  QvWscHandlers handler;
  {
    std::lock_guard<std::mutex> lock(fLock);
    if (!fQuick) return false;
    if (fStopping) return true;  // dropped, as Post drops it
    if (!fQueue.empty() || fThreadBusy || fRaisingHere) return false;
    if (aKind == QvWscEventKind::wek_Connect) handler.fOnConnect = fHandlers.fOnConnect;
    if (aKind == QvWscEventKind::wek_Disconnect) handler.fOnDisconnect = fHandlers.fOnDisconnect;
    fRaisingHere = true;
    fRaiser = std::this_thread::get_id();
  }
  Raise(handler, Event{aKind, {}});
  handler = QvWscHandlers{};  // released before a Stop may return
  {
    std::lock_guard<std::mutex> lock(fLock);
    fRaisingHere = false;
    fRaiser = std::thread::id();
  }
  fWake.notify_all();
  return true;
}

void QvWscEventPump::Post(QvWscEventKind aKind, std::string aText) {
  if ((aKind == QvWscEventKind::wek_Connect || aKind == QvWscEventKind::wek_Disconnect) && RaiseHere(aKind)) return;
  {
    std::lock_guard<std::mutex> lock(fLock);
    if (fStopping) return;
    fQueue.push_back(Event{aKind, std::move(aText)});
    // Events come from the I/O thread, which holds the pump; one without a hold still gets a thread.
    if (!fRunning) {
      try {
        StartLocked();
      } catch (...) {
        fQueue.pop_back();
        return;
      }
    }
  }
  fWake.notify_all();
}

QvWscHandlers& QvWscEventPump::HandlersForUpdate(std::unique_lock<std::mutex>& aLock) {
  aLock = std::unique_lock<std::mutex>(fLock);
  return fHandlers;
}

void QvWscEventPump::Stop() {
  std::unique_lock<std::mutex> lock(fLock);
  fStopping = true;
  fQueue.clear();
  fHandlers = QvWscHandlers{};
  // A connect or disconnect running on the I/O thread finishes before the owner tears down what
  // it uses (unless this is that handler); such handlers are quick, the wait is bounded anyway.
  const auto raisedBy = std::chrono::steady_clock::now() + kUnloadWaitLimit;
  while (fRaisingHere && fRaiser != std::this_thread::get_id() && !QvOtherThreadsEnded() &&
         std::chrono::steady_clock::now() < raisedBy)
    fWake.wait_until(lock, raisedBy);
  lock.unlock();
  fWake.notify_all();
  // From here on nothing starts a thread: fThread is this caller's.
  if (!fThread.joinable()) return;
  if (OnEventThread()) {
    QvLetThreadGo(fThread);  // the thread holds its own reference and leaves after this handler
    return;
  }
  if (!QvCanJoinThreads()) {
    // The library is being unloaded and the thread cannot end before that is over: wait, bounded
    // (a handler may be showing a form), for its body instead, which clears fRunning as the last
    // thing it does under the lock. A thread the process's exit has ended never does.
    const auto giveUp = std::chrono::steady_clock::now() + kUnloadWaitLimit;
    lock.lock();
    while (fRunning && !QvOtherThreadsEnded() && std::chrono::steady_clock::now() < giveUp)
      fWake.wait_for(lock, std::chrono::milliseconds(50));
    lock.unlock();
  }
  QvReleaseFinishedThread(fThread);
}

void QvWscEventPump::Run() {
  // The pump lives until this body has finished: the thread holds a reference.
  std::shared_ptr<QvWscEventPump> keepAlive = shared_from_this();
  // Nothing may leave this thread: it runs inside the host's process.
  try {
    RunEvents();
  } catch (...) {
    std::lock_guard<std::mutex> lock(fLock);
    fRunning = false;
  }
  fWake.notify_all();  // a Stop during an unload waits for fRunning
  QvLeaveThreadIfUnloading();
}

void QvWscEventPump::Raise(const QvWscHandlers& aHandlers, const Event& aEvent) {
  // A handler's failure must not end the thread it runs on: later events still need it.
  try {
    switch (aEvent.fKind) {
      case QvWscEventKind::wek_Connect:
        if (aHandlers.fOnConnect) aHandlers.fOnConnect();
        break;
      case QvWscEventKind::wek_Disconnect:
        if (aHandlers.fOnDisconnect) aHandlers.fOnDisconnect();
        break;
      case QvWscEventKind::wek_Message:
        if (aHandlers.fOnMessage) aHandlers.fOnMessage(aEvent.fText);
        break;
      case QvWscEventKind::wek_Error:
        if (aHandlers.fOnError) aHandlers.fOnError(aEvent.fText);
        break;
      case QvWscEventKind::wek_Exception:
        if (aHandlers.fOnException) aHandlers.fOnException(EQvError(aEvent.fText));
        break;
    }
  } catch (...) {
  }
}

void QvWscEventPump::RunEvents() {
  std::unique_lock<std::mutex> lock(fLock);
  for (;;) {
    // An event queued while a handler runs on the I/O thread (RaiseHere) comes after it.
    fWake.wait(lock, [this] {
      return fStopping || (!fQueue.empty() && !fRaisingHere) || (fQueue.empty() && fHolds == 0);
    });
    if (fStopping || fQueue.empty()) break;
    Event ev = std::move(fQueue.front());
    fQueue.pop_front();
    QvWscHandlers h = fHandlers;
    fThreadBusy = true;
    lock.unlock();
    Raise(h, ev);
    // The copy of the handlers is released before the lock is taken again.
    h = QvWscHandlers{};
    lock.lock();
    fThreadBusy = false;
  }
  fRunning = false;
}
