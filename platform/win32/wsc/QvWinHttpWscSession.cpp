/*
 * Runs one WebSocket connection on WinHTTP's asynchronous API, from the first connect to its end.
 * WinHTTP calls QvWscWinHttpCallback on its own threads; that callback finds the session through a
 * heap HandleContext attached to the request and socket handles, and FromWinHttp copies the
 * completion data and posts it to the I/O loop, where the handlers run. An attempt goes connect,
 * send request, receive response, check for status 101, complete the upgrade, then keeps one
 * receive and at most one send outstanding. Every ending goes through End, which closes the
 * handles and posts SessionEnded or SessionConnectFailed to the owner. QvWscHandleTracker counts
 * handles whose closing WinHTTP has yet to report, QvWscPoster drops work once detached, and a
 * global counter tracks callbacks in progress for unloading.
 */
#include "platform/win32/wsc/QvWinHttpWscSession.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <vector>

#include "platform/win32/http/QvWinHttp.h"
#include "platform/win32/wsc/QvWscIoLoop.h"

using namespace std::chrono_literals;

namespace {

// Name resolution plus TCP connect, and the TLS handshake plus the HTTP upgrade, each bounded;
// the whole attempt is bounded on top, should WinHTTP not apply one of them.
constexpr int kConnectTimeoutMs = 10000;
constexpr int kUpgradeTimeoutMs = 10000;
// Above the two 10 s bounds taken together (20 s), so it only ends an attempt that WinHTTP itself
// has not timed out.
constexpr std::chrono::milliseconds kAttemptLimit{25000};
// A clean close that the peer does not complete is dropped after this: shorter than the 5 s a
// caller gives the close, so that the socket is gone within the caller's wait.
constexpr std::chrono::milliseconds kCloseTimeout{3000};
// Incoming data is received in pieces of this size, so the message limit holds to within one piece.
constexpr DWORD kReadChunk = 64 * 1024;

// Tells FromWinHttp how to read aInfo: request-handle errors carry WINHTTP_ASYNC_RESULT,
// socket-handle ones carry the WebSocket structures.
enum class HandleKind { Request, Socket };

class QvWinHttpWscSessionImpl;

// Allocated with new and handed to WinHTTP as a handle's context; its fSession keeps the session
// alive while completions may still arrive, and it is deleted in the callback on HANDLE_CLOSING.
struct HandleContext {
  std::shared_ptr<QvWinHttpWscSessionImpl> fSession;
  std::shared_ptr<QvWscHandleTracker> fTracker;
  HandleKind fKind;
};

class QvWinHttpWscSessionImpl final : public QvWinHttpWscSession,
                                      public std::enable_shared_from_this<QvWinHttpWscSessionImpl> {
public:
  // fBuffer is the one receive buffer lent to WinHTTP, kReadChunk bytes long for every receive.
  QvWinHttpWscSessionImpl(QvWscIoLoop& aLoop, std::shared_ptr<QvWscPoster> aPoster,
                          std::shared_ptr<QvWscHandleTracker> aTracker, QvWscSessionOwner& aOwner,
                          const QvWinHttpWscSessionOptions& aOptions)
      : fLoop(aLoop), fPoster(std::move(aPoster)), fTracker(std::move(aTracker)), fOwner(aOwner), fOpt(aOptions),
        fBuffer(kReadChunk) {}

  void Start() override {
    const QvWscUrl& u = fOpt.fUrl;
    // The connect handle never gets a context, so its notifications reach the callback with
    // context 0 and are ignored.
    fConnect = WinHttpConnect(fOpt.fWinHttp, QvWideFromUtf8(u.fHost).c_str(),
                              static_cast<INTERNET_PORT>(std::stoul(u.fPort)), 0);
    if (fConnect == nullptr) return Fail("Connection to " + Where() + " failed: " + QvWinHttpErrorText(GetLastError()));
    fRequest = WinHttpOpenRequest(fConnect, L"GET", QvWideFromUtf8(u.fTarget).c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, u.fSecure ? WINHTTP_FLAG_SECURE : 0);
    if (fRequest == nullptr) return Fail("Connection to " + Where() + " failed: " + QvWinHttpErrorText(GetLastError()));
    // Attached before any asynchronous call on the request, so that its first completion already
    // finds this session.
    if (!Attach(fRequest, HandleKind::Request)) {
      return Fail("Connection to " + Where() + " failed: " + QvWinHttpErrorText(GetLastError()));
    }
    WinHttpSetTimeouts(fRequest, kConnectTimeoutMs, kConnectTimeoutMs, kUpgradeTimeoutMs, kUpgradeTimeoutMs);
    QvWinHttpApplyUserProxy(fRequest);
    if (!WinHttpSetOption(fRequest, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0)) {
      return Fail("WebSocket handshake with " + Where() + " failed: " + QvWinHttpErrorText(GetLastError()));
    }
    // The timer holds only a weak reference, so it keeps no ended session alive and does nothing
    // once the session is gone.
    std::weak_ptr<QvWinHttpWscSessionImpl> weak = shared_from_this();
    fAttemptTimer = fLoop.RunAfter(kAttemptLimit, [weak] {
      if (auto self = weak.lock()) {
        self->fAttemptTimer = 0;
        self->End("Connection to " + self->Where() + " timed out");
      }
    });
    // The request handle now carries a context, so a synchronous failure is worded by
    // RequestFailure; for example ERROR_WINHTTP_NAME_NOT_RESOLVED gives "Cannot resolve host
    // '...'".
    if (!WinHttpSendRequest(fRequest, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      return End(RequestFailure(GetLastError()));
    }
  }

  // Texts sent before the upgrade wait in fOutbox until OnHeaders calls PumpWrites; after End or
  // once a close is asked for, they are refused with their promise set to false.
  void Send(QvWscOutgoing aMessage) override {
    if (fEnded || fCloseRequested) {
      if (aMessage.fDone) aMessage.fDone->set_value(false);
      return;
    }
    fOutbox.push_back(std::move(aMessage));
    PumpWrites();
  }

  // A clean close of an open connection waits for the queued texts: with two in fOutbox both go
  // out, then PumpWrites finds it empty and calls StartClose.
  void Close(bool aClean) override {
    if (fEnded || fCloseRequested) return;
    fCloseRequested = true;
    if (!aClean || !fOpen) {
      Abort();
      return;
    }
    std::weak_ptr<QvWinHttpWscSessionImpl> weak = shared_from_this();
    fCloseTimer = fLoop.RunAfter(kCloseTimeout, [weak] {
      if (auto self = weak.lock()) {
        self->fCloseTimer = 0;
        if (self->fEnded) return;
        self->fCloseTimedOut = true;
        self->End("Close handshake with " + self->Where() + " did not finish in time");
      }
    });
    PumpWrites();  // the close follows the last queued text
  }

  // fAbortRequested makes End clear its cause, so the owner hears an empty cause after open and
  // "Connection attempt to ... cancelled" before it.
  void Abort() override {
    fAbortRequested = true;
    End("");
  }

  // Ends without closing any handle or reporting to the owner: the callbacks are unhooked from
  // each handle, and waiting writers get false.
  void Forsake() override {
    fEnded = true;
    for (HINTERNET h : {fSocket, fRequest, fConnect}) {
      if (h != nullptr) WinHttpSetStatusCallback(h, nullptr, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
    }
    for (QvWscOutgoing& m : fOutbox) {
      if (m.fDone) m.fDone->set_value(false);
      m.fDone.reset();
    }
  }

  // ---- WinHTTP's threads: copy what the completion says and hand it to the loop ----
  void FromWinHttp(HandleKind aKind, DWORD aStatus, LPVOID aInfo, DWORD aInfoLength) {
    // Each posted lambda holds this pointer, so the session outlives the gap until the loop runs
    // the work; shared_from_this works because the handle's context owns a shared_ptr.
    std::shared_ptr<QvWinHttpWscSessionImpl> self = shared_from_this();
    switch (aStatus) {
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE: {
        // Read only when aInfo holds a whole DWORD; the flags are ORed together so that
        // RequestFailure can describe every certificate problem reported.
        const DWORD flags = aInfo != nullptr && aInfoLength >= sizeof(DWORD) ? *static_cast<DWORD*>(aInfo) : 0;
        fPoster->Post([self, flags] { self->fSecureFailure |= flags; });
        break;
      }
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        fPoster->Post([self] { self->OnRequestSent(); });
        break;
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        fPoster->Post([self] { self->OnHeaders(); });
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        if (aKind == HandleKind::Socket && aInfo != nullptr) {
          // Copied by value inside the callback, so the loop never reads WinHTTP's aInfo later.
          const auto status = *static_cast<WINHTTP_WEB_SOCKET_STATUS*>(aInfo);
          fPoster->Post([self, status] { self->OnReceived(status.dwBytesTransferred, status.eBufferType); });
        }
        break;
      case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
        // A write completion carries no error: it counts as success, and failed sends arrive as
        // REQUEST_ERROR with the send operation.
        if (aKind == HandleKind::Socket) fPoster->Post([self] { self->OnWritten(NO_ERROR); });
        break;
      case WINHTTP_CALLBACK_STATUS_CLOSE_COMPLETE:
        fPoster->Post([self] { self->OnCloseComplete(); });
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        if (aInfo == nullptr) break;
        if (aKind == HandleKind::Socket) {
          const auto result = *static_cast<WINHTTP_WEB_SOCKET_ASYNC_RESULT*>(aInfo);
          fPoster->Post([self, result] {
            self->OnSocketError(result.Operation, static_cast<DWORD>(result.AsyncResult.dwError));
          });
        } else {
          const DWORD error = static_cast<WINHTTP_ASYNC_RESULT*>(aInfo)->dwError;
          // A request-handle error only ends an attempt that is not yet open; once the upgrade is
          // done the request handle is already closed.
          fPoster->Post([self, error] {
            if (!self->fEnded && !self->fOpen) self->End(self->RequestFailure(error));
          });
        }
        break;
      default:
        break;
    }
  }

private:
  // Brackets hosts holding a colon: host "::1" with port "8443" gives "[::1]:8443", and
  // "localhost" gives "localhost:8443".
  std::string Where() const {
    const QvWscUrl& u = fOpt.fUrl;
    bool v6 = u.fHost.find(':') != std::string::npos;
    return (v6 ? "[" + u.fHost + "]" : u.fHost) + ":" + u.fPort;
  }

  // Gives aHandle a context that keeps this session alive until WinHTTP reports it closing.
  bool Attach(HINTERNET aHandle, HandleKind aKind) {
    auto* context = new HandleContext{shared_from_this(), fTracker, aKind};
    DWORD_PTR value = reinterpret_cast<DWORD_PTR>(context);
    if (!WinHttpSetOption(aHandle, WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof value)) {
      // WinHTTP took no ownership when the option failed, so the context is freed here and never
      // counted.
      delete context;
      return false;
    }
    // Balanced by Closed when WinHTTP reports this handle closing.
    fTracker->Opened();
    return true;
  }

  // For TLS errors the text includes the SECURE_FAILURE flags that have reached the loop by then.
  std::string RequestFailure(DWORD aError) const {
    const std::string host = fOpt.fUrl.fHost;
    switch (aError) {
      case ERROR_WINHTTP_SECURE_FAILURE:
      case ERROR_WINHTTP_SECURE_INVALID_CA:
      case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      case ERROR_WINHTTP_SECURE_INVALID_CERT:
      case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        return "TLS handshake with " + Where() + " failed: " + QvWinHttpSecureFailureText(fSecureFailure) + " (" +
               QvWinHttpErrorText(aError) + ")";
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return "Cannot resolve host '" + host + "': " + QvWinHttpErrorText(aError);
      case ERROR_WINHTTP_TIMEOUT:
        return "Connection to " + Where() + " timed out";
      case ERROR_WINHTTP_CANNOT_CONNECT:
        return "Connection to " + Where() + " failed: " + QvWinHttpErrorText(aError);
      default:
        return "WebSocket handshake with " + Where() + " failed: " + QvWinHttpErrorText(aError);
    }
  }

  void OnRequestSent() {
    // fRequest is null after the upgrade, which turns a late completion into a no-op.
    if (fEnded || fRequest == nullptr) return;
    if (!WinHttpReceiveResponse(fRequest, nullptr)) End(RequestFailure(GetLastError()));
  }

  void OnHeaders() {
    if (fEnded || fRequest == nullptr) return;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(fRequest, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return End(RequestFailure(GetLastError()));
    }
    if (status != 101) {
      wchar_t reason[128] = {};
      // The size is in bytes and keeps one wchar_t back, so the text stays terminated; a 404 gives
      // "...: HTTP 404" followed by the server's reason text.
      DWORD reasonSize = sizeof reason - sizeof(wchar_t);
      std::string text;
      if (WinHttpQueryHeaders(fRequest, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, reason, &reasonSize,
                              WINHTTP_NO_HEADER_INDEX)) {
        text = QvUtf8FromWide(reason, static_cast<int>(reasonSize / sizeof(wchar_t)));
      }
      return End("WebSocket handshake rejected by " + Where() + ": HTTP " + std::to_string(status) + " " + text);
    }
    // The upgraded handle gets its context before anything can complete on it.
    auto* context = new HandleContext{shared_from_this(), fTracker, HandleKind::Socket};
    // Counted before the upgrade because the context is live as soon as the socket exists; on
    // failure both are undone below.
    fTracker->Opened();
    fSocket = WinHttpWebSocketCompleteUpgrade(fRequest, reinterpret_cast<DWORD_PTR>(context));
    if (fSocket == nullptr) {
      const DWORD error = GetLastError();
      delete context;
      fTracker->Closed();
      return End("WebSocket handshake with " + Where() + " failed: " + QvWinHttpErrorText(error));
    }
    // The request handle's own context is freed when WinHTTP reports its closing.
    WinHttpCloseHandle(fRequest);
    fRequest = nullptr;
    // The receive time-out of the upgrade must not end an idle connection.
    DWORD never = 0;
    WinHttpSetOption(fSocket, WINHTTP_OPTION_RECEIVE_TIMEOUT, &never, sizeof never);
    CancelTimer(fAttemptTimer);
    fOpen = true;
    // The owner may end this session from inside SessionOpened, so reading and sending start only
    // if it is still going.
    fOwner.SessionOpened(this);
    if (fEnded) return;
    Receive();
    PumpWrites();
  }

  void Receive() {
    // One receive is outstanding at a time; each completion appends its bytes and calls Receive
    // again.
    const DWORD error = WinHttpWebSocketReceive(fSocket, fBuffer.data(), kReadChunk, nullptr, nullptr);
    if (error != NO_ERROR) End("Connection to " + Where() + " lost: " + QvWinHttpErrorText(error));
  }

  void OnReceived(DWORD aBytes, WINHTTP_WEB_SOCKET_BUFFER_TYPE aType) {
    if (fEnded) return;
    if (aType == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
      // Our own close completes through OnCloseComplete, so a close frame read during it changes
      // nothing.
      if (fCloseStarted) return;  // our close handshake reports the end
      // The peer closes: answer its close frame, bounded, and end cleanly.
      fCloseStarted = true;
      std::weak_ptr<QvWinHttpWscSessionImpl> weak = shared_from_this();
      fCloseTimer = fLoop.RunAfter(kCloseTimeout, [weak] {
        if (auto self = weak.lock()) {
          self->fCloseTimer = 0;
          self->End("");
        }
      });
      if (WinHttpWebSocketClose(fSocket, WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0) != NO_ERROR) End("");
      return;
    }
    if (fCloseStarted) return;
    fMessage.append(fBuffer.data(), aBytes);
    // Checked after appending, so the limit can be passed by up to one piece: with 100000 allowed,
    // two 65536-byte pieces give 131072 and the connection is dropped.
    if (fMessage.size() > fOpt.fReadMessageMax) {
      return End("Incoming message larger than " + std::to_string(fOpt.fReadMessageMax) + " bytes; connection dropped");
    }
    // The fragment buffer types only append and receive again; the whole message is handed over
    // when its last piece arrives.
    if (aType == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE) {
      std::string text;
      text.swap(fMessage);
      fOwner.SessionMessage(this, std::move(text));
      if (fEnded) return;
    } else if (aType == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE) {
      // Binary pieces are gathered like text, then counted and thrown away as a whole.
      fOwner.SessionError(this, "Binary message of " + std::to_string(fMessage.size()) + " bytes ignored");
      fMessage.clear();
      if (fEnded) return;
    }
    Receive();
  }

  void OnSocketError(WINHTTP_WEB_SOCKET_OPERATION aOperation, DWORD aError) {
    if (fEnded) return;
    // A failed send with no error code is still treated as failed.
    if (aOperation == WINHTTP_WEB_SOCKET_SEND_OPERATION) return OnWritten(aError == NO_ERROR ? ERROR_GEN_FAILURE : aError);
    if (fCloseStarted) {
      // During a close only the close operation's result decides the end; other operations ended
      // by the close are ignored.
      if (aOperation != WINHTTP_WEB_SOCKET_CLOSE_OPERATION) return;  // the receive ends with the close
      // A peer that drops TCP right after the close frames: still clean.
      if (aError == ERROR_WINHTTP_CONNECTION_ERROR) return End("");
      return End("Close handshake with " + Where() + " failed: " + QvWinHttpErrorText(aError));
    }
    End("Connection to " + Where() + " lost: " + QvWinHttpErrorText(aError));
  }

  void PumpWrites() {
    // At most one text is in flight (fWriting), nothing is written before the upgrade, and nothing
    // once a close has started.
    if (!fOpen || fEnded || fWriting || fCloseStarted) return;
    if (fOutbox.empty()) {
      if (fCloseRequested) StartClose();
      return;
    }
    fWriting = true;
    std::string& text = fOutbox.front().fText;
    // The text stays at the front of fOutbox until its completion, since WinHTTP reads its buffer
    // asynchronously; an empty text is sent with a null pointer and length 0.
    const DWORD error = WinHttpWebSocketSend(fSocket, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE,
                                             text.empty() ? nullptr : text.data(), static_cast<DWORD>(text.size()));
    if (error != NO_ERROR) OnWritten(error);
  }

  void OnWritten(DWORD aError) {
    // A late write completion after End, which clears fWriting, is ignored here.
    if (!fWriting || fOutbox.empty()) return;
    fWriting = false;
    QvWscOutgoing sent = std::move(fOutbox.front());
    fOutbox.pop_front();
    if (sent.fDone) sent.fDone->set_value(aError == NO_ERROR);
    if (fEnded) return;
    if (aError != NO_ERROR) return End("Connection to " + Where() + " lost: " + QvWinHttpErrorText(aError));
    PumpWrites();
  }

  void StartClose() {
    fCloseStarted = true;
    // Success leads to CLOSE_COMPLETE and OnCloseComplete, which ends with an empty cause.
    const DWORD error = WinHttpWebSocketClose(fSocket, WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
    if (error != NO_ERROR) End("Close handshake with " + Where() + " failed: " + QvWinHttpErrorText(error));
  }

  void OnCloseComplete() {
    if (fEnded) return;
    End("");
  }

  void CancelTimer(QvWscIoLoop::TimerId& aTimer) {
    if (aTimer != 0) fLoop.Cancel(aTimer);
    aTimer = 0;
  }

  // Failure before any handle carries a context: nothing of WinHTTP's is pending.
  void Fail(const std::string& aCause) { End(aCause); }

  // Idempotent: only the first call closes the handles and reports, and later completions see
  // fEnded and stop.
  void End(std::string aCause) {
    if (fEnded) return;
    fEnded = true;
    CancelTimer(fAttemptTimer);
    CancelTimer(fCloseTimer);
    // Closing the handles cancels what is pending on them at once; WinHTTP reports each closing,
    // and the contexts keep this session (and the buffers it lent) alive until then.
    if (fSocket != nullptr) WinHttpCloseHandle(fSocket);
    if (fRequest != nullptr) WinHttpCloseHandle(fRequest);
    if (fConnect != nullptr) {
      // It carries no context, so nothing waits for its closing report: it must not come to us.
      WinHttpSetStatusCallback(fConnect, nullptr, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
      WinHttpCloseHandle(fConnect);
    }
    fSocket = fRequest = fConnect = nullptr;
    // The text being written keeps its buffer until this session goes; it is settled now, since
    // its completion may never come once the handle is closed.
    for (QvWscOutgoing& m : fOutbox) {
      if (m.fDone) m.fDone->set_value(false);
      m.fDone.reset();
    }
    // The entry being written stays, since WinHTTP may still read its buffer until the socket's
    // closing; unsent entries are dropped.
    if (!fWriting) fOutbox.clear();
    fWriting = false;
    if (fAbortRequested && !fCloseTimedOut) aCause.clear();
    // Reported from the loop, never from inside the owner's own call into this session.
    std::shared_ptr<QvWinHttpWscSessionImpl> self = shared_from_this();
    QvWscSessionOwner* owner = &fOwner;
    // fOpen picks the owner's call: SessionEnded after a completed upgrade, SessionConnectFailed
    // before it.
    fPoster->Post([self, owner, cause = std::move(aCause)] {
      if (self->fOpen) {
        owner->SessionEnded(self.get(), cause);
      } else {
        owner->SessionConnectFailed(self.get(),
                                    cause.empty() ? "Connection attempt to " + self->Where() + " cancelled" : cause);
      }
    });
  }

  QvWscIoLoop& fLoop;
  std::shared_ptr<QvWscPoster> fPoster;
  std::shared_ptr<QvWscHandleTracker> fTracker;
  QvWscSessionOwner& fOwner;
  QvWinHttpWscSessionOptions fOpt;
  HINTERNET fConnect = nullptr;
  HINTERNET fRequest = nullptr;
  HINTERNET fSocket = nullptr;
  std::vector<char> fBuffer;
  std::string fMessage;
  std::deque<QvWscOutgoing> fOutbox;
  DWORD fSecureFailure = 0;
  QvWscIoLoop::TimerId fAttemptTimer = 0;
  QvWscIoLoop::TimerId fCloseTimer = 0;
  // Set only once the upgrade has completed, and never cleared.
  bool fOpen = false;
  bool fEnded = false;
  bool fWriting = false;
  // fCloseRequested is the owner's request; fCloseStarted means a close frame exchange is under
  // way, ours or the peer's.
  bool fCloseRequested = false;
  bool fCloseStarted = false;
  bool fCloseTimedOut = false;
  bool fAbortRequested = false;
};

}  // namespace

// Under the lock so Detach cannot clear fLoop midway; after Detach the work is dropped, releasing
// whatever it captured.
void QvWscPoster::Post(std::function<void()> aWork) {
  std::lock_guard<std::mutex> lock(fLock);
  if (fLoop != nullptr) fLoop->Post(std::move(aWork));
}

void QvWscPoster::Detach() {
  std::lock_guard<std::mutex> lock(fLock);
  fLoop = nullptr;
}

void QvWscHandleTracker::Opened() {
  std::lock_guard<std::mutex> lock(fLock);
  ++fOpen;
}

void QvWscHandleTracker::Closed() {
  {
    std::lock_guard<std::mutex> lock(fLock);
    --fOpen;
  }
  // Notified after the lock is released, so woken waiters can take it at once.
  fChanged.notify_all();
}

bool QvWscHandleTracker::WaitAllClosed(std::chrono::milliseconds aTimeout) {
  std::unique_lock<std::mutex> lock(fLock);
  // Returns false when the timeout passes with handles still open.
  return fChanged.wait_for(lock, aTimeout, [this] { return fOpen <= 0; });
}

namespace {
// Callbacks running on WinHTTP's threads now, in all clients.
std::atomic<int> gCallbacksRunning{0};
}  // namespace

// Polls every millisecond; false means a callback was still running when aTimeout ran out.
bool QvWscCallbacksFinished(std::chrono::milliseconds aTimeout) {
  const auto giveUp = std::chrono::steady_clock::now() + aTimeout;
  while (gCallbacksRunning.load() > 0) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    Sleep(1);
  }
  return true;
}

void CALLBACK QvWscWinHttpCallback(HINTERNET, DWORD_PTR aContext, DWORD aStatus, LPVOID aInfo, DWORD aInfoLength) {
  // Counted first and uncounted by the guard on every way out, including the early returns and the
  // catch.
  gCallbacksRunning.fetch_add(1);
  struct Leaving {
    ~Leaving() { gCallbacksRunning.fetch_sub(1); }
  } leaving;
  if (aContext == 0) return;  // the session and connect handles carry none
  auto* context = reinterpret_cast<HandleContext*>(aContext);
  // Nothing may leave a callback: it runs on WinHTTP's thread.
  try {
    // Closing is the last notification for a handle, so the context is freed here; the tracker is
    // copied out first since it lives inside the context.
    if (aStatus == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
      std::shared_ptr<QvWscHandleTracker> tracker = context->fTracker;
      delete context;
      tracker->Closed();
      return;
    }
    context->fSession->FromWinHttp(context->fKind, aStatus, aInfo, aInfoLength);
  } catch (...) {
  }
}

// Returns the session through shared_ptr, which Attach and the posted work need for
// shared_from_this.
std::shared_ptr<QvWinHttpWscSession> QvWinHttpMakeWscSession(QvWscIoLoop& aLoop, std::shared_ptr<QvWscPoster> aPoster,
                                                             std::shared_ptr<QvWscHandleTracker> aTracker,
                                                             QvWscSessionOwner& aOwner,
                                                             const QvWinHttpWscSessionOptions& aOptions) {
  return std::make_shared<QvWinHttpWscSessionImpl>(aLoop, std::move(aPoster), std::move(aTracker), aOwner, aOptions);
}
