#pragma once
// HTTP client of the HTTP channel: one POST at a time, with the few settings the channel uses
// (connect time-out, credentials, Basic or Digest, custom headers, content type). libcurl on Linux
// (posix/http), WinHTTP on Windows (win32/http); the custom headers are kept in common/http.
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

// Authentication scheme of an HTTP connection.
enum qvHTTPAuthType { at_None, at_Basic, at_Digest, at_Bearer };

// Result of one POST that got an answer with a 2xx status.
struct tQV_HTTPResponse {
  int32_t StatusCode = 0;
  std::string Body;
};

// A failed POST: transport failure, or a status outside 200-299. StatusCode is the status of the
// last response, or tQV_HTTPClient::kNoResponse when none arrived.
class EQvHTTPError : public std::exception {
public:
  EQvHTTPError(std::string aMessage, int32_t aStatusCode) : fMessage(std::move(aMessage)), fStatusCode(aStatusCode) {}
  const char* what() const noexcept override { return fMessage.c_str(); }
  int32_t StatusCode() const { return fStatusCode; }

private:
  std::string fMessage;
  int32_t fStatusCode;
};

class tQV_HTTPClient {
public:
  // Status reported when no response arrived at all (refused, name not found, time-out).
  static constexpr int32_t kNoResponse = -1;
  // Upper bound of one whole request, so a peer that accepts and never answers cannot hold the
  // caller forever.
  static constexpr int32_t kDefaultRequestLimitMs = 30000;

  tQV_HTTPClient();
  ~tQV_HTTPClient();
  tQV_HTTPClient(const tQV_HTTPClient&) = delete;
  tQV_HTTPClient& operator=(const tQV_HTTPClient&) = delete;

  int32_t ConnectTimeout() const { return fConnectTimeout; }
  void SetConnectTimeout(int32_t aMs) { fConnectTimeout = aMs; }
  int32_t RequestLimit() const { return fRequestLimit; }
  void SetRequestLimit(int32_t aMs) { fRequestLimit = aMs; }

  std::string UserName() const { return fUserName; }
  void SetUserName(const std::string& aValue) { fUserName = aValue; }
  void SetPassword(const std::string& aValue) { fPassword = aValue; }
  std::string ContentType() const { return fContentType; }
  void SetContentType(const std::string& aValue) { fContentType = aValue; }

  // Credentials sent with the request itself (pre-emptive Basic).
  bool BasicAuthentication() const { return fBasicAuthentication; }
  void SetBasicAuthentication(bool aOn) { fBasicAuthentication = aOn; }
  // Digest as the method used to answer a 401 challenge.
  bool DigestAuthentication() const { return fDigestAuthentication; }
  void SetDigestAuthentication(bool aOn) { fDigestAuthentication = aOn; }
  // Whether a 401 challenge is answered by repeating the request with credentials.
  bool HandleAuthChallenges() const { return fHandleAuthChallenges; }
  void SetHandleAuthChallenges(bool aOn) { fHandleAuthChallenges = aOn; }

  // Sets (replaces, ignoring case of the name) or adds a custom header sent with every request.
  // A name or value that would break the header block (CR, LF, NUL, ':' in the name) is refused.
  void SetCustomHeader(const std::string& aName, const std::string& aValue);
  const std::vector<std::pair<std::string, std::string>>& CustomHeaders() const { return fCustomHeaders; }

  // POSTs aBody to aURL. Raises EQvHTTPError on any failure, a status outside 2xx included.
  tQV_HTTPResponse Post(const std::string& aURL, const std::string& aBody);
  // Status of the last response, kNoResponse when the last request got none, 0 before any.
  int32_t ResponseCode() const { return fResponseCode; }

  // Whether a kept-alive connection from the last request is still open.
  bool Connected() const;
  // Closes any kept-alive connection.
  void Disconnect();

private:
  void* fHandle = nullptr;  // the curl easy handle or the WinHTTP session; recreated by Disconnect
  int32_t fConnectTimeout = 0;
  int32_t fRequestLimit = kDefaultRequestLimitMs;
  std::string fUserName;
  std::string fPassword;
  std::string fContentType;
  bool fBasicAuthentication = false;
  bool fDigestAuthentication = false;
  bool fHandleAuthChallenges = false;
  std::vector<std::pair<std::string, std::string>> fCustomHeaders;
  int32_t fResponseCode = 0;
};
