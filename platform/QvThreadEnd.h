#pragma once
// Ending one of our threads when the library goes away. While the library is unloaded from a
// process that goes on (on Windows: FreeLibrary, whose static destructors run under the loader
// lock), no thread can end until the unload is over, so joining one there would wait for ever.
#include <thread>

// False only while the library is being unloaded from a running process under such a lock.
bool QvCanJoinThreads();

// True once the process is ending and the system has already ended every other thread (Windows'
// process exit): a thread of ours can then neither finish its work nor be joined (a join may wait
// on what the ended thread held), only let go.
bool QvOtherThreadsEnded();

// For a thread whose body has returned (the caller made sure): joins it where threads can end;
// otherwise gives it a moment to leave our code and lets it go (it ends once the unload is over).
void QvReleaseFinishedThread(std::thread& aThread);
