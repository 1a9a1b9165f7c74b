#pragma once
// Fault injection for the torture test. Every fallible call to the system that the platform layer
// makes (files and folders, sockets, the TLS handshake, threads, child processes and their pipes,
// libraries, the certificate store) passes a QV_FAULT point first; when the point says so, the
// call fails as the system would have failed it.
//
// Compiled in only with the CMake option QV_FAULT_INJECTION (the torture test's build): in every
// other build QV_FAULT(...) is the constant false and no counter exists. Even there, a process
// counts only when its environment names the module to count in:
//   QV_FAULT_MODULE  part of the file name of the module (library) whose calls are counted
//   QV_FAULT_FAIL_AT the index (from 1) of the one call that fails; 0 or unset: count only
//   QV_FAULT_TRACE   a file that gets "index point" for every counted call
#include <system_error>

#ifdef QV_FAULT_INJECTION
bool QvFaultInjected(const char* aPoint);
// A line of its own in the trace (the test marks where each of its operations begins).
void QvFaultTraceNote(const char* aText);
#define QV_FAULT(aPoint) QvFaultInjected(aPoint)
#else
#define QV_FAULT(aPoint) false
#endif

// Before a thread is made: fails as std::thread's constructor does when the system has none to give.
#define QV_FAULT_THREAD_START()                                                                        \
  do {                                                                                                \
    if (QV_FAULT("thread start"))                                                                     \
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread"); \
  } while (0)
