/*
 * While a call runs, a watcher thread prints waiting notices on standard error. The destructor
 * stops it by setting fDone under the lock, waking the thread and joining it.
 */
#include "tools/tfhost/TfWaitNotice.h"

#include <chrono>
#include <iostream>

std::string TfWaitNotice::WaitingFor(const std::string& aExport) {
  if (aExport == "PRINT")
    return "waiting for the shopper form (confirm the page in its window, or close the window to abort)";
  if (aExport == "OPEN" || aExport == "CLOSE" || aExport == "VERSION") return "waiting for the library";
  return "waiting for the tax-free service";
}

TfWaitNotice::TfWaitNotice(const std::string& aExport) {
  fWatcher = std::thread([this, aExport] {
    using namespace std::chrono;
    const auto start = steady_clock::now();
    auto next = start + seconds(1);
    std::unique_lock<std::mutex> lock(fLock);
    while (!fAnswered.wait_until(lock, next, [this] { return fDone; })) {
      const auto waited = duration_cast<seconds>(steady_clock::now() - start).count();
      if (waited < 30)
        std::cerr << "tfhost: " << aExport << ": " << WaitingFor(aExport) << " …" << std::endl;
      else
        std::cerr << "tfhost: " << aExport << ": still " << WaitingFor(aExport) << ", " << waited << " s …"
                  << std::endl;
      // Notices come at 1 s, at 30 s, then every further 30 s: after the first notice next becomes
      // start + 30 s, and after that next + 30 s.
      next = (waited < 30 ? start : next) + seconds(30);
    }
  });
}

TfWaitNotice::~TfWaitNotice() {
  {
    std::lock_guard<std::mutex> lock(fLock);
    // Set under the lock so the watcher's predicate cannot miss it between its check and its wait.
    fDone = true;
  }
  fAnswered.notify_all();
  fWatcher.join();
}
