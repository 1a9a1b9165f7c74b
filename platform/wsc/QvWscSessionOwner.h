#pragma once
// What a WebSocket client's session reports to its owner, and what it is given to send: the same
// on every platform (the sessions themselves are Beast's or WinHTTP's, see QvWscSession.h).
#include <future>
#include <memory>
#include <string>

class QvWscSession;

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

// A text waiting to be sent; fDone, when set, learns whether it went out.
struct QvWscOutgoing {
  std::string fText;
  std::shared_ptr<std::promise<bool>> fDone;
};
