#pragma once
// One connection attempt and, once open, one WebSocket connection of a client. Everything here
// runs on the client's I/O thread; the session reports to its owner on that thread too.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include <cstddef>
#include <future>
#include <memory>
#include <string>

#include "platform/wsc/QvWscSessionOwner.h"
#include "platform/wsc/QvWscUrl.h"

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

struct QvWscSessionOptions {
  QvWscUrl fUrl;
  std::shared_ptr<boost::asio::ssl::context> fTls;  // required for wss
  std::size_t fReadMessageMax = 16u * 1024u * 1024u;
};

std::shared_ptr<QvWscSession> QvWscMakeSession(boost::asio::io_context& aIo, QvWscSessionOwner& aOwner,
                                               const QvWscSessionOptions& aOptions);
