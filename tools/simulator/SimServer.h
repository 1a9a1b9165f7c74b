#pragma once
// The simulator's TLS server on 127.0.0.1: one port for WebSocket connections (one per device,
// several at once) and plain HTTPS requests. Runs on the one thread that runs the io_context.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tools/simulator/SimDispatcher.h"
#include "tools/simulator/SimLog.h"
#include "tools/simulator/SimScenario.h"

using SimHttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using SimHttpResponse = boost::beast::http::response<boost::beast::http::string_body>;
using SimHttpHandler = std::function<SimHttpResponse(const SimHttpRequest&)>;

// A live WebSocket connection, to which the simulator can send messages of its own.
class SimPeer {
public:
  virtual ~SimPeer() = default;
  // Sends aMessages as a message of aType (scenarios for that type apply).
  virtual void Push(const std::string& aType, const SimReplies& aMessages) = 0;
};

// Makes the server's handshakes note whether the client offered a session to resume.
void SimWatchSessionOffers(boost::asio::ssl::context& aTls);
int SimOfferedSessionIndex();

class SimServer {
public:
  // Listens at once; throws boost::system::system_error when the port cannot be bound.
  SimServer(boost::asio::io_context& aIo, boost::asio::ssl::context& aTls, int aPort, SimDispatcher& aDispatcher,
            SimScenarioBook& aScenarios, SimLog& aLog);
  unsigned short Port() const { return fPort; }
  // HTTPS pages by path (without query); other paths get 404.
  void RegisterPage(const std::string& aPath, SimHttpHandler aHandler) { fPages[aPath] = std::move(aHandler); }
  void Stop();
  // Sends a message of the simulator's own on connection aConnection; false when it has gone.
  bool Push(int aConnection, const std::string& aType, const SimReplies& aMessages);
  void AddPeer(int aConnection, std::weak_ptr<SimPeer> aPeer);

  // TLS handshakes completed so far, resumed and full.
  void CountHandshake(bool aResumed);
  unsigned long ResumedHandshakes() const { return fResumed; }
  unsigned long FullHandshakes() const { return fFullHandshakes; }

  boost::asio::io_context& Io() { return fIo; }
  boost::asio::ssl::context& Tls() { return fTls; }
  SimDispatcher& Dispatcher() { return fDispatcher; }
  SimScenarioBook& Scenarios() { return fScenarios; }
  SimLog& Log() { return fLog; }
  SimHttpResponse HandlePage(const SimHttpRequest& aRequest) const;

private:
  void Accept();

  boost::asio::io_context& fIo;
  boost::asio::ssl::context& fTls;
  SimDispatcher& fDispatcher;
  SimScenarioBook& fScenarios;
  SimLog& fLog;
  boost::asio::ip::tcp::acceptor fAcceptor;
  unsigned short fPort = 0;
  int fNextConnection = 1;
  unsigned long fResumed = 0;
  unsigned long fFullHandshakes = 0;
  std::map<std::string, SimHttpHandler> fPages;
  std::map<int, std::weak_ptr<SimPeer>> fPeers;  // weak: a closed connection goes away on its own
};
