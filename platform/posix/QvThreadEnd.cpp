#include "platform/QvThreadEnd.h"

#include "platform/QvFaultInjection.h"

// dlclose runs the static destructors without holding anything a thread needs to end.
bool QvCanJoinThreads() { return true; }

// A thread not yet started is joined like any other.
bool QvThreadStartMustBeAwaited() { return false; }

// exit() runs the static destructors while the other threads still run.
bool QvOtherThreadsEnded() { return false; }

void QvLeaveThreadIfUnloading() {}

void QvReleaseFinishedThread(std::thread& aThread) {
  if (aThread.joinable()) aThread.join();
}

void QvLetThreadGo(std::thread& aThread) {
  if (aThread.joinable()) aThread.detach();
}

void QvBeforeThreadStart() { QV_FAULT_THREAD_START(); }
