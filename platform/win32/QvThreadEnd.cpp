// The library's entry point lives here, so that linking anything that asks whether threads can
// end brings it in (the C runtime's start-up code calls DllMain, then the static destructors).
#include "platform/QvThreadEnd.h"

#include "platform/QvFaultInjection.h"

#include <windows.h>
#include <pthread.h>

#include <atomic>

namespace {
// Set when FreeLibrary unloads us from a running process.
std::atomic<bool> gUnloadingUnderLoaderLock{false};
// Set at process exit (a non-null reserved argument): the system has ended every other thread,
// wherever it was, so a join may wait for ever on a lock an ended thread held.
std::atomic<bool> gProcessExiting{false};

// The ids of the threads that have reached their end during the unload. Fixed in size, so that
// publishing needs nothing but an atomic exchange; a thread that finds no room still ends, its
// owner then only waits a little longer for it (see below).
constexpr int kLeavingSlots = 64;
std::atomic<DWORD> gLeaving[kLeavingSlots];

// How long the owner waits for a thread to reach its end, then for it to be out of our code. A
// loaded machine may keep a ready thread off the processor for a good while.
constexpr DWORD kReachEndMs = 5000;
constexpr DWORD kLeaveCodeMs = 2000;

bool Published(DWORD aThreadId) {
  for (auto& slot : gLeaving)
    if (slot.load() == aThreadId) return true;
  return false;
}

// Whether the thread's next instruction is in this module's image (or cannot be told).
bool RunsInOurImage(HANDLE aThread) {
  if (SuspendThread(aThread) == static_cast<DWORD>(-1)) return false;  // it has ended
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  const BOOL read = GetThreadContext(aThread, &context);
  ResumeThread(aThread);
  if (!read) return true;
#ifdef _WIN64
  const auto ip = static_cast<ULONG_PTR>(context.Rip);
#else
  const auto ip = static_cast<ULONG_PTR>(context.Eip);
#endif
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&RunsInOurImage), &self))
    return true;
  const auto* image = reinterpret_cast<const BYTE*>(self);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  const auto base = reinterpret_cast<ULONG_PTR>(image);
  return ip >= base && ip - base < headers->OptionalHeader.SizeOfImage;
}

bool Ended(HANDLE aThread) { return WaitForSingleObject(aThread, 0) == WAIT_OBJECT_0; }
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD aReason, LPVOID aReserved) {
  if (aReason == DLL_PROCESS_DETACH) (aReserved == nullptr ? gUnloadingUnderLoaderLock : gProcessExiting).store(true);
  return TRUE;
}

bool QvCanJoinThreads() { return !gUnloadingUnderLoaderLock.load() && !gProcessExiting.load(); }

bool QvOtherThreadsEnded() { return gProcessExiting.load(); }

bool QvThreadStartMustBeAwaited() { return true; }

void QvLeaveThreadIfUnloading() {
  if (!gUnloadingUnderLoaderLock.load()) return;
  const DWORD self = GetCurrentThreadId();
  for (auto& slot : gLeaving) {
    DWORD empty = 0;
    if (slot.compare_exchange_strong(empty, self)) break;
  }
  // Waits in the system for the loader lock, then ends: nothing of ours runs after this call.
  ExitThread(0);
}

void QvReleaseFinishedThread(std::thread& aThread) {
  if (!aThread.joinable()) return;
  if (QvCanJoinThreads() && aThread.get_id() != std::this_thread::get_id()) {
    aThread.join();
    return;
  }
  QvLetThreadGo(aThread);
}

void QvLetThreadGo(std::thread& aThread) {
  if (!aThread.joinable()) return;
  // At process exit the system has ended the thread already; from itself there is nothing to
  // wait for; outside an unload a thread that finishes later returns into code that stays.
  if (gUnloadingUnderLoaderLock.load() && !QvOtherThreadsEnded() && aThread.get_id() != std::this_thread::get_id()) {
    HANDLE handle = static_cast<HANDLE>(pthread_gethandle(aThread.native_handle()));
    if (handle != nullptr) {
      const DWORD id = GetThreadId(handle);
      const DWORD start = GetTickCount();
      // First until the thread has reached its end (it cannot have ended: that needs the lock
      // this unload holds, unless it ended before the unload began)...
      while (!Ended(handle) && !Published(id) && GetTickCount() - start < kReachEndMs) Sleep(1);
      // ...then until it has left the few instructions between publishing and the system's
      // thread exit, from which it does not come back.
      const DWORD left = GetTickCount();
      while (!Ended(handle) && RunsInOurImage(handle) && GetTickCount() - left < kLeaveCodeMs) Sleep(1);
    }
  }
  aThread.detach();
}

void QvBeforeThreadStart() { QV_FAULT_THREAD_START(); }
