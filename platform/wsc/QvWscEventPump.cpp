/*
 * Runs a client's event thread: Post queues events under fLock, and RunEvents takes them one at a
 * time, copies the handlers and calls the matching one unlocked. The thread holds a shared_ptr to
 * the pump, so the pump outlives its client until the thread leaves. Stop clears queue and
 * handlers and then ends the thread.
 */
#include "platform/wsc/QvWscEventPump.h"

std::shared_ptr<QvWscEventPump> QvWscEventPump::Start() {
  std::shared_ptr<QvWscEventPump> pump(new QvWscEventPump());
  // The new thread takes fLock before anything else, so holding it here means fThreadId is set
  // before any handler can run.
  std::lock_guard<std::mutex> lock(pump->fLock);
  pump->fThread = std::thread([self = pump] { self->Run(); });
  pump->fThreadId = pump->fThread.get_id();
  return pump;
}

void QvWscEventPump::Post(QvWscEventKind aKind, std::string aText) {
  {
    std::lock_guard<std::mutex> lock(fLock);
    if (fStopping) return;
    fQueue.push_back(Event{aKind, std::move(aText)});
  }
  fWake.notify_one();
}

QvWscHandlers& QvWscEventPump::HandlersForUpdate(std::unique_lock<std::mutex>& aLock) {
  // fLock stays held through the caller's lock until it goes out of scope, so a handler update
  // never overlaps the copy taken per event.
  aLock = std::unique_lock<std::mutex>(fLock);
  return fHandlers;
}

void QvWscEventPump::Stop() {
  {
    std::lock_guard<std::mutex> lock(fLock);
    fStopping = true;
    fQueue.clear();
    // A handler already copied for the running event still finishes; no later event reaches any
    // handler.
    fHandlers = QvWscHandlers{};
  }
  fWake.notify_one();
  if (!fThread.joinable()) return;
  if (OnEventThread()) {
    // A thread cannot join itself, so a handler stopping its own pump detaches instead.
    fThread.detach();  // the thread holds its own reference and leaves after this handler
  } else {
    fThread.join();
  }
}

void QvWscEventPump::Run() {
  // Nothing may leave this thread: it runs inside the host's process.
  try {
    RunEvents();
  } catch (...) {
  }
}

void QvWscEventPump::RunEvents() {
  std::shared_ptr<QvWscEventPump> keepAlive = shared_from_this();
  std::unique_lock<std::mutex> lock(fLock);
  for (;;) {
    fWake.wait(lock, [this] { return fStopping || !fQueue.empty(); });
    if (fStopping) break;
    Event ev = std::move(fQueue.front());
    fQueue.pop_front();
    QvWscHandlers h = fHandlers;
    lock.unlock();
    // A handler's failure must not end the event thread: later events still need it.
    try {
      switch (ev.fKind) {
        case QvWscEventKind::wek_Connect:
          if (h.fOnConnect) h.fOnConnect();
          break;
        case QvWscEventKind::wek_Disconnect:
          if (h.fOnDisconnect) h.fOnDisconnect();
          break;
        case QvWscEventKind::wek_Message:
          if (h.fOnMessage) h.fOnMessage(ev.fText);
          break;
        case QvWscEventKind::wek_Error:
          if (h.fOnError) h.fOnError(ev.fText);
          break;
        case QvWscEventKind::wek_Exception:
          if (h.fOnException) h.fOnException(EQvError(ev.fText));
          break;
      }
    } catch (...) {
    }
    lock.lock();
  }
}
