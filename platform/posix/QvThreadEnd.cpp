#include "platform/QvThreadEnd.h"

// dlclose runs the static destructors without holding anything a thread needs to end.
bool QvCanJoinThreads() { return true; }

void QvReleaseFinishedThread(std::thread& aThread) {
  if (aThread.joinable()) aThread.join();
}
