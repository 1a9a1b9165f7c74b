#pragma once
// The exchange engine's transport over the process's secure WebSocket client: the service
// connection of a device, with a clean close and the keep-alive watchdog.
#include <memory>
#include <string>

#include "driver/QvVezovoExchange.h"

class QvWebSocketClient;

class QvVezovoWscTransport : public QvVezovoTransport {
public:
  explicit QvVezovoWscTransport(std::string aURL);
  ~QvVezovoWscTransport() override;

  void SetEvents(Events aEvents) override;
  void Open() override;
  void Close() override;
  void WriteText(const std::string& aText) override;
  void StopEvents() override;

private:
  std::unique_ptr<QvWebSocketClient> fClient;
};
