#pragma once
// Ending one of our threads when the library goes away. While the library is unloaded from a
// process that goes on (on Windows: FreeLibrary, whose static destructors run under the loader
// lock), no thread can end until the unload is over, so joining one there would wait for ever.
//
// The contract with every thread of ours: its body tells its owner it has finished, and as its
// very last step calls QvLeaveThreadIfUnloading(); the owner, once told, calls
// QvReleaseFinishedThread (or QvLetThreadGo after a bounded wait that may have run out).
#include <thread>

// Called right before a thread of ours is made, wherever that happens (above this layer too):
// throws what std::thread's constructor throws when the system has no thread to give, if the
// torture build's fault injection says so; otherwise does nothing. A thread refused this way
// must leave its owner as a refused std::thread would.
void QvBeforeThreadStart();

// False only while the library is being unloaded from a running process under such a lock.
bool QvCanJoinThreads();

// Whether the maker of a thread of ours waits until it runs our code before going on: where a
// thread not yet started when such an unload begins could start only after it (Windows: starting
// needs the loader lock), too late to be joined. False where an unload joins threads wherever
// they are.
bool QvThreadStartMustBeAwaited();

// True once the process is ending and the system has already ended every other thread (Windows'
// process exit): a thread of ours can then neither finish its work nor be joined (a join may wait
// on what the ended thread held), only let go.
bool QvOtherThreadsEnded();

// The last step of a thread body of ours. Where the library is being unloaded the thread ends
// here, in the system's thread exit, instead of returning through the thread library's exit code
// (which is ours too and would run after our code has been unmapped); it then holds on to what the
// body still owned, which the unload gives up anyway. Elsewhere it does nothing.
void QvLeaveThreadIfUnloading();

// For a thread whose body has returned (the caller made sure): joins it where threads can end;
// otherwise lets it go as QvLetThreadGo does.
void QvReleaseFinishedThread(std::thread& aThread);

// For a thread whose body has finished or was waited for in vain (bounded): detaches it. Where the
// library is being unloaded, first waits (bounded) until the thread has left our code for good
// through QvLeaveThreadIfUnloading. Never waits for the calling thread itself.
void QvLetThreadGo(std::thread& aThread);
