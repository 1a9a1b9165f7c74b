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

TEST_F(Connection, RefusedConnectionGivesUpAfterTheConnectTimeout) {
  const std::string url = "wss://127.0.0.1:" + std::to_string(FreePort()) + "/";
  const int handle = Open(url, "refused");
  const ExportReply reply = RunEligibility(handle, "US", "200");
  EXPECT_EQ(reply.Result, -1);
  EXPECT_EQ(reply.ErrorMessage, "Unable to connect to WSS at " + url + ": ");
  EXPECT_EQ(Field(reply.Output, "ResponseStatus"), "False");
  const std::string log = Field(reply.Output, "LogFileName");
  EXPECT_TRUE(LogContains(log, "WSC Exception:"));
  EXPECT_TRUE(LogContains(log, "ERROR - WSS Connection Error:Unable to connect to WSS at " + url));
}

TEST_F(Connection, CertificateThatDoesNotVerifyIsRefused) {
  // A simulator with a certificate of its own, which SSL_CERT_FILE does not name.
  SimulatorProcess sim({"--record", RecordFile()}, false);
  const int handle = Open(sim.Url(), "badcert");
  const ExportReply reply = RunEligibility(handle, "US", "200");
  EXPECT_EQ(reply.Result, -1);
  EXPECT_EQ(reply.ErrorMessage, "Unable to connect to WSS at " + sim.Url() + ": ");
  EXPECT_EQ(ReadLines(RecordFile()).size(), 0u);  // nothing was sent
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
