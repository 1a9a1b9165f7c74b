// QvWebSocketClient against a real tfsimulator over TLS on loopback.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

#include "tests/tools/SimulatorProcess.h"
#include "tests/tools/ThreadCount.h"
#include "tests/tools/WscRecorder.h"

using namespace std::chrono_literals;

namespace {

// The client's TLS context is built once per process from the default verify paths, so the
// shared simulator certificate is trusted through SSL_CERT_FILE before the first connect.
void Trust(const SimulatorProcess& aSim) { ::setenv("SSL_CERT_FILE", aSim.CertFile().c_str(), 1); }

// The process id in the name keeps parallel test runs apart, and removing any leftover file first
// means ReadLines sees only what this run recorded. An unset or empty TMPDIR falls back to /tmp.
std::string TempPath(const std::string& aName) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  std::string path = dir + "/" + aName + "-" + std::to_string(::getpid());
  std::remove(path.c_str());
  return path;
}

// A file that does not exist or cannot be opened yields an empty vector, which then fails the
// comparison with the expected lines.
std::vector<std::string> ReadLines(const std::string& aPath) {
  std::ifstream in(aPath);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The record comparisons below expect this exact text back, byte for byte, one line per message.
const std::string kGetStoreConfig =
    R"({"Type":"GetStoreConfig","Datas":{"store":{"merchantId":"M1","vatNumber":"IT1","country":"380",)"
    R"("posVersion":"1.04","terminal":"","operatorId":""}},"VezovoSocketID":""})";

TEST(WscClient, RoundTripThenCloseAsConfigured) {
  // Clean: close handshake, the simulator sees a graceful close. Otherwise the socket just goes.
  for (bool clean : {true, false}) {
    SCOPED_TRACE(clean ? "clean" : "unclean");
    std::string record = TempPath("wsc-record");
    SimulatorProcess sim({"--verbose", "--record", record});
    Trust(sim);
    WscRecorder rec;
    QvWebSocketClient client;
    WscPrepare(client, rec, sim.Url());
    // Set before activation, so the setting already applies to the connection this iteration
    // opens.
    client.SetCleanDisconnect(clean);
    client.SetActive(true);
    // WaitForCount blocks until the recorder has seen that many events of the kind, or its default
    // timeout passes.
    ASSERT_TRUE(rec.WaitForCount("connect", 1)) << rec.Describe();
    EXPECT_TRUE(client.IsConnected());
    client.WriteText(kGetStoreConfig);
    ASSERT_TRUE(rec.WaitForCount("message", 1)) << rec.Describe();

    nlohmann::json reply = nlohmann::json::parse(rec.Texts("message")[0]);
    EXPECT_EQ(reply["Type"], "GetStoreConfig");
    EXPECT_DOUBLE_EQ(reply["Datas"]["threshold"].get<double>(), 154.95);
    EXPECT_FALSE(reply["Datas"]["countries"].empty());
    // The simulator fills in the socket id field that the request sent empty.
    EXPECT_FALSE(reply["VezovoSocketID"].get<std::string>().empty());

    client.SetActive(false);
    ASSERT_TRUE(rec.WaitForCount("disconnect", 1)) << rec.Describe();
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(rec.Count("error") + rec.Count("exception"), 0u) << rec.Describe();
    // "NOTE 1 closed" is the simulator's verbose note that connection 1 ended; the next check,
    // with a zero wait, only looks at output already printed.
    ASSERT_TRUE(sim.WaitForOutput("NOTE 1 closed", 5s));
    EXPECT_EQ(sim.WaitForOutput("gracefully closed", 0ms), clean);
    // The simulator's record holds exactly the one request, so nothing else was sent on the
    // connection.
    EXPECT_EQ(ReadLines(record), std::vector<std::string>{kGetStoreConfig});
    std::remove(record.c_str());
  }
}

TEST(WscClient, QueuedSendsKeepOrderAndEventsComeOnOneOtherThread) {
  std::string record = TempPath("wsc-order");
  SimulatorProcess sim({"--record", record});
  Trust(sim);
  WscRecorder rec;
  QvWebSocketClient client;
  WscPrepare(client, rec, sim.Url());
  client.SetActive(true);
  ASSERT_TRUE(rec.WaitForCount("connect", 1)) << rec.Describe();

  constexpr int kCount = 200;
  std::vector<std::string> sent;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCount; ++i) {
    // A distinct Type in each message lets both the record and the replies show the order.
    sent.push_back(R"({"Type":"Echo)" + std::to_string(i) + R"(","Datas":{},"VezovoSocketID":""})");
    client.WriteText(sent.back());
  }
  // Queued: the calls do not wait for the network (a generous bound, no round trips involved).
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Waits for all 200 replies before deactivating, so none is lost to the close.
  ASSERT_TRUE(rec.WaitForCount("message", kCount)) << rec.Describe();
  client.SetActive(false);
  ASSERT_TRUE(rec.WaitForCount("disconnect", 1));

  // The order on the wire matches the order of the WriteText calls.
  EXPECT_EQ(ReadLines(record), sent);
  std::vector<std::string> replies = rec.Texts("message");
  for (int i = 0; i < kCount; ++i) {
    // Unknown types are answered with an Error that names them: the replies show the order.
    EXPECT_NE(replies[i].find("'Echo" + std::to_string(i) + "'"), std::string::npos) << replies[i];
  }
  std::vector<WscEvent> events = rec.Events();
  // Connect is the first event and disconnect the last, with every message between them.
  EXPECT_EQ(events.front().fKind, "connect");
  EXPECT_EQ(events.back().fKind, "disconnect");
  for (const WscEvent& e : events) {
    // Every event arrives on the same thread as the connect, and that thread is never the one the
    // test runs on.
    EXPECT_EQ(e.fThread, events.front().fThread);
    EXPECT_NE(e.fThread, std::this_thread::get_id());
  }
  std::remove(record.c_str());
}

TEST(WscClient, BlockedHandlerDoesNotStopReading) {
  // The event thread is held from the connect event on. The replies are far larger than what the
  // socket buffers of a connection that nobody reads can take, so the simulator finishes writing
  // them only if the I/O thread keeps reading.
  std::string config = TempPath("wsc-bigconfig");
  {
    // 15000 entries with at least 60 filler characters each make every reply larger than 900 KB
    // from the names alone, and six of them are requested.
    nlohmann::json c{{"threshold", 1}, {"issuingStartDate", "2024-01-01T00:00:00"},
                     {"issuingEndDate", "2030-12-31T00:00:00"}, {"countries", nlohmann::json::array()}};
    for (int i = 0; i < 15000; ++i) {
      c["countries"].push_back({{"name", "Country " + std::to_string(i) + std::string(60, 'x')},
                                {"iso_alpha_code2", "C" + std::to_string(i)}, {"eligible", true}});
    }
    std::ofstream(config) << c.dump();
  }
  SimulatorProcess sim({"--verbose", "--config", config});
  Trust(sim);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  WscRecorder rec;
  // The hook runs before the event is recorded, so the connect is held and the recorder stays
  // empty until release.
  rec.SetHook([&](const std::string& kind) {
    if (kind == "connect") released.wait();  // a modal form, say
  });
  QvWebSocketClient client;
  WscPrepare(client, rec, sim.Url());
  client.SetActive(true);
  // The connect event is blocked in the hook, so the test polls IsConnected instead of waiting on
  // the recorder.
  for (int i = 0; i < 1000 && !client.IsConnected(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(client.IsConnected());

  constexpr int kCount = 6;
  for (int i = 0; i < kCount; ++i) client.WriteText(kGetStoreConfig);
  auto sends = [&] {
    std::size_t n = 0;
    // The simulator prints one line starting "SEND 1 " for each reply it wrote on connection 1.
    for (const std::string& l : sim.OutputLines()) n += l.rfind("SEND 1 ", 0) == 0 ? 1 : 0;
    return n;
  };
  // Generous bounds: under ThreadSanitizer the simulator alone takes most of a minute for these.
  auto deadline = std::chrono::steady_clock::now() + 240s;
  while (sends() < kCount && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sends(), std::size_t{kCount}) << "the simulator could not write every reply while the handler was blocked";
  // Nothing has been recorded yet, because the blocked connect handler holds back every later
  // event.
  EXPECT_EQ(rec.Events().size(), 0u);
  release.set_value();
  // Once released, all six queued replies are delivered in turn.
  ASSERT_TRUE(rec.WaitForCount("message", kCount, 240s)) << rec.Describe();
  EXPECT_EQ(rec.Events().front().fKind, "connect");
  // The connection survived the wait: reading went on, so nothing timed out or overflowed.
  EXPECT_EQ(rec.Count("disconnect"), 0u);
  std::remove(config.c_str());
}

// Quick connection events: connect and disconnect are raised on the I/O thread when nothing is
// ahead of them, behind a message whose handler still runs otherwise, and StopEvents waits for
// one running on the I/O thread (the owner tears down what it uses after).
TEST(WscClient, QuickConnectionEventsKeepTheOrderAndStopWaitsForThem) {
  SimulatorProcess sim;
  Trust(sim);
  // Quick connection events are switched on before activation, so the connect is already raised
  // the quick way.
  const auto connect = [&](QvWebSocketClient& aClient, WscRecorder& aRec) {
    WscPrepare(aClient, aRec, sim.Url());
    aClient.SetQuickConnectionEvents(true);
    aClient.SetActive(true);
    return aRec.WaitForCount("connect", 1);
  };
  {
    SCOPED_TRACE("behind a blocked message");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inMessage{false};
    WscRecorder rec;
    rec.SetHook([&](const std::string& kind) {
      if (kind != "message") return;
      inMessage = true;
      released.wait();  // a modal form, say
    });
    QvWebSocketClient client;
    // Declared after the client, so that a failed assertion releases the handler before the
    // client's destructor waits for it.
    std::unique_ptr<void, std::function<void(void*)>> releaseOnExit(&release, [&](void*) { release.set_value(); });
    ASSERT_TRUE(connect(client, rec)) << rec.Describe();
    client.WriteText(kGetStoreConfig);
    // Waits until the message handler has started and is blocked, so the disconnect below comes
    // behind it.
    for (int i = 0; i < 2000 && !inMessage; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(inMessage);
    // The client disconnects at once, but its disconnect event must wait for the message still
    // being handled.
    client.SetActive(false);
    for (int i = 0; i < 2000 && client.IsConnected(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(client.IsConnected());
    // A short pause gives a wrongly ordered disconnect the time to appear.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rec.Count("disconnect"), 0u) << "the disconnect overtook the message still being handled";
    // Releases the message handler now; the deleter does not run a second time at scope exit.
    releaseOnExit.reset();
    ASSERT_TRUE(rec.WaitForCount("disconnect", 1)) << rec.Describe();
    const std::vector<WscEvent> events = rec.Events();
    // Exactly connect, message and disconnect, in that order.
    ASSERT_EQ(events.size(), 3u) << rec.Describe();
    EXPECT_EQ(events[1].fKind, "message");
    EXPECT_EQ(events[2].fKind, "disconnect");
    // With nothing ahead of it, the connect ran on the I/O thread, not on the event thread that
    // handled the message.
    EXPECT_NE(events[0].fThread, events[1].fThread) << "the connect was not raised on the I/O thread";
    // Because a message was ahead of it, the disconnect ran on the event thread after that
    // message's handler.
    EXPECT_EQ(events[2].fThread, events[1].fThread) << "the disconnect did not wait on the event thread";
    EXPECT_NE(events[0].fThread, std::this_thread::get_id());
  }
  {
    SCOPED_TRACE("StopEvents during a disconnect on the I/O thread");
    std::atomic<bool> started{false}, finished{false};
    WscRecorder rec;
    // The disconnect handler runs on the I/O thread for 300 ms, long enough for StopEvents to be
    // called while it is still inside.
    rec.SetHook([&](const std::string& kind) {
      if (kind != "disconnect") return;
      started = true;
      std::this_thread::sleep_for(300ms);
      finished = true;
    });
    QvWebSocketClient client;
    ASSERT_TRUE(connect(client, rec)) << rec.Describe();
    client.SetActive(false);
    for (int i = 0; i < 2000 && !started; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(started);
    // StopEvents must not return before that handler has set finished.
    client.StopEvents();
    EXPECT_TRUE(finished) << "StopEvents returned while the disconnect handler still ran";
  }
}

// fEnabled and fSetBeforeActivation build the case; fReconnects is the outcome the test expects.
struct WatchdogCase {
  const char* fName;
  bool fEnabled;
  bool fSetBeforeActivation;
  bool fReconnects;
};

TEST(WscClient, HasThreadsOnlyWhileInUse) {
  // An address is connected to directly; a name is looked up on the resolver's own thread, which
  // must end with the others.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    SimulatorProcess sim({"--san", "DNS:localhost,IP:127.0.0.1"}, false);
    WscRecorder rec;
    // The baseline thread count, taken before the client exists.
    const int before = QvThreadCount();
    QvWebSocketClient client;
    WscPrepare(client, rec, "wss://" + std::string(host) + ":" + std::to_string(sim.Port()) + "/");
    client.SetTrustedCertificateFile(sim.CertFile());
    EXPECT_EQ(QvThreadCount(), before) << "a client not in use has no thread";
    // Two uses show that threads are created again after a full deactivation and end again each
    // time.
    for (std::size_t use = 1; use <= 2; ++use) {
      SCOPED_TRACE("use " + std::to_string(use));
      client.SetActive(true);
      ASSERT_TRUE(rec.WaitForCount("connect", use)) << rec.Describe();
      // At least two, because a name lookup may add a resolver thread on top of them.
      EXPECT_GE(QvThreadCount(), before + 2) << "an I/O and an event thread";
      client.WriteText(kGetStoreConfig);
      ASSERT_TRUE(rec.WaitForCount("message", use)) << rec.Describe();
      client.SetActive(false);
      ASSERT_TRUE(rec.WaitForCount("disconnect", use)) << rec.Describe();
      // QvWaitForThreadCount waits up to five seconds for every thread the connection used to end.
      EXPECT_TRUE(QvWaitForThreadCount(before, 5s)) << QvThreadCount() - before << " threads left after the connection";
    }
    EXPECT_EQ(rec.Count("error") + rec.Count("exception"), 0u) << rec.Describe();
  }
}

TEST(WscClient, WatchdogReconnectsOnlyWhenEnabledAtActivation) {
  const WatchdogCase cases[] = {
      {"enabled", true, true, true},
      {"disabled", false, true, false},
      {"enabled only after activation", true, false, false},
  };
  for (const WatchdogCase& c : cases) {
    SCOPED_TRACE(c.fName);
    // The scenario makes the simulator drop the connection when a Ping arrives, which the watchdog
    // can then answer.
    SimulatorProcess sim({"--scenario", "Ping=drop/1"});
    Trust(sim);
    WscRecorder rec;
    QvWebSocketClient client;
    WscPrepare(client, rec, sim.Url());
    QvWscWatchdog w;
    w.fEnabled = c.fEnabled;
    w.fIntervalSeconds = 1;
    // A watchdog only takes effect when it is set before SetActive; setting it afterwards leaves
    // the running connection without one.
    if (c.fSetBeforeActivation) client.SetWatchdog(w);
    client.SetActive(true);
    if (!c.fSetBeforeActivation) client.SetWatchdog(w);
    ASSERT_TRUE(rec.WaitForCount("connect", 1)) << rec.Describe();
    client.WriteText(R"({"Type":"Ping"})");
    ASSERT_TRUE(rec.WaitForCount("disconnect", 1)) << rec.Describe();
    EXPECT_GE(rec.Count("error"), 1u) << "a dropped connection says why";
    if (c.fReconnects) {
      EXPECT_TRUE(rec.WaitForCount("connect", 2, 8s)) << rec.Describe();
      client.SetActive(false);  // stops the watchdog, closes
      ASSERT_TRUE(rec.WaitForCount("disconnect", 2));
    } else {
      // 2500 ms is more than two intervals of one second, so an enabled watchdog would have
      // reconnected by then.
      EXPECT_FALSE(rec.WaitForCount("connect", 2, 2500ms)) << rec.Describe();
      // Without a reconnect, the client stays active after the drop.
      EXPECT_TRUE(client.GetActive());
    }
    // Waits beyond one more interval to see that no further connect follows.
    std::this_thread::sleep_for(1500ms);  // longer than the interval: nothing more may happen
    EXPECT_EQ(rec.Count("connect"), c.fReconnects ? 2u : 1u) << rec.Describe();
  }
}

TEST(WscClient, WatchdogRetriesUntilTheServerIsBack) {
  auto sim = std::make_unique<SimulatorProcess>();
  Trust(*sim);
  // Kept so the simulator can be started again on the same port.
  int port = sim->Port();
  std::string url = sim->Url();
  WscRecorder rec;
  QvWebSocketClient client;
  WscPrepare(client, rec, url);
  client.SetWatchdog(QvWscWatchdog{true, 1, 0});
  client.SetActive(true);
  ASSERT_TRUE(rec.WaitForCount("connect", 1)) << rec.Describe();
  sim->Stop();
  ASSERT_TRUE(rec.WaitForCount("disconnect", 1)) << rec.Describe();
  // With nothing listening, each retry fails and raises its own exception, so two of them mean the
  // watchdog kept trying.
  ASSERT_TRUE(rec.WaitForCount("exception", 2, 8s)) << "refused retries are reported\n" << rec.Describe();
  EXPECT_NE(rec.Texts("exception")[0].find("refused"), std::string::npos) << rec.Describe();
  // A new simulator on the old port; the watchdog's next retry must find it.
  sim = std::make_unique<SimulatorProcess>(std::vector<std::string>{"--port", std::to_string(port)});
  EXPECT_TRUE(rec.WaitForCount("connect", 2, 8s)) << rec.Describe();
  client.SetActive(false);
  EXPECT_TRUE(rec.WaitForCount("disconnect", 2)) << rec.Describe();
}

TEST(WscClient, FailedConnectsRaiseOneExceptionWithTheCauseAndNoConnect) {
  SimulatorProcess shared;  // trusted through SSL_CERT_FILE
  Trust(shared);
  SimulatorProcess untrusted({}, false);  // a certificate nobody trusts
  SimulatorProcess otherName({"--san", "DNS:other.invalid"}, false);
  SimulatorProcess refusing({"--scenario", "refuse"});
  // A simulator started and destroyed at once leaves a port with nothing listening on it.
  int closedPort;
  {
    SimulatorProcess gone;
    closedPort = gone.Port();
  }
  struct Case {
    const char* fName;
    std::string fUrl;
    std::string fTrustFile;
    const char* fExpected;
  };
  // Each case fails at a different stage: TCP, certificate trust, host name, HTTP upgrade, URL
  // parsing or loading the trust file.
  const Case cases[] = {
      {"refused", "wss://127.0.0.1:" + std::to_string(closedPort) + "/", "", "Connection refused"},
      {"untrusted certificate", untrusted.Url(), "", "certificate verify failed"},
      {"certificate for another host", otherName.Url(), otherName.CertFile(), "IP address mismatch"},
      {"upgrade rejected", refusing.Url(), "", "HTTP 503"},
      {"malformed address", "https://127.0.0.1/", "", "Invalid WebSocket URL"},
      {"bad trust file", shared.Url(), "/nonexistent/ca.pem", "Cannot load trusted certificates"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    WscRecorder rec;
    QvWebSocketClient client;
    WscPrepare(client, rec, c.fUrl);
    // An empty string keeps the process trust from SSL_CERT_FILE; a non-empty path is loaded, and
    // failing to load it is itself the connect failure, even against the trusted simulator.
    client.SetTrustedCertificateFile(c.fTrustFile);
    client.SetActive(true);
    ASSERT_TRUE(rec.WaitForCount("exception", 1)) << rec.Describe();
    EXPECT_NE(rec.Texts("exception")[0].find(c.fExpected), std::string::npos) << rec.Texts("exception")[0];
    client.SetActive(false);
    // A pause so that a late connect or a second exception would be counted.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rec.Count("connect"), 0u);
    EXPECT_EQ(rec.Count("exception"), 1u) << rec.Describe();
  }
  // The same certificate, trusted explicitly and with the right name, connects: the failures
  // above come from trust and names, not from the certificate's form.
  SimulatorProcess ownCert({}, false);
  WscRecorder rec;
  QvWebSocketClient client;
  WscPrepare(client, rec, ownCert.Url());
  client.SetTrustedCertificateFile(ownCert.CertFile());
  client.SetActive(true);
  EXPECT_TRUE(rec.WaitForCount("connect", 1)) << rec.Describe();
}

TEST(WscClient, ActivatingAgainAfterAFailedConnectTriesAgain) {
  // The scenario refuses the first upgrade; the test relies on the next attempt getting through.
  SimulatorProcess sim({"--scenario", "refuse/1"});
  Trust(sim);
  WscRecorder rec;
  QvWebSocketClient client;
  WscPrepare(client, rec, sim.Url());
  client.SetActive(true);
  ASSERT_TRUE(rec.WaitForCount("exception", 1)) << rec.Describe();
  EXPECT_TRUE(client.GetActive());  // a failed connect leaves the client active
  // SetActive(true) on a client that is already active but not connected starts a new attempt.
  client.SetActive(true);
  EXPECT_TRUE(rec.WaitForCount("connect", 1)) << rec.Describe();
}

TEST(WscClient, OversizedMessageIsAnErrorAndDropsTheConnection) {
  SimulatorProcess sim;
  Trust(sim);
  WscRecorder rec;
  QvWebSocketClient client;
  WscPrepare(client, rec, sim.Url());
  // A 256-byte limit on incoming messages; the reply to kGetStoreConfig is larger.
  client.SetReadMessageMax(256);  // the store configuration reply is larger
  client.SetActive(true);
  ASSERT_TRUE(rec.WaitForCount("connect", 1)) << rec.Describe();
  client.WriteText(kGetStoreConfig);
  ASSERT_TRUE(rec.WaitForCount("disconnect", 1)) << rec.Describe();
  // The oversized reply is never delivered as a message, only reported as one error before the
  // disconnect.
  EXPECT_EQ(rec.Count("message"), 0u);
  ASSERT_EQ(rec.Count("error"), 1u) << rec.Describe();
  EXPECT_NE(rec.Texts("error")[0].find("larger than 256 bytes"), std::string::npos) << rec.Describe();
}

TEST(WscClient, WritingWithoutConnectionIsReportedAndUnqueuedWriteWaitsForTheSocket) {
  std::string record = TempPath("wsc-unqueued");
  SimulatorProcess sim({"--record", record});
  Trust(sim);
  WscRecorder rec;
  QvWebSocketClient client;
  WscPrepare(client, rec, sim.Url());
  // Written before any activation: the write is refused and reported through an error event, not
  // by an exception.
  client.WriteText(kGetStoreConfig);
  ASSERT_TRUE(rec.WaitForCount("error", 1)) << rec.Describe();
  EXPECT_NE(rec.Texts("error")[0].find("Not connected"), std::string::npos);

  // With queueing off, WriteText blocks until the text has been written to the socket.
  client.SetQueueTextMessages(false);
  client.SetActive(true);
  ASSERT_TRUE(rec.WaitForCount("connect", 1)) << rec.Describe();
  client.WriteText(kGetStoreConfig);  // returns once written
  EXPECT_TRUE(rec.WaitForCount("message", 1)) << rec.Describe();
  EXPECT_EQ(ReadLines(record), std::vector<std::string>{kGetStoreConfig});
  std::remove(record.c_str());
}

TEST(WscClient, DestructionDropsAnOpenConnectionPromptly) {
  SimulatorProcess sim({"--verbose"});
  Trust(sim);
  WscRecorder rec;
  {
    QvWebSocketClient client;
    WscPrepare(client, rec, sim.Url());
    client.SetActive(true);
    ASSERT_TRUE(rec.WaitForCount("connect", 1)) << rec.Describe();
    // The bound covers destroying the never-activated client and one still connecting.
    auto start = std::chrono::steady_clock::now();
    {
      QvWebSocketClient idle;  // never activated
      QvWebSocketClient connecting;
      // No recorder is attached, so this client raises no events the test could count.
      connecting.SetURL(sim.Url());
      connecting.SetActive(true);
    }
    // Destruction must not wait out a connect attempt or any long timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
  // The outer client's destruction closed its connection, which the simulator reports.
  EXPECT_TRUE(sim.WaitForOutput("NOTE 1 closed", 5s));
  // Destruction raises no disconnect event, even for an open connection.
  EXPECT_EQ(rec.Count("disconnect"), 0u) << "no events after destruction";
}

TEST(WscClient, AHandlerMayDestroyItsOwnClient) {
  SimulatorProcess sim;
  Trust(sim);
  auto client = std::make_unique<QvWebSocketClient>();
  std::promise<void> destroyed;
  client->SetURL(sim.Url());
  client->SetOnConnect([&] {
    // The client is destroyed from inside its own connect handler; the promise after it shows that
    // the destructor returned rather than waiting on itself.
    client.reset();
    destroyed.set_value();
  });
  client->SetActive(true);
  // A ten-second wait, so a deadlock fails the test instead of hanging it.
  EXPECT_EQ(destroyed.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
