// The client's front, the same on every platform: settings and handlers go to the platform's
// client (QvWscMakePlatformClient), which runs the connection.
#include "platform/QvWebSocketClient.h"

#include "platform/common/wsc/QvWscClientBase.h"

QvWebSocketClient::QvWebSocketClient() : fImpl(QvWscMakePlatformClient()) {}
QvWebSocketClient::~QvWebSocketClient() = default;

// ChangeConfig edits the settings under their lock. The I/O thread takes its copy when the client
// is switched on, and every connect of that activation uses that copy, watchdog retries included.
void QvWebSocketClient::SetURL(const std::string& aURL) {
  fImpl->ChangeConfig([&](QvWscClientConfig& c) { c.fURL = aURL; });
}

std::string QvWebSocketClient::GetURL() const { return fImpl->Config().fURL; }

void QvWebSocketClient::SetCleanDisconnect(bool aValue) {
  fImpl->ChangeConfig([&](QvWscClientConfig& c) { c.fCleanDisconnect = aValue; });
}

void QvWebSocketClient::SetQueueTextMessages(bool aValue) {
  fImpl->ChangeConfig([&](QvWscClientConfig& c) { c.fQueueText = aValue; });
}

void QvWebSocketClient::SetWatchdog(const QvWscWatchdog& aWatchdog) {
  fImpl->ChangeConfig([&](QvWscClientConfig& c) { c.fWatchdog = aWatchdog; });
}

QvWscWatchdog QvWebSocketClient::GetWatchdog() const { return fImpl->Config().fWatchdog; }

void QvWebSocketClient::SetTrustedCertificateFile(const std::string& aFile) {
  fImpl->ChangeConfig([&](QvWscClientConfig& c) { c.fTrustFile = aFile; });
}

void QvWebSocketClient::SetReadMessageMax(std::size_t aBytes) {
  fImpl->ChangeConfig([&](QvWscClientConfig& c) { c.fReadMessageMax = aBytes; });
}

// HandlersForUpdate fills the empty lock with the pump's lock, so the assignment runs under it and
// the lock is released on return. The event thread copies the handlers under that lock before each
// event, so a new handler applies from the next event.
void QvWebSocketClient::SetOnConnect(NotifyEvent aHandler) {
  std::unique_lock<std::mutex> lock;
  fImpl->Pump().HandlersForUpdate(lock).fOnConnect = std::move(aHandler);
}

void QvWebSocketClient::SetOnDisconnect(NotifyEvent aHandler) {
  std::unique_lock<std::mutex> lock;
  fImpl->Pump().HandlersForUpdate(lock).fOnDisconnect = std::move(aHandler);
}

void QvWebSocketClient::SetOnMessage(TextEvent aHandler) {
  std::unique_lock<std::mutex> lock;
  fImpl->Pump().HandlersForUpdate(lock).fOnMessage = std::move(aHandler);
}

void QvWebSocketClient::SetOnError(TextEvent aHandler) {
  std::unique_lock<std::mutex> lock;
  fImpl->Pump().HandlersForUpdate(lock).fOnError = std::move(aHandler);
}

void QvWebSocketClient::SetOnException(ExceptionEvent aHandler) {
  std::unique_lock<std::mutex> lock;
  fImpl->Pump().HandlersForUpdate(lock).fOnException = std::move(aHandler);
}

void QvWebSocketClient::SetQuickConnectionEvents(bool aValue) { fImpl->Pump().SetQuickConnectionEvents(aValue); }

// Returns once the work is posted, before any connection state changes.
void QvWebSocketClient::SetActive(bool aValue) { fImpl->SetActive(aValue); }
bool QvWebSocketClient::GetActive() const { return fImpl->Active(); }
bool QvWebSocketClient::IsConnected() const { return fImpl->Connected(); }
void QvWebSocketClient::WriteText(std::string aText) { fImpl->WriteText(std::move(aText)); }
// Clears the pending events and the handlers, and waits (bounded) for one raised on the I/O
// thread.
void QvWebSocketClient::StopEvents() { fImpl->Pump().Stop(); }
