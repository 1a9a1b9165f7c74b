// The library's entry point lives here, so that linking anything that asks whether threads can
// end brings it in (the C runtime's start-up code calls DllMain, then the static destructors).
#include "platform/QvThreadEnd.h"

#include <windows.h>
#include <pthread.h>

#include <atomic>

namespace {
// Set when FreeLibrary unloads us from a running process.
std::atomic<bool> gUnloadingUnderLoaderLock{false};
// Set at process exit (a non-null reserved argument): the system has ended every other thread,
// wherever it was, so a join may wait for ever on a lock an ended thread held.
std::atomic<bool> gProcessExiting{false};

// Long enough for a thread whose body has returned to reach the system's thread exit, where it
// waits for the loader lock outside our code.
constexpr DWORD kLeaveOurCodeMs = 50;
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD aReason, LPVOID aReserved) {
  if (aReason == DLL_PROCESS_DETACH) (aReserved == nullptr ? gUnloadingUnderLoaderLock : gProcessExiting).store(true);
  return TRUE;
}

bool QvCanJoinThreads() { return !gUnloadingUnderLoaderLock.load() && !gProcessExiting.load(); }

bool QvOtherThreadsEnded() { return gProcessExiting.load(); }

void QvReleaseFinishedThread(std::thread& aThread) {
  if (!aThread.joinable()) return;
  if (QvOtherThreadsEnded()) {
    aThread.detach();
    return;
  }
  if (QvCanJoinThreads()) {
    aThread.join();
    return;
  }
  // The wait cannot succeed (the thread cannot end before the unload is over): it only bounds
  // the moment the thread gets to run its last instructions in our code.
  HANDLE handle = static_cast<HANDLE>(pthread_gethandle(aThread.native_handle()));
  if (handle != nullptr) WaitForSingleObject(handle, kLeaveOurCodeMs);
  aThread.detach();
}
