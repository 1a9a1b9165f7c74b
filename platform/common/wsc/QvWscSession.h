#pragma once
// One connection attempt and, once open, one WebSocket connection of a client, as the client's
// state machine (QvWscClientBase) sees it on every platform; what a session reports to its owner;
// and what it is given to send. The sessions themselves are Beast's (posix/wsc) or WinHTTP's
// (win32/wsc). Everything here runs on the client's I/O thread.
#include <future>
#include <memory>
#include <string>

// A text waiting to be sent; fDone, when set, learns whether it went out.
struct QvWscOutgoing {
  std::string fText;
  std::shared_ptr<std::promise<bool>> fDone;
};

class QvWscSession {
public:
  virtual ~QvWscSession() = default;
  virtual void Start() = 0;
  virtual void Send(QvWscOutgoing aMessage) = 0;
  // Clean: sends what is queued, then the close handshake (bounded); otherwise drops at once.
  virtual void Close(bool aClean) = 0;
  // Drops the connection or attempt at once; the owner hears of it later, if still listening.
  virtual void Abort() = 0;
};

class QvWscSessionOwner {
public:
  virtual ~QvWscSessionOwner() = default;
  virtual void SessionOpened(QvWscSession* aSession) = 0;
  virtual void SessionConnectFailed(QvWscSession* aSession, const std::string& aCause) = 0;
  virtual void SessionMessage(QvWscSession* aSession, std::string aText) = 0;
  virtual void SessionError(QvWscSession* aSession, const std::string& aText) = 0;
  // The open connection has ended; aCause is empty for a clean close.
  virtual void SessionEnded(QvWscSession* aSession, const std::string& aCause) = 0;
};
