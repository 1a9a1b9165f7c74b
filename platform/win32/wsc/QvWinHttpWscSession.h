#pragma once
// One connection attempt and, once open, one WebSocket connection of a client, on WinHTTP in
// asynchronous mode. WinHTTP completes each operation on a thread of its own; the session posts
// every completion to the client's I/O loop, so its state is only ever touched on that thread,
// and it reports to its owner there too.
//
// Each WinHTTP handle of a session carries a context that keeps the session alive until WinHTTP
// says the handle is closing (its buffers stay valid as long as WinHTTP may use them), and counts
// the handle in the client's tracker, so the client can wait until WinHTTP is done with it.
#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "platform/common/wsc/QvWscSession.h"
#include "platform/common/wsc/QvWscUrl.h"

class QvWscIoLoop;
// Posts work to a client's loop while the client lives; afterwards posts are dropped.
class QvWscPoster {
public:
  explicit QvWscPoster(QvWscIoLoop* aLoop) : fLoop(aLoop) {}
  void Post(std::function<void()> aWork);
  void Detach();

private:
  std::mutex fLock;
  QvWscIoLoop* fLoop;
};

// Counts a client's WinHTTP handles that WinHTTP has not yet reported closing.
class QvWscHandleTracker {
public:
  void Opened();
  void Closed();
  // True when none is left within aTimeout.
  bool WaitAllClosed(std::chrono::milliseconds aTimeout);

private:
  std::mutex fLock;
  std::condition_variable fChanged;
  int fOpen = 0;
};

struct QvWinHttpWscSessionOptions {
  QvWscUrl fUrl;
  std::size_t fReadMessageMax = 16u * 1024u * 1024u;
  // The client's WinHTTP session, opened in asynchronous mode with QvWscWinHttpCallback as its
  // status callback; the attempt is started on it.
  HINTERNET fWinHttp = nullptr;
};

class QvWinHttpWscSession : public QvWscSession {
public:
  // Under the loader lock, where closing a handle may wait for WinHTTP's threads: tells WinHTTP to
  // call back no more and leaves the handles open (and this session alive) until the process ends.
  virtual void Forsake() = 0;
};

// The status callback every WinHTTP session of the clients uses.
void CALLBACK QvWscWinHttpCallback(HINTERNET aHandle, DWORD_PTR aContext, DWORD aStatus, LPVOID aInfo,
                                   DWORD aInfoLength);

// Whether no call of QvWscWinHttpCallback is running any more, waiting up to aTimeout. After the
// callbacks have been taken off every handle, the library may go once this is true.
bool QvWscCallbacksFinished(std::chrono::milliseconds aTimeout);

std::shared_ptr<QvWinHttpWscSession> QvWinHttpMakeWscSession(QvWscIoLoop& aLoop, std::shared_ptr<QvWscPoster> aPoster,
                                                             std::shared_ptr<QvWscHandleTracker> aTracker,
                                                             QvWscSessionOwner& aOwner,
                                                             const QvWinHttpWscSessionOptions& aOptions);
