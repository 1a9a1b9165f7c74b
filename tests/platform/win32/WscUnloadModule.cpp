// A module that keeps WebSocket clients in a static, as a driver library may when the host
// unloads it with a connection open: FreeLibrary then destroys them under the loader lock.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/QvWebSocketClient.h"

namespace {
std::vector<std::unique_ptr<QvWebSocketClient>> gClients;
}

// Connects a client to aUrl, with a handler that blocks a moment on each message (an event in
// progress at unload time). Returns at once.
extern "C" __declspec(dllexport) void __cdecl QvUnloadStart(const char* aUrl) {
  auto client = std::make_unique<QvWebSocketClient>();
  client->SetURL(aUrl);
  client->SetCleanDisconnect(true);
  client->SetQueueTextMessages(true);
  QvWebSocketClient* raw = client.get();
  client->SetOnConnect([raw] { raw->WriteText("hello"); });
  client->SetOnMessage([](const std::string&) { Sleep(200); });
  client->SetActive(true);
  gClients.push_back(std::move(client));
}

extern "C" __declspec(dllexport) int __cdecl QvUnloadConnected() {
  int n = 0;
  for (auto& c : gClients) n += c->IsConnected() ? 1 : 0;
  return n;
}
