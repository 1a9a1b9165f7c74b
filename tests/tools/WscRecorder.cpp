/*
 * Records every callback of a web socket client as an event with its kind, text and calling
 * thread, appended under a mutex. Attach routes all five callbacks into Add, which notifies a
 * condition variable that test threads wait on through WaitForCount. Readers take a copy of the
 * events under the same lock, so they never see a vector being changed.
 */
#include "tests/tools/WscRecorder.h"

void WscRecorder::Attach(QvWebSocketClient& aClient) {
  aClient.SetOnConnect([this] { Add("connect", ""); });
  aClient.SetOnDisconnect([this] { Add("disconnect", ""); });
  aClient.SetOnMessage([this](const std::string& t) { Add("message", t); });
  aClient.SetOnError([this](const std::string& t) { Add("error", t); });
  aClient.SetOnException([this](const EQvError& e) { Add("exception", e.what()); });
}

void WscRecorder::Add(std::string aKind, std::string aText) {
  // The hook runs before the lock is taken, so a hook that blocks stalls only the event thread
  // while readers and waiters keep working.
  if (fHook) fHook(aKind);
  std::lock_guard<std::mutex> lock(fLock);
  fEvents.push_back(WscEvent{std::move(aKind), std::move(aText), std::this_thread::get_id()});
  fChanged.notify_all();
}

bool WscRecorder::WaitForCount(const std::string& aKind, std::size_t aCount, std::chrono::milliseconds aTimeout) const {
  std::unique_lock<std::mutex> lock(fLock);
  // The predicate recounts all events on each wake. The result is false only on timeout, and an
  // aCount of 0 is met at once.
  return fChanged.wait_for(lock, aTimeout, [&] {
    std::size_t n = 0;
    for (const WscEvent& e : fEvents) n += e.fKind == aKind ? 1 : 0;
    return n >= aCount;
  });
}

std::size_t WscRecorder::Count(const std::string& aKind) const { return Texts(aKind).size(); }

std::vector<WscEvent> WscRecorder::Events() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fEvents;
}

std::vector<std::string> WscRecorder::Texts(const std::string& aKind) const {
  std::lock_guard<std::mutex> lock(fLock);
  std::vector<std::string> out;
  for (const WscEvent& e : fEvents) {
    if (e.fKind == aKind) out.push_back(e.fText);
  }
  return out;
}

std::string WscRecorder::Describe() const {
  std::string out;
  // Texts are cut to 200 characters to keep failure messages short.
  for (const WscEvent& e : Events()) out += e.fKind + (e.fText.empty() ? "" : ": " + e.fText.substr(0, 200)) + "\n";
  return out;
}

void WscPrepare(QvWebSocketClient& aClient, WscRecorder& aRecorder, const std::string& aURL) {
  aRecorder.Attach(aClient);
  aClient.SetURL(aURL);
  aClient.SetCleanDisconnect(true);
  aClient.SetQueueTextMessages(true);
}
