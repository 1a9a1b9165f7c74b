#include "platform/win32/wsc/QvWscTeardown.h"

#include <windows.h>
#include <winternl.h>
#include <pthread.h>

#include <cstddef>

bool QvLoaderLockHeld() {
  // The loader lock is the critical section the process environment block points to, at the
  // offset every Windows version (and Wine) has kept since NT.
#ifdef _WIN64
  constexpr std::size_t kLoaderLockOffset = 0x110;
#else
  constexpr std::size_t kLoaderLockOffset = 0xA0;
#endif
  // GCC takes the segment read inside NtCurrentTeb for an access to an empty array.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  auto* peb = reinterpret_cast<const unsigned char*>(NtCurrentTeb()->ProcessEnvironmentBlock);
#pragma GCC diagnostic pop
  if (peb == nullptr) return false;
  auto* lock = *reinterpret_cast<CRITICAL_SECTION* const*>(peb + kLoaderLockOffset);
  return lock != nullptr &&
         static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(lock->OwningThread)) == GetCurrentThreadId();
}

bool QvThreadEnded(std::thread& aThread) {
  if (!aThread.joinable()) return true;
  HANDLE handle = static_cast<HANDLE>(pthread_gethandle(aThread.native_handle()));
  return handle == nullptr || WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}
