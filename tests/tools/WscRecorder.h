#pragma once
// Test side of a QvWebSocketClient: records every event with the thread it came on.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/QvWebSocketClient.h"

struct WscEvent {
  std::string fKind;  // connect, disconnect, message, error, exception
  std::string fText;
  std::thread::id fThread;
};

class WscRecorder {
public:
  // Attach before activating; the recorder must outlive the client.
  void Attach(QvWebSocketClient& aClient);
  // Runs on the event thread before each event is recorded (to block it, say), with the kind.
  void SetHook(std::function<void(const std::string&)> aHook) { fHook = std::move(aHook); }

  bool WaitForCount(const std::string& aKind, std::size_t aCount,
                    std::chrono::milliseconds aTimeout = std::chrono::seconds(10)) const;
  std::size_t Count(const std::string& aKind) const;
  std::vector<WscEvent> Events() const;
  std::vector<std::string> Texts(const std::string& aKind) const;
  std::string Describe() const;  // for failure messages

private:
  void Add(std::string aKind, std::string aText);
  std::function<void(const std::string&)> fHook;
  mutable std::mutex fLock;
  mutable std::condition_variable fChanged;
  std::vector<WscEvent> fEvents;
};

// A client with the settings the driver uses: clean close and queued sending.
void WscPrepare(QvWebSocketClient& aClient, WscRecorder& aRecorder, const std::string& aURL);
