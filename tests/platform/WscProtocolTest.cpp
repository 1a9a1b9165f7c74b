// The WebSocket client's protocol against qvwsctestserver, a process of its own, so the same cases
// run against the Linux client (Beast, OpenSSL) and the Windows client (WinHTTP, under Wine).
// QV_WSC_TEST_SERVER names the server.env file the test setup wrote (wsc_protocol_server.sh):
// the server's addresses, all as localhost, and its certificate authority. The Linux client is
// told to trust that authority (SetTrustedCertificateFile); the Windows client trusts the user's
// Root store, where the test setup of the Windows build put it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "tests/tools/WscRecorder.h"

using namespace std::chrono_literals;

namespace {

const std::map<std::string, std::string>& Server() {
  static const std::map<std::string, std::string> values = [] {
    std::map<std::string, std::string> v;
    const char* file = std::getenv("QV_WSC_TEST_SERVER");
    if (file == nullptr) return v;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto eq = line.find('=');
      if (eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return v;
  }();
  return values;
}

std::string ServerUrl(const std::string& aKey) {
  auto it = Server().find(aKey);
  return it == Server().end() ? std::string() : it->second;
}

// Names connections apart across test processes that share the server.
std::string UniqueName(const std::string& aCase) {
  static std::atomic<int> counter{0};
  return aCase + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
         std::to_string(++counter);
}

class WscProtocol : public testing::Test {
protected:
  void SetUp() override {
    if (ServerUrl("url").empty()) {
      GTEST_FAIL() << "QV_WSC_TEST_SERVER does not name the test server's server.env (run through ctest, which "
                      "starts the server)";
    }
  }

  static void Prepare(QvWebSocketClient& aClient, WscRecorder& aRec, const std::string& aUrl) {
    WscPrepare(aClient, aRec, aUrl);
    aClient.SetTrustedCertificateFile(ServerUrl("ca"));
  }

  // Connects a client with the driver's settings and waits for OnConnect.
  void Connect(QvWebSocketClient& aClient, WscRecorder& aRec, const std::string& aUrl) {
    Prepare(aClient, aRec, aUrl);
    aClient.SetActive(true);
    ASSERT_TRUE(aRec.WaitForCount("connect", 1, 20s)) << aRec.Describe();
  }

  // How the server saw the connection named aName end, asked over a fresh connection.
  std::string ServerSawEnd(const std::string& aName) {
    WscRecorder rec;
    QvWebSocketClient probe;
    Connect(probe, rec, ServerUrl("url"));
    std::string answer;
    // The server notes the end as its read fails, which may come a moment after our close.
    for (int i = 0; i < 50; ++i) {
      probe.WriteText("closed?:" + aName);
      if (!rec.WaitForCount("message", static_cast<std::size_t>(i + 1))) return "no answer: " + rec.Describe();
      answer = rec.Texts("message").back();
      if (answer != "open") break;
      std::this_thread::sleep_for(100ms);
    }
    probe.SetActive(false);
    rec.WaitForCount("disconnect", 1);
    return answer;
  }
};

TEST_F(WscProtocol, TextsBothWaysInOrderWithEventsOnOneOtherThread) {
  WscRecorder rec;
  QvWebSocketClient client;
  ASSERT_NO_FATAL_FAILURE(Connect(client, rec, ServerUrl("url")));
  EXPECT_TRUE(client.IsConnected());
  constexpr int kCount = 50;
  std::vector<std::string> sent;
  for (int i = 0; i < kCount; ++i) {
    // Sizes around the read piece of the clients, and an empty text and non-ASCII ones.
    std::string text = i == 7 ? std::string() : "m" + std::to_string(i) + " \xc3\xa4\xe2\x82\xac ";
    if (i % 10 == 3) text += std::string(64 * 1024 + i, 'a' + i % 26);
    sent.push_back(text);
    client.WriteText(text);
  }
  ASSERT_TRUE(rec.WaitForCount("message", kCount, 30s)) << rec.Describe();
  EXPECT_EQ(rec.Texts("message"), sent);

  const std::vector<WscEvent> events = rec.Events();
  for (const WscEvent& e : events) {
    EXPECT_EQ(e.fThread, events.front().fThread) << e.fKind;
    EXPECT_NE(e.fThread, std::this_thread::get_id()) << e.fKind;
  }
  EXPECT_EQ(rec.Count("error") + rec.Count("exception"), 0u) << rec.Describe();
}

TEST_F(WscProtocol, UnqueuedWriteReturnsOnceSent) {
  WscRecorder rec;
  QvWebSocketClient client;
  ASSERT_NO_FATAL_FAILURE(Connect(client, rec, ServerUrl("url")));
  client.SetQueueTextMessages(false);
  client.WriteText("first");
  client.WriteText("second");
  ASSERT_TRUE(rec.WaitForCount("message", 2)) << rec.Describe();
  EXPECT_EQ(rec.Texts("message"), (std::vector<std::string>{"first", "second"}));
}

TEST_F(WscProtocol, OurCloseIsAHandshakeOnlyWhenClean) {
  struct Case {
    bool fClean;
    const char* fServerSees;
  };
  for (const Case& c : {Case{true, "graceful"}, Case{false, "dropped"}}) {
    SCOPED_TRACE(c.fClean ? "clean" : "unclean");
    const std::string name = UniqueName("close");
    WscRecorder rec;
    QvWebSocketClient client;
    ASSERT_NO_FATAL_FAILURE(Connect(client, rec, ServerUrl("url")));
    client.SetCleanDisconnect(c.fClean);
    client.WriteText("name:" + name);
    client.WriteText("after the name");
    ASSERT_TRUE(rec.WaitForCount("message", 1)) << rec.Describe();
    client.SetActive(false);
    ASSERT_TRUE(rec.WaitForCount("disconnect", 1)) << rec.Describe();
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(rec.Count("error") + rec.Count("exception"), 0u) << rec.Describe();
    EXPECT_EQ(ServerSawEnd(name), c.fServerSees);
  }
}

TEST_F(WscProtocol, ServerEndingTheConnection) {
  struct Case {
    const char* fCommand;
    bool fError;  // a dropped connection is reported; a close handshake is not
  };
  for (const Case& c : {Case{"close", false}, Case{"drop", true}}) {
    SCOPED_TRACE(c.fCommand);
    WscRecorder rec;
    QvWebSocketClient client;
    ASSERT_NO_FATAL_FAILURE(Connect(client, rec, ServerUrl("url")));
    client.WriteText(c.fCommand);
    ASSERT_TRUE(rec.WaitForCount("disconnect", 1)) << rec.Describe();
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(rec.Count("error"), c.fError ? 1u : 0u) << rec.Describe();
    EXPECT_EQ(rec.Count("exception"), 0u) << rec.Describe();
    // Still active, so a later activation reconnects.
    client.SetActive(true);
    ASSERT_TRUE(rec.WaitForCount("connect", 2, 20s)) << rec.Describe();
  }
}

TEST_F(WscProtocol, MessageOverTheReadMaximumDropsTheConnection) {
  WscRecorder rec;
  QvWebSocketClient client;
  client.SetReadMessageMax(100000);
  ASSERT_NO_FATAL_FAILURE(Connect(client, rec, ServerUrl("url")));
  client.WriteText("big:100000");
  ASSERT_TRUE(rec.WaitForCount("message", 1)) << rec.Describe();
  EXPECT_EQ(rec.Texts("message")[0], std::string(100000, 'x'));
  client.WriteText("big:100001");
  ASSERT_TRUE(rec.WaitForCount("disconnect", 1)) << rec.Describe();
  EXPECT_EQ(rec.Count("message"), 1u);
  ASSERT_EQ(rec.Count("error"), 1u) << rec.Describe();
  EXPECT_NE(rec.Texts("error")[0].find("larger than 100000 bytes"), std::string::npos) << rec.Describe();
}

TEST_F(WscProtocol, CertificateThatDoesNotVerifyFailsTheConnect) {
  struct Case {
    const char* fName;
    const char* fUrlKey;
  };
  for (const Case& c : {Case{"not trusted", "untrusted_url"}, Case{"for another host", "wronghost_url"}}) {
    SCOPED_TRACE(c.fName);
    WscRecorder rec;
    QvWebSocketClient client;
    Prepare(client, rec, ServerUrl(c.fUrlKey));
    client.SetActive(true);
    ASSERT_TRUE(rec.WaitForCount("exception", 1, 20s)) << rec.Describe();
    EXPECT_EQ(rec.Count("connect"), 0u);
    EXPECT_FALSE(client.IsConnected());
    const std::string failure = rec.Texts("exception")[0];
    EXPECT_NE(failure.find("TLS handshake with localhost:"), std::string::npos) << failure;
  }
}

TEST_F(WscProtocol, NothingListeningFailsTheConnectAndTheWatchdogRetries) {
  // Nothing listens on port 1 of loopback.
  const std::string url = ServerUrl("url");
  WscRecorder rec;
  QvWebSocketClient client;
  Prepare(client, rec, "wss://localhost:1/");
  client.SetWatchdog(QvWscWatchdog{true, 1, 2});
  client.SetActive(true);
  ASSERT_TRUE(rec.WaitForCount("exception", 3, 30s)) << rec.Describe();
  ASSERT_TRUE(rec.WaitForCount("error", 1, 10s)) << rec.Describe();
  EXPECT_NE(rec.Texts("error")[0].find("Watchdog stopped after 2"), std::string::npos) << rec.Describe();
  // Switched to a listening server, the next activation connects.
  client.SetURL(url);
  client.SetActive(true);
  EXPECT_TRUE(rec.WaitForCount("connect", 1, 20s)) << rec.Describe();
}

}  // namespace
