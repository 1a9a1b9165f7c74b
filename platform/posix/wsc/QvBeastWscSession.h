#pragma once
// The WebSocket session on Beast over Asio (plain or OpenSSL stream). Everything here runs on the
// client's I/O thread; the session reports to its owner on that thread too.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <string>

#include "platform/common/wsc/QvWscSession.h"
#include "platform/common/wsc/QvWscUrl.h"

// TCP connect plus TLS handshake, bounded together; a clean close that the peer does not complete
// is dropped after kQvWscCloseTimeout: shorter than the 5 s a caller gives the close, so that the
// socket is gone within the caller's wait. The session opened ahead (QvWscPreconnect) keeps the same.
inline constexpr std::chrono::seconds kQvWscConnectTimeout{10};
inline constexpr std::chrono::seconds kQvWscCloseTimeout{3};

struct QvBeastWscSessionOptions {
  QvWscUrl fUrl;
  std::shared_ptr<boost::asio::ssl::context> fTls;  // required for wss
  std::size_t fReadMessageMax = 16u * 1024u * 1024u;
};

// A session over Beast (TLS through OpenSSL for wss), bound to aIo.
std::shared_ptr<QvWscSession> QvBeastMakeWscSession(boost::asio::io_context& aIo, QvWscSessionOwner& aOwner,
                                                    const QvBeastWscSessionOptions& aOptions);
