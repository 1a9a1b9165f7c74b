// The library's entry point lives here, so that linking anything that asks whether threads can
// end brings it in (the C runtime's start-up code calls DllMain, then the static destructors).
#include "platform/QvThreadEnd.h"

#include <windows.h>
#include <pthread.h>

#include <atomic>

namespace {
// Set when FreeLibrary unloads us from a running process. At process exit (a non-null reserved
// argument) every other thread has already been ended by the system, so joining them returns.
std::atomic<bool> gUnloadingUnderLoaderLock{false};

// Long enough for a thread whose body has returned to reach the system's thread exit, where it
// waits for the loader lock outside our code.
constexpr DWORD kLeaveOurCodeMs = 50;
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD aReason, LPVOID aReserved) {
  if (aReason == DLL_PROCESS_DETACH && aReserved == nullptr) gUnloadingUnderLoaderLock.store(true);
  return TRUE;
}

bool QvCanJoinThreads() { return !gUnloadingUnderLoaderLock.load(); }

void QvReleaseFinishedThread(std::thread& aThread) {
  if (!aThread.joinable()) return;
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
