#pragma once
// What a client's teardown needs to know about the moment it runs in. A client destroyed while
// the library is unloaded (FreeLibrary) or the process ends runs under the loader lock: no thread
// can end and no new one can start until it is over, and WinHTTP may wait for its own threads
// when a handle closes. Threads ended by the process's exit are never coming back.
#include <thread>

// Whether this thread holds the loader lock (a static destructor during unload or exit).
bool QvLoaderLockHeld();

// Whether aThread has ended (or was never started).
bool QvThreadEnded(std::thread& aThread);
