// The HTTP client of the HTTP channel on WinHTTP in asynchronous mode: the caller's thread drives
// each step and waits (bounded by the request limit) for WinHTTP to complete it; when the limit
// passes, closing the request handle cancels whatever is pending at once. Windows' own TLS, trust
// store and proxy settings; TLS 1.2 at least. Redirects are not followed, as with the Linux client.
#include "platform/uQV_HTTPClient.h"

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "core/QvError.h"
#include "core/QvUtf.h"
#include "platform/QvDigest.h"
#include "platform/win32/http/QvHttpDigestAuth.h"
#include "platform/win32/http/QvWinHttp.h"

namespace {

using Clock = std::chrono::steady_clock;

// Without a connect time-out of the caller's, WinHTTP's own default applies.
constexpr int kDefaultConnectTimeoutMs = 60000;
constexpr int kDefaultIoTimeoutMs = 30000;
// How long closing waits for WinHTTP to report the request handle gone.
constexpr std::chrono::seconds kCloseWait{5};

// One request's completions, as WinHTTP reports them on its threads.
struct RequestState {
  std::mutex fLock;
  std::condition_variable fChanged;
  DWORD fCompleted = 0;  // the completion status not yet taken by the caller, 0 = none
  DWORD fValue = 0;      // bytes available or read
  DWORD fError = 0;      // for WINHTTP_CALLBACK_STATUS_REQUEST_ERROR
  DWORD fSecureFailure = 0;
  bool fClosed = false;
};

struct StateHolder {
  std::shared_ptr<RequestState> fState;
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR aContext, DWORD aStatus, LPVOID aInfo, DWORD aInfoLength) {
  if (aContext == 0) return;
  auto* holder = reinterpret_cast<StateHolder*>(aContext);
  try {
    std::shared_ptr<RequestState> state = holder->fState;
    if (aStatus == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) delete holder;
    {
      std::lock_guard<std::mutex> lock(state->fLock);
      switch (aStatus) {
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
          state->fClosed = true;
          break;
        case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
          if (aInfo != nullptr && aInfoLength >= sizeof(DWORD)) state->fSecureFailure |= *static_cast<DWORD*>(aInfo);
          break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
          state->fValue = aInfo != nullptr ? *static_cast<DWORD*>(aInfo) : 0;
          state->fCompleted = aStatus;
          break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
          state->fValue = aInfoLength;
          state->fCompleted = aStatus;
          break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
          state->fError = aInfo != nullptr ? static_cast<DWORD>(static_cast<WINHTTP_ASYNC_RESULT*>(aInfo)->dwError)
                                           : ERROR_WINHTTP_INTERNAL_ERROR;
          state->fCompleted = aStatus;
          break;
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
          state->fCompleted = aStatus;
          break;
        default:
          return;
      }
    }
    state->fChanged.notify_all();
  } catch (...) {
  }
}

// The WinHTTP session of one client; it keeps the connections WinHTTP keeps alive.
struct HttpSession {
  HINTERNET fSession = nullptr;
  bool fKeptAlive = false;  // the last response left its connection open

  ~HttpSession() {
    if (fSession == nullptr) return;
    WinHttpSetStatusCallback(fSession, nullptr, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
    WinHttpCloseHandle(fSession);
  }
};

HttpSession* NewSession() {
  std::string why;
  HINTERNET session = QvWinHttpOpenSession(true, why);
  if (session == nullptr) throw EQvError("HTTP client could not be created: " + why);
  const DWORD flags = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                      WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;
  if (WinHttpSetStatusCallback(session, OnStatus, flags, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    WinHttpCloseHandle(session);
    throw EQvError("HTTP client could not be created");
  }
  auto* s = new HttpSession();
  s->fSession = session;
  return s;
}

std::string TransportFailure(DWORD aError, DWORD aSecureFailure) {
  if (aError == ERROR_WINHTTP_SECURE_FAILURE || (aError >= ERROR_WINHTTP_SECURE_CERT_DATE_INVALID &&
                                                  aError <= ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE)) {
    return "TLS handshake failed: " + QvWinHttpSecureFailureText(aSecureFailure) + " (" + QvWinHttpErrorText(aError) + ")";
  }
  return QvWinHttpErrorText(aError);
}

// One request on the caller's thread: every step waits for its completion until the deadline.
class Request {
public:
  Request(HINTERNET aConnect, Clock::time_point aDeadline, bool aLimited)
      : fState(std::make_shared<RequestState>()), fDeadline(aDeadline), fLimited(aLimited), fConnect(aConnect) {}

  ~Request() {
    if (fRequest != nullptr) {
      WinHttpCloseHandle(fRequest);
      // Bounded: WinHTTP reports the handle gone once nothing of it is pending.
      std::unique_lock<std::mutex> lock(fState->fLock);
      if (fAttached) fState->fChanged.wait_for(lock, kCloseWait, [this] { return fState->fClosed; });
    }
    if (fConnect != nullptr) WinHttpCloseHandle(fConnect);
  }

  void Open(const std::wstring& aPath, bool aSecure) {
    fRequest = WinHttpOpenRequest(fConnect, L"POST", aPath.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, aSecure ? WINHTTP_FLAG_SECURE : 0);
    if (fRequest == nullptr) Fail(GetLastError());
    auto* holder = new StateHolder{fState};
    DWORD_PTR value = reinterpret_cast<DWORD_PTR>(holder);
    if (!WinHttpSetOption(fRequest, WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof value)) {
      delete holder;
      Fail(GetLastError());
    }
    fAttached = true;
  }

  HINTERNET Handle() const { return fRequest; }

  // Starts an operation (aStart returns false on a synchronous failure) and waits for its completion.
  template <typename Start>
  DWORD Step(Start aStart) {
    {
      std::lock_guard<std::mutex> lock(fState->fLock);
      fState->fCompleted = 0;
    }
    if (!aStart()) Fail(GetLastError());
    std::unique_lock<std::mutex> lock(fState->fLock);
    auto done = [this] { return fState->fCompleted != 0; };
    if (fLimited) {
      if (!fState->fChanged.wait_until(lock, fDeadline, done)) {
        lock.unlock();
        throw EQvHTTPError("Operation timed out: the request took longer than its limit", Status());
      }
    } else {
      fState->fChanged.wait(lock, done);
    }
    if (fState->fCompleted == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
      const DWORD error = fState->fError;
      const DWORD secure = fState->fSecureFailure;
      lock.unlock();
      throw EQvHTTPError(TransportFailure(error, secure), Status());
    }
    return fState->fValue;
  }

  [[noreturn]] void Fail(DWORD aError) {
    DWORD secure;
    {
      std::lock_guard<std::mutex> lock(fState->fLock);
      secure = fState->fSecureFailure;
    }
    throw EQvHTTPError(TransportFailure(aError, secure), Status());
  }

  int32_t Status() const { return fStatus; }
  void SetStatus(int32_t aStatus) { fStatus = aStatus; }

private:
  std::shared_ptr<RequestState> fState;
  Clock::time_point fDeadline;
  bool fLimited;
  HINTERNET fConnect;
  HINTERNET fRequest = nullptr;
  bool fAttached = false;
  int32_t fStatus = tQV_HTTPClient::kNoResponse;
};

// A response header's text; aIndex, when given, walks through repeated headers.
std::wstring QueryText(HINTERNET aRequest, DWORD aInfo, DWORD* aIndex = WINHTTP_NO_HEADER_INDEX) {
  DWORD size = 0;
  DWORD probe = aIndex != nullptr ? *aIndex : 0;
  WinHttpQueryHeaders(aRequest, aInfo, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      aIndex != nullptr ? &probe : WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::wstring();
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(aRequest, aInfo, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, aIndex))
    return std::wstring();
  text.resize(size / sizeof(wchar_t));
  return text;
}

}  // namespace

tQV_HTTPClient::tQV_HTTPClient() : fHandle(NewSession()) {}

tQV_HTTPClient::~tQV_HTTPClient() { delete static_cast<HttpSession*>(fHandle); }

tQV_HTTPResponse tQV_HTTPClient::Post(const std::string& aURL, const std::string& aBody) {
  auto* session = static_cast<HttpSession*>(fHandle);
  session->fKeptAlive = false;
  fResponseCode = kNoResponse;

  // The address: scheme, host, port and the path with its query.
  const std::wstring url = QvWideFromUtf8(aURL);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (url.empty() || !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
    throw EQvHTTPError("URL using bad/illegal format or missing URL: " + ToAsciiQuestion(aURL), kNoResponse);
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  const bool limited = fRequestLimit > 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? fRequestLimit : 0);
  HINTERNET connect = WinHttpConnect(session->fSession, host.c_str(), parts.nPort, 0);
  if (connect == nullptr) throw EQvHTTPError(QvWinHttpErrorText(GetLastError()), kNoResponse);
  Request request(connect, deadline, limited);
  request.Open(path, parts.nScheme == INTERNET_SCHEME_HTTPS);
  HINTERNET h = request.Handle();

  const int connectMs = fConnectTimeout > 0 ? fConnectTimeout : kDefaultConnectTimeoutMs;
  // Without a request limit WinHTTP's own default bounds each send and receive.
  const int ioMs = limited ? fRequestLimit : kDefaultIoTimeoutMs;
  WinHttpSetTimeouts(h, connectMs, connectMs, ioMs, ioMs);
  DWORD option = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(h, WINHTTP_OPTION_REDIRECT_POLICY, &option, sizeof option);
  // Credentials go only where this client sends them, never from the logged-on user.
  option = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  WinHttpSetOption(h, WINHTTP_OPTION_AUTOLOGON_POLICY, &option, sizeof option);
  QvWinHttpApplyUserProxy(h);

  std::string headers;
  if (!fContentType.empty()) headers += "Content-Type: " + fContentType + "\r\n";
  for (const auto& [name, value] : fCustomHeaders) headers += name + ": " + value + "\r\n";
  if (fBasicAuthentication) headers += "Authorization: Basic " + QvBase64Encode(fUserName + ":" + fPassword) + "\r\n";
  const std::wstring headerBlock = QvWideFromUtf8(headers);

  bool challengeAnswered = false;
  for (;;) {
    request.Step([&] {
      return WinHttpSendRequest(h, headerBlock.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headerBlock.c_str(),
                                static_cast<DWORD>(headerBlock.size()), const_cast<char*>(aBody.data()),
                                static_cast<DWORD>(aBody.size()), static_cast<DWORD>(aBody.size()), 0);
    });
    request.Step([&] { return WinHttpReceiveResponse(h, nullptr); });
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      request.Fail(GetLastError());
    }
    request.SetStatus(static_cast<int32_t>(status));
    fResponseCode = static_cast<int32_t>(status);
    // A Digest challenge is answered once, as the Linux client does.
    if (status == 401 && fDigestAuthentication && fHandleAuthChallenges && !fBasicAuthentication &&
        !challengeAnswered) {
      std::string answer;
      for (DWORD index = 0; answer.empty();) {
        const std::wstring challenge = QueryText(h, WINHTTP_QUERY_WWW_AUTHENTICATE, &index);
        if (challenge.empty()) break;
        answer = QvDigestAuthorization(QvUtf8FromWide(challenge.c_str()), "POST", QvUtf8FromWide(path.c_str()),
                                       fUserName, fPassword);
      }
      const std::wstring line = QvWideFromUtf8("Authorization: " + answer);
      if (!answer.empty() && WinHttpAddRequestHeaders(h, line.c_str(), static_cast<DWORD>(line.size()),
                                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        challengeAnswered = true;
        // The challenge's body is read and dropped so the connection can carry the answer.
        std::vector<char> drop;
        for (;;) {
          const DWORD available = request.Step([&] { return WinHttpQueryDataAvailable(h, nullptr); });
          if (available == 0) break;
          drop.resize(available);
          request.Step([&] { return WinHttpReadData(h, drop.data(), available, nullptr); });
        }
        continue;
      }
    }
    break;
  }

  std::string body;
  for (;;) {
    const DWORD available = request.Step([&] { return WinHttpQueryDataAvailable(h, nullptr); });
    if (available == 0) break;
    const std::size_t offset = body.size();
    body.resize(offset + available);
    const DWORD read = request.Step([&] { return WinHttpReadData(h, body.data() + offset, available, nullptr); });
    body.resize(offset + read);
  }

  // A body that ends before its announced length is a failure, with the status that came.
  DWORD announced = 0;
  DWORD announcedSize = sizeof announced;
  if (WinHttpQueryHeaders(h, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                          &announced, &announcedSize, WINHTTP_NO_HEADER_INDEX) &&
      body.size() < announced) {
    throw EQvHTTPError("Transfer closed with " + std::to_string(announced - body.size()) + " bytes remaining to read",
                       fResponseCode);
  }

  const std::string connection = QvUtf8FromWide(QueryText(h, WINHTTP_QUERY_CONNECTION).c_str());
  const std::string version = QvUtf8FromWide(QueryText(h, WINHTTP_QUERY_VERSION).c_str());
  session->fKeptAlive = !SameText(connection, "close") && version != "HTTP/1.0";

  if (fResponseCode < 200 || fResponseCode > 299) {
    const std::string reason = QvUtf8FromWide(QueryText(h, WINHTTP_QUERY_STATUS_TEXT).c_str());
    throw EQvHTTPError((version.empty() ? std::string("HTTP/1.1") : version) + " " + std::to_string(fResponseCode) +
                           (reason.empty() ? std::string() : " " + reason),
                       fResponseCode);
  }
  return {fResponseCode, std::move(body)};
}

bool tQV_HTTPClient::Connected() const { return static_cast<HttpSession*>(fHandle)->fKeptAlive; }

void tQV_HTTPClient::Disconnect() {
  // WinHTTP keeps alive connections per session: a fresh session drops them.
  HttpSession* fresh = NewSession();
  delete static_cast<HttpSession*>(fHandle);
  fHandle = fresh;
}
