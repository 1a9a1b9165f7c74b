// Connections that fail: refused, a certificate that does not verify, a drop during the exchange.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/integration/DriverSession.h"

namespace {

using Connection = DriverSession;
using Clock = std::chrono::steady_clock;

// A loopback port nobody listens on.
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(s);
    return 0;
  }
  ::close(s);
  return ntohs(a.sin_port);
}

// A connect that fails answers at once with the client's reason, not after the 5 s limit with an
// empty one: the cashier's message says what to fix.
TEST_F(Connection, AFailedConnectSaysWhyAtOnce) {
  // A simulator with a certificate of its own, which SSL_CERT_FILE does not name.
  SimulatorProcess untrusted({"--record", RecordFile()}, false);
  const std::string refused = "wss://127.0.0.1:" + std::to_string(FreePort()) + "/";
  struct Case {
    std::string Url;
    std::string Reason;  // a part of the reason after "Unable to connect to WSS at <URL>: "
  };
  const Case cases[] = {
      {refused, "Connection refused"},
      {"https://127.0.0.1:" + std::to_string(FreePort()) + "/", "it must start with wss:// or ws://"},
      {"127.0.0.1:443", "it must start with wss:// or ws://"},
      {"wss://no-such-host.invalid/", "Cannot resolve host 'no-such-host.invalid'"},
      {untrusted.Url(), "certificate verify failed"},
  };
  for (const Case& c : cases) {
    const int handle = Open(c.Url, "connectfail");
    const auto start = Clock::now();
    const ExportReply reply = RunEligibility(handle, "US", "200");
    const auto took = Clock::now() - start;
    EXPECT_EQ(reply.Result, -1) << c.Url;
    const std::string prefix = "Unable to connect to WSS at " + c.Url + ": ";
    EXPECT_EQ(reply.ErrorMessage.substr(0, prefix.size()), prefix) << reply.ErrorMessage;
    EXPECT_NE(reply.ErrorMessage.find(c.Reason), std::string::npos) << reply.ErrorMessage;
    EXPECT_EQ(Field(reply.Output, "ResponseStatus"), "False");
    // The client knew before the connect limit ran out.
    EXPECT_LT(took, std::chrono::milliseconds(4500)) << c.Url;
    EXPECT_TRUE(LogContains(Field(reply.Output, "LogFileName"), "ERROR - WSS Connection Error:" + prefix));
    Close(handle);
  }
  EXPECT_EQ(ReadLines(RecordFile()).size(), 0u);  // nothing reached the untrusted service
}

// This driver speaks to the service over a secure WebSocket only: another connection type is
// refused at OPEN with what to send instead.
TEST_F(Connection, AnotherConnectionTypeSaysWhatToSend) {
  for (const char* connection : {"<Connection><Type>TCP</Type><Address>127.0.0.1</Address><Port>9</Port></Connection>", ""}) {
    const std::string request =
        "<ReceiptPrinterManager><Driver>QVTF_VEZOVO_10</Driver><Method>Open</Method><LogId>type</LogId>" +
        std::string(connection) + "<Parameters>" + DefaultParameters() + "</Parameters></ReceiptPrinterManager>";
    const ExportReply reply = Library().Call("OPEN", request);
    EXPECT_EQ(reply.Result, -1) << connection;
    EXPECT_EQ(reply.ErrorMessage.rfind("Invalid connection type", 0), 0u) << reply.ErrorMessage;
    EXPECT_NE(reply.ErrorMessage.find("Connection/Type HTTP with a wss:// URL"), std::string::npos)
        << reply.ErrorMessage;
  }
}

TEST_F(Connection, DropDuringTheExchangeEndsTheOperationAtOnce) {
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig()), "--scenario", "GetStoreConfig=drop/1"});
  const int handle = Open(sim.Url(), "drop");
  const auto start = Clock::now();
  const ExportReply reply = RunEligibility(handle, "US", "200");
  // Well before the 20 s reply time-out.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(reply.Result, -1);
  EXPECT_EQ(reply.ErrorMessage, "Connection to WSS at " + sim.Url() + " lost");
  EXPECT_FALSE(std::filesystem::exists(CacheFile()));

  // The next operation connects again and succeeds.
  const ExportReply again = RunEligibility(handle, "US", "200");
  EXPECT_EQ(again.Result, 0) << again.Output;
  EXPECT_EQ(Field(again.Output, "ResponseStatus"), "True");
}

}  // namespace
