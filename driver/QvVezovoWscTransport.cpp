// QvVezovoWscTransport: the engine's events are the client's; a failed connect reports its cause.
#include "driver/QvVezovoWscTransport.h"

#include "platform/QvWebSocketClient.h"

QvVezovoWscTransport::QvVezovoWscTransport(std::string aURL) : fClient(std::make_unique<QvWebSocketClient>()) {
  fClient->SetCleanDisconnect(true);
  fClient->SetQueueTextMessages(true);
  // The engine's connect and disconnect handlers only record the state and log a line: the host
  // thread that waits for them is woken from the I/O thread directly.
  fClient->SetQuickConnectionEvents(true);
  fClient->SetURL(aURL);
}

QvVezovoWscTransport::~QvVezovoWscTransport() = default;

void QvVezovoWscTransport::SetEvents(Events aEvents) {
  fClient->SetOnConnect(std::move(aEvents.OnConnect));
  fClient->SetOnDisconnect(std::move(aEvents.OnDisconnect));
  fClient->SetOnMessage(std::move(aEvents.OnMessage));
  fClient->SetOnError(std::move(aEvents.OnError));
  // The client raises an exception event for a connect that fails (its cause) and for nothing
  // else while it is not connected; the engine reads it only while it waits to connect.
  fClient->SetOnException(
      [failed = std::move(aEvents.OnConnectFailed)](const EQvError& aError) { if (failed) failed(aError.what()); });
}

void QvVezovoWscTransport::Open() {
  fClient->SetActive(true);
  // Read by the client at activation: in force from the next connection on.
  fClient->SetWatchdog(QvWscWatchdog{true, 5, 0});
}

void QvVezovoWscTransport::Close() { fClient->SetActive(false); }

void QvVezovoWscTransport::WriteText(const std::string& aText) { fClient->WriteText(aText); }

void QvVezovoWscTransport::StopEvents() { fClient->StopEvents(); }
