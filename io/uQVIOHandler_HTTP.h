#pragma once
// HTTP channel: each written text is the body of one POST to fURL; the response text and status
// code are kept. The tax-free driver uses it only for its URL, its log and its error state.
#include <cstdint>
#include <memory>
#include <string>

#include "io/uQVIOHandler_Base.h"
#include "platform/uQV_HTTPClient.h"

class kIOHandler_HTTP : public kIOHandler {
public:
  // Takes fURL (or address[:port] when the URL is empty), the auth scheme and the credentials.
  kIOHandler_HTTP(const kConnection* aConnection, const std::string& aFileName, const std::string& aDirectory);
  kIOHandler_HTTP(const kConnection& aConnection, const std::string& aFileName, const std::string& aDirectory)
      : kIOHandler_HTTP(&aConnection, aFileName, aDirectory) {}
  ~kIOHandler_HTTP() override;

  bool GetConnected() override;
  // Banner and "URL=" line; opens no connection.
  bool Connect() override;
  bool Disconnect() override;
  // One POST; true for a 2xx status. Failures are logged and recorded in the error state, never raised.
  bool Write(const std::string& aMessage) override;
  // The status text of an HTTP status code, "Unknown" for unlisted codes.
  std::string DecodeError(int32_t aErrorCode) override;
  // Sets or adds a custom request header sent with every later request.
  void SetParameter(const std::string& aName, const std::string& aValue) override;
  std::string ClassName() const override { return "kIOHandler_HTTP"; }

  const std::string& URL() const { return fURL; }
  void SetURL(const std::string& aValue) { fURL = aValue; }
  qvHTTPAuthType AuthType() const { return fAuthType; }
  void SetAuthType(qvHTTPAuthType aValue) { fAuthType = aValue; }
  const std::string& User() const { return fUser; }
  void SetUser(const std::string& aValue) { fUser = aValue; }
  const std::string& Password() const { return fPassword; }
  void SetPassword(const std::string& aValue) { fPassword = aValue; }
  const std::string& ContentType() const { return fContentType; }
  void SetContentType(const std::string& aValue) { fContentType = aValue; }
  const std::string& Response() const { return fResponse; }
  void SetResponse(const std::string& aValue) { fResponse = aValue; }
  int32_t ResponseCode() const { return fResponseCode; }
  void SetResponseCode(int32_t aValue) { fResponseCode = aValue; }

  tQV_HTTPClient& HttpClient() { return *fHttpClient; }

  static std::string StatusText(int32_t aStatusCode);

private:
  std::unique_ptr<tQV_HTTPClient> fHttpClient;
  std::string fContentType;
  std::string fURL;
  qvHTTPAuthType fAuthType = at_None;
  std::string fUser;
  std::string fPassword;
  std::string fResponse;
  int32_t fResponseCode = 0;
};
