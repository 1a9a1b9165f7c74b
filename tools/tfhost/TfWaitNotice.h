#pragma once
// Says on standard error which call is still waiting, and for what, while an export runs long:
// a PRINT waits for a person at the shopper form, and a silent terminal looks like a hang.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class TfWaitNotice {
public:
  // Starts watching the call of aExport; the first line comes after a second without an answer.
  explicit TfWaitNotice(const std::string& aExport);
  // The call has answered: the watcher ends (at once, it only waits on the condition).
  ~TfWaitNotice();
  TfWaitNotice(const TfWaitNotice&) = delete;
  TfWaitNotice& operator=(const TfWaitNotice&) = delete;

  // What a call of aExport waits for, as the notice words it.
  static std::string WaitingFor(const std::string& aExport);

private:
  std::mutex fLock;
  std::condition_variable fAnswered;
  bool fDone = false;
  std::thread fWatcher;
};
