// The exchange engine as a model: one table of (operation, where the event lands, event) cases
// over a scripted service (no network, no browser), each checked against the invariants every
// ending must keep: exactly one ending is recorded and stays; once a CommitTaxFree reply has been
// handled its voucher number is in the result; a slow close never turns the result into a
// failure; no thread is left; every path ends within its bound.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/QvError.h"
#include "base/uQV_Base.h"
#include "driver/QvVezovoExchange.h"
#include "io/uQVIOHandler.h"
#include "tests/tools/ThreadCount.h"

namespace {

using S = QvVezovoExchange::State;
using O = QvVezovoExchange::Outcome;
using Datas = nlohmann::ordered_json;

constexpr int kReplyTimeout = 300;  // the timed requests and the commit
constexpr int kBound = 1500;        // the operation's bound
const QvVezovoExchange::Limits kLimits{500, 300, kBound};

int ThreadCount() {
  // ThreadSanitizer starts a background thread of its own with the process's first thread; when no
  // thread has been made yet (nothing in the library starts one before its first use), make and
  // join one first, so that thread is in every count.
  static const bool kFirstThreadMade = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)kFirstThreadMade;
  return QvThreadCount();
}

// The service and its connection, by script. Events run in order on an event thread of their
// own, as the WebSocket client raises them; a message reaches the engine only over the connection
// it was sent on (one that closed or dropped loses it).
class ScriptedService : public QvVezovoTransport {
public:
  // What the service does when a request arrives (aCount: the how-manieth of its type).
  std::function<void(ScriptedService&, const std::string& aType, int aCount)> OnRequest;
  bool RefuseConnect = false;
  std::atomic<bool> CloseHangs{false};

  ~ScriptedService() override { StopEvents(); }

  void SetEvents(Events aEvents) override {
    fEvents = std::move(aEvents);
    fThread = std::thread([this] { Run(); });
  }
  void Open() override {
    Post(0, [this] {
      if (RefuseConnect) {
        fEvents.OnConnectFailed("Connection refused");
      } else if (!fConnected.exchange(true)) {
        ++fConnection;
        fEvents.OnConnect();
      }
    });
  }
  void Close() override {
    if (CloseHangs) return;
    Drop(0);
  }
  void WriteText(const std::string& aText) override {
    const std::string type = nlohmann::json::parse(aText).value("Type", "");
    int count = 0;
    {
      std::lock_guard<std::mutex> lock(fLock);
      count = ++fWritten[type];
    }
    if (fConnected && OnRequest) OnRequest(*this, type, count);
  }
  void StopEvents() override {
    {
      std::lock_guard<std::mutex> lock(fLock);
      fStop = true;
    }
    fChanged.notify_all();
    if (fThread.joinable() && fThread.get_id() != std::this_thread::get_id()) fThread.join();
  }

  // The service's side, from any thread: a message aDelay ms from now, over this connection.
  void Send(int aDelay, const std::string& aType, Datas aDatas = Datas::object()) {
    const int connection = fConnection;
    Post(aDelay, [this, connection, text = Text(aType, std::move(aDatas))] {
      if (fConnected && fConnection == connection) fEvents.OnMessage(text);
    });
  }
  // The message, and the connection's end right behind it: posted as one event, so that nothing
  // the message sets off (the form's own next message) can come between them.
  void SendThenDrop(const std::string& aType, Datas aDatas) {
    const int connection = fConnection;
    Post(0, [this, connection, text = Text(aType, std::move(aDatas))] {
      if (fConnected && fConnection == connection) fEvents.OnMessage(text);
      if (fConnected.exchange(false)) fEvents.OnDisconnect();
    });
  }
  // The connection ends without a close (or, from Close, with one).
  void Drop(int aDelay) {
    Post(aDelay, [this] {
      if (fConnected.exchange(false)) fEvents.OnDisconnect();
    });
  }
  int Written(const std::string& aType) {
    std::lock_guard<std::mutex> lock(fLock);
    return fWritten[aType];
  }
  // Waits until every event posted so far has run (bounded).
  void Drain() {
    std::unique_lock<std::mutex> lock(fLock);
    fChanged.wait_for(lock, std::chrono::seconds(5), [this] { return fQueue.empty() && !fRunning; });
  }

private:
  static std::string Text(const std::string& aType, Datas aDatas) {
    Datas message = Datas::object();
    message["Type"] = aType;
    message["Datas"] = std::move(aDatas);
    message["VezovoSocketID"] = "S-1";
    return message.dump();
  }
  struct Event {
    std::chrono::steady_clock::time_point At;
    std::function<void()> Run;
  };
  void Post(int aDelay, std::function<void()> aRun) {
    {
      std::lock_guard<std::mutex> lock(fLock);
      const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(aDelay);
      auto it = fQueue.begin();
      while (it != fQueue.end() && it->At <= at) ++it;
      fQueue.insert(it, Event{at, std::move(aRun)});
    }
    fChanged.notify_all();
  }
  void Run() {
    std::unique_lock<std::mutex> lock(fLock);
    while (!fStop) {
      if (fQueue.empty()) {
        fChanged.wait(lock, [this] { return fStop || !fQueue.empty(); });
        continue;
      }
      if (fChanged.wait_until(lock, fQueue.front().At, [this] { return fStop; })) break;
      if (std::chrono::steady_clock::now() < fQueue.front().At) continue;
      Event event = std::move(fQueue.front());
      fQueue.pop_front();
      fRunning = true;
      lock.unlock();
      event.Run();
      lock.lock();
      fRunning = false;
      fChanged.notify_all();
    }
  }

  Events fEvents;
  std::thread fThread;
  std::mutex fLock;
  std::condition_variable fChanged;
  std::deque<Event> fQueue;
  bool fRunning = false;
  bool fStop = false;
  std::atomic<bool> fConnected{false};
  std::atomic<int> fConnection{0};
  std::map<std::string, int> fWritten;
};

// Where an event lands, and what it is.
enum class Act { Reply, Late, Error, ErrorThenReply, Close, Drop, Silence, AtTimeOut, HandlerFails, DropDuringForm };
// How the shopper form ends.
enum class Form { OK, Abort, NoDisplay, Hangs };

struct Case {
  const char* Name;
  const char* Request;  // GetStoreConfig (reply time-out), GetTaxFreeStatus (none: the bound), SetTaxFree
  const char* Hit;      // the request the act replaces the normal reply of
  int HitCount;         // its how-manieth sending (0: every one)
  Act What;
  Form Shopper;
  O Ending;             // O::None: either the reply or the time-out (a race)
  int32_t Code;
  int Commits;          // CommitTaxFree requests written (-1: one or two, a race)
};

class ExchangeModel : public testing::TestWithParam<Case> {
protected:
  static void SetUpTestSuite() { CreateApplication(); }
  static void TearDownTestSuite() { DestroyApplication(); }
};

// The driver's table shape, with scripted handlers: plain replies, the two issuing hand-overs
// (the form, the commit kept for its retry), the commit's reply, Error and Close.
struct Model {
  kConnection Connection;
  std::unique_ptr<kIOHandler_HTTP> Log;
  ScriptedService* Service = nullptr;
  std::unique_ptr<QvVezovoExchange> Engine;
  std::atomic<int> ReplyRuns{0}, CommitRuns{0};
  std::string Voucher;  // event thread writes it before the exchange completes
  bool HandlerFails = false;
  bool RefundComes = true;
  bool RefuseConnect = false;
  Form Shopper = Form::OK;

  explicit Model(std::function<void(ScriptedService&, const std::string&, int)> aScript) {
    Connection.fURL = "wss://model.invalid/";
    Log = std::make_unique<kIOHandler_HTTP>(&Connection, "", "");
    Engine = std::make_unique<QvVezovoExchange>(
        *Log, Connection.fURL,
        [this, aScript] {
          auto service = std::make_unique<ScriptedService>();
          service->OnRequest = aScript;
          service->RefuseConnect = RefuseConnect;
          Service = service.get();
          return service;
        },
        kLimits);
    const QvVezovoExchange::Route plain{{S::AwaitingReply}, true, O::Reply, S::Ending, nullptr, "", 0,
                                        [this](const Datas&) {
                                          ++ReplyRuns;
                                          if (HandlerFails) throw EQvError("the handler failed");
                                        }};
    Engine->Handle("GetStoreConfig", plain);
    Engine->Handle("GetTaxFreeStatus", plain);
    Engine->Handle("SetTaxFree", {{S::AwaitingReply}, true, O::Reply, S::ShopperForm, nullptr, "", 0,
                                  [this](const Datas&) { RunForm(); }});
    Engine->Handle("TaxFreeRefund", {{S::ShopperForm}, true, O::Reply, S::AwaitingCommit,
                                     [] { return std::string(R"({"Type":"CommitTaxFree"})"); }, "CommitTaxFree",
                                     kReplyTimeout, nullptr});
    Engine->Handle("CommitTaxFree", {{S::AwaitingCommit}, true, O::Reply, S::Ending, nullptr, "", 0,
                                     [this](const Datas& aDatas) {
                                       ++CommitRuns;
                                       Voucher = aDatas.value("voucherNumber", "");
                                       if (HandlerFails) throw EQvError("the voucher output failed");
                                     }});
    const std::vector<S> any{S::AwaitingReply, S::ShopperForm, S::AwaitingCommit};
    Engine->Handle("Error", {any, false, O::ServiceError, S::Ending, nullptr, "", 0,
                             [this](const Datas& aDatas) {
                               Log->SetCustomError(-10, aDatas.value("description", "") + "[" +
                                                            aDatas.value("code", "") + "]");
                             }});
    Engine->Handle("Close", {any, false, O::Closed, S::Ending, nullptr, "", 0,
                             [this](const Datas&) { Log->SetCustomError(-3, "User aborted Tax Free processing"); }});
  }

  // The form's helper, as the event thread runs it: it blocks until it ends.
  void RunForm() {
    switch (Shopper) {
      case Form::OK:
        // The shopper submitted: the service asks for the commit.
        if (RefundComes) Service->Send(0, "TaxFreeRefund");
        return;
      case Form::Abort:
        Engine->End(O::Closed, -3, "User aborted Tax Free processing");
        return;
      case Form::NoDisplay:
        Engine->End(O::Closed, -3, "No display to show the shopper form on");
        return;
      case Form::Hangs: {
        // Cancelled once the exchange has ended otherwise (the bound).
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Engine->CurrentState() == S::ShopperForm && std::chrono::steady_clock::now() < giveUp)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Engine->End(O::Closed, -3, "User aborted Tax Free processing");
        return;
      }
    }
  }
};

// The normal service, with the case's act in place of one reply.
std::function<void(ScriptedService&, const std::string&, int)> Script(const Case& c) {
  return [c](ScriptedService& aService, const std::string& aType, int aCount) {
    const bool hit = aType == c.Hit && (c.HitCount == 0 || aCount == c.HitCount);
    Datas reply = Datas::object();
    if (aType == "CommitTaxFree") reply["voucherNumber"] = "V-100";
    if (aType == "SetTaxFree") reply["url"] = "https://pay.invalid/form";
    if (!hit) return aService.Send(0, aType, reply);
    switch (c.What) {
      case Act::Reply:
      case Act::HandlerFails:
        return aService.Send(0, aType, reply);
      case Act::Late:
        return aService.Send(kReplyTimeout + 200, aType, reply);
      case Act::AtTimeOut:
        return aService.Send(kReplyTimeout, aType, reply);
      case Act::Error:
        return aService.Send(0, "Error", Datas{{"code", "E1"}, {"description", "Refused"}});
      case Act::ErrorThenReply:
        // The reply after the exchange has ended over the same connection: not counted.
        aService.Send(0, "Error", Datas{{"code", "E1"}, {"description", "Refused"}});
        return aService.Send(20, aType, reply);
      case Act::Close:
        return aService.Send(0, "Close");
      case Act::Drop:
        return aService.Drop(0);
      case Act::DropDuringForm:
        // The page address arrives, then the connection drops while the shopper fills the form.
        return aService.SendThenDrop(aType, reply);
      case Act::Silence:
        return;
    }
  };
}

TEST_P(ExchangeModel, EveryEndingKeepsTheInvariants) {
  const Case& c = GetParam();
  const int threadsBefore = ThreadCount();
  {
    Model model(Script(c));
    model.HandlerFails = c.What == Act::HandlerFails;
    model.Shopper = c.Shopper;
    model.RefundComes = !(std::string(c.Hit) == "TaxFreeRefund" && c.What == Act::Silence);
    const std::string request = c.Request;
    const uint32_t timeout = request == "GetStoreConfig" ? kReplyTimeout : 0;

    ASSERT_TRUE(model.Engine->Connect()) << model.Log->ErrorMessage();
    const auto started = std::chrono::steady_clock::now();
    const auto result = model.Engine->Exchange(request, R"({"Type":")" + request + R"("})", timeout);
    const auto took = std::chrono::steady_clock::now() - started;
    // Whatever was still on its way (a late reply, a drop) has arrived: none of it may count.
    std::this_thread::sleep_for(std::chrono::milliseconds(kReplyTimeout + 300));
    model.Service->Drain();

    // Liveness, not speed: far more than any path needs, far less than a hang.
    EXPECT_LT(took, std::chrono::milliseconds(3 * kBound + 2 * kReplyTimeout)) << c.Name;
    EXPECT_EQ(model.Engine->CurrentState(), S::Idle) << c.Name;
    EXPECT_LE(model.ReplyRuns, 1) << c.Name;
    EXPECT_LE(model.CommitRuns, 1) << c.Name;
    const int commits = model.Service->Written("CommitTaxFree");
    if (c.Commits < 0) {
      EXPECT_TRUE(commits == 1 || commits == 2) << c.Name << ": " << commits;
    } else {
      EXPECT_EQ(commits, c.Commits) << c.Name;
    }
    if (c.Ending == O::None) {
      // A reply landing as its wait times out: one of the two, and the record agrees with it.
      const bool replied = result.Ending == O::Reply;
      EXPECT_TRUE(replied || result.Ending == O::TimedOut) << c.Name;
      EXPECT_EQ(model.Log->ErrorCode(), replied ? 0 : -5) << c.Name;
      EXPECT_EQ(model.ReplyRuns + model.CommitRuns, replied ? 1 : 0) << c.Name;
    } else {
      EXPECT_EQ(result.Ending, c.Ending) << c.Name << ": " << model.Log->ErrorMessage();
      EXPECT_EQ(model.Log->ErrorCode(), c.Code) << c.Name << ": " << model.Log->ErrorMessage();
      EXPECT_EQ(model.Log->ErrorMessage().empty(), c.Code == 0) << c.Name;
    }
    // A commit reply that was handled is the result, and its voucher is in it.
    if (model.CommitRuns == 1) {
      EXPECT_EQ(model.Voucher, "V-100") << c.Name;
      EXPECT_TRUE(result.Ending == O::Reply || result.Ending == O::HandlerFailed) << c.Name;
    }

    // A close that never finishes after the exchange changes nothing of its result.
    const int32_t code = model.Log->ErrorCode();
    const std::string message = model.Log->ErrorMessage();
    model.Service->CloseHangs = true;
    model.Engine->Disconnect();
    EXPECT_EQ(model.Log->ErrorCode(), code) << c.Name;
    EXPECT_EQ(model.Log->ErrorMessage(), message) << c.Name;
  }
  // The engine's send threads and the service's event thread are gone with it.
  EXPECT_TRUE(QvWaitForThreadCount(threadsBefore, std::chrono::seconds(5)))
      << c.Name << ": " << ThreadCount() << " threads, " << threadsBefore << " before";
}

const Case kCases[] = {
    // A timed request (reply time-out), by each ending.
    {"timed reply", "GetStoreConfig", "GetStoreConfig", 0, Act::Reply, Form::OK, O::Reply, 0, 0},
    {"timed late reply", "GetStoreConfig", "GetStoreConfig", 0, Act::Late, Form::OK, O::TimedOut, -5, 0},
    {"timed reply at its time-out", "GetStoreConfig", "GetStoreConfig", 0, Act::AtTimeOut, Form::OK, O::None, 0, 0},
    {"timed service error", "GetStoreConfig", "GetStoreConfig", 0, Act::Error, Form::OK, O::ServiceError, -10, 0},
    {"timed reply after an error", "GetStoreConfig", "GetStoreConfig", 0, Act::ErrorThenReply, Form::OK, O::ServiceError, -10, 0},
    {"timed close", "GetStoreConfig", "GetStoreConfig", 0, Act::Close, Form::OK, O::Closed, -3, 0},
    {"timed drop", "GetStoreConfig", "GetStoreConfig", 0, Act::Drop, Form::OK, O::ConnectionLost, -1, 0},
    {"timed silence", "GetStoreConfig", "GetStoreConfig", 0, Act::Silence, Form::OK, O::TimedOut, -5, 0},
    {"timed failing handler", "GetStoreConfig", "GetStoreConfig", 0, Act::HandlerFails, Form::OK, O::HandlerFailed, -1, 0},
    // A request without a reply time-out ends by the operation's bound.
    {"untimed reply", "GetTaxFreeStatus", "GetTaxFreeStatus", 0, Act::Reply, Form::OK, O::Reply, 0, 0},
    {"untimed silence", "GetTaxFreeStatus", "GetTaxFreeStatus", 0, Act::Silence, Form::OK, O::Bound, -5, 0},
    {"untimed drop", "GetTaxFreeStatus", "GetTaxFreeStatus", 0, Act::Drop, Form::OK, O::ConnectionLost, -1, 0},
    // Issuing: the SetTaxFree reply.
    {"issue", "SetTaxFree", "SetTaxFree", 0, Act::Reply, Form::OK, O::Reply, 0, 1},
    {"issue service error", "SetTaxFree", "SetTaxFree", 0, Act::Error, Form::OK, O::ServiceError, -10, 0},
    {"issue close", "SetTaxFree", "SetTaxFree", 0, Act::Close, Form::OK, O::Closed, -3, 0},
    {"issue drop", "SetTaxFree", "SetTaxFree", 0, Act::Drop, Form::OK, O::ConnectionLost, -1, 0},
    {"issue silence", "SetTaxFree", "SetTaxFree", 0, Act::Silence, Form::OK, O::Bound, -5, 0},
    // The shopper form's exits.
    {"form aborted", "SetTaxFree", "SetTaxFree", 0, Act::Reply, Form::Abort, O::Closed, -3, 0},
    {"form without display", "SetTaxFree", "SetTaxFree", 0, Act::Reply, Form::NoDisplay, O::Closed, -3, 0},
    {"form past the bound", "SetTaxFree", "SetTaxFree", 0, Act::Reply, Form::Hangs, O::Bound, -5, 0},
    {"drop during the form", "SetTaxFree", "SetTaxFree", 0, Act::DropDuringForm, Form::OK, O::ConnectionLost, -1, 0},
    {"no TaxFreeRefund", "SetTaxFree", "TaxFreeRefund", 0, Act::Silence, Form::OK, O::Bound, -5, 0},
    // The commit: its reply, and the one retry of the kept text after a time-out or a drop.
    {"commit error", "SetTaxFree", "CommitTaxFree", 0, Act::Error, Form::OK, O::ServiceError, -10, 1},
    {"commit reply after an error", "SetTaxFree", "CommitTaxFree", 0, Act::ErrorThenReply, Form::OK, O::ServiceError, -10, 1},
    {"commit close", "SetTaxFree", "CommitTaxFree", 0, Act::Close, Form::OK, O::Closed, -3, 1},
    {"commit output fails", "SetTaxFree", "CommitTaxFree", 0, Act::HandlerFails, Form::OK, O::HandlerFailed, -1, 1},
    {"commit lost once", "SetTaxFree", "CommitTaxFree", 1, Act::Silence, Form::OK, O::Reply, 0, 2},
    {"commit late once", "SetTaxFree", "CommitTaxFree", 1, Act::Late, Form::OK, O::Reply, 0, 2},
    {"commit lost twice", "SetTaxFree", "CommitTaxFree", 0, Act::Silence, Form::OK, O::TimedOut, -5, 2},
    {"commit dropped once", "SetTaxFree", "CommitTaxFree", 1, Act::Drop, Form::OK, O::Reply, 0, 2},
    {"commit dropped on its retry", "SetTaxFree", "CommitTaxFree", 0, Act::Drop, Form::OK, O::ConnectionLost, -1, 2},
    {"commit reply at its time-out", "SetTaxFree", "CommitTaxFree", 1, Act::AtTimeOut, Form::OK, O::Reply, 0, -1},
};

std::string CaseName(const testing::TestParamInfo<Case>& aInfo) {
  std::string name;
  for (const char* p = aInfo.param.Name; *p != 0; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Endings, ExchangeModel, testing::ValuesIn(kCases), CaseName);

// A connect the transport reports failed ends the wait at once, with its reason.
TEST_F(ExchangeModel, AFailedConnectSaysWhyAtOnce) {
  Model model([](ScriptedService&, const std::string&, int) {});
  model.RefuseConnect = true;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(model.Engine->Connect());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kLimits.Connect));
  EXPECT_EQ(model.Log->ErrorCode(), -1);
  EXPECT_EQ(model.Log->ErrorMessage(), "Unable to connect to WSS at wss://model.invalid/: Connection refused");
}

// A reply to another request than the one in flight is not its reply.
TEST_F(ExchangeModel, AReplyToAnotherRequestIsDropped) {
  Model model([](ScriptedService& aService, const std::string&, int) {
    aService.Send(0, "GetTaxFreeStatus");                        // not what was asked
    aService.Send(50, "GetStoreConfig", Datas{{"ok", true}});     // the answer
  });
  ASSERT_TRUE(model.Engine->Connect());
  const auto result = model.Engine->Exchange("GetStoreConfig", R"({"Type":"GetStoreConfig"})", kReplyTimeout);
  EXPECT_EQ(result.Ending, O::Reply);
  EXPECT_EQ(model.ReplyRuns, 1);
  EXPECT_EQ(model.Log->ErrorCode(), 0);
}

}  // namespace
