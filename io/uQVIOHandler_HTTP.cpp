/*
 * Sends each message as the body of an HTTP POST through one client object per handler and keeps
 * the latest response text and status code. The constructor and setters fill the URL, auth scheme,
 * credentials and content type; Write pushes them into the client before every post, so changes
 * made between writes apply to the next one. Error texts come from StatusText through DecodeError.
 */
#include "io/uQVIOHandler_HTTP.h"

#include "core/QvError.h"

namespace {

// The userinfo password of a URL replaced by "***", so a URL with credentials can be logged.
std::string MaskUrlPassword(const std::string& aURL) {
  const size_t scheme = aURL.find("://");
  const size_t authorityStart = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t authorityEnd = aURL.find_first_of("/?#", authorityStart);
  // Searching back from the start of the path picks the last @ inside the authority, so an @ in
  // the path or query is ignored.
  const size_t at = aURL.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
  // No @, or one only before the authority, means there are no credentials to hide.
  if (at == std::string::npos || at < authorityStart) return aURL;
  const size_t colon = aURL.find(':', authorityStart);
  // A colon after the @ belongs to the port, as in "u@h:80", so a user without a password is left
  // unchanged.
  if (colon == std::string::npos || colon > at) return aURL;
  return aURL.substr(0, colon + 1) + "***" + aURL.substr(at);
}

}  // namespace

kIOHandler_HTTP::kIOHandler_HTTP(const kConnection* aConnection, const std::string& aFileName,
                                 const std::string& aDirectory)
    : kIOHandler(aConnection, aFileName, aDirectory), fHttpClient(std::make_unique<tQV_HTTPClient>()) {
  // A null connection leaves the URL and credentials empty and the auth type at at_None.
  if (aConnection) {
    if (!aConnection->fURL.empty()) {
      fURL = aConnection->fURL;
    } else {
      fURL = aConnection->fAddress;
      // Only a positive port is appended: address "h" with port 8080 gives "h:8080", with port 0
      // just "h".
      if (aConnection->fPort > 0) fURL += ":" + std::to_string(aConnection->fPort);
    }
    fAuthType = aConnection->fAuthType;
    fUser = aConnection->fUser;
    fPassword = aConnection->fPassword;
  }
  // Set again in Connect, which picks up a timeout changed after construction.
  fHttpClient->SetConnectTimeout(ConnectTimeout());
}

kIOHandler_HTTP::~kIOHandler_HTTP() = default;

bool kIOHandler_HTTP::GetConnected() { return fHttpClient->Connected(); }

bool kIOHandler_HTTP::Connect() {
  kIOHandler::Connect();
  Debug(let_info, "URL=" + MaskUrlPassword(fURL));
  fHttpClient->SetConnectTimeout(ConnectTimeout());
  return true;
}

bool kIOHandler_HTTP::Disconnect() {
  fHttpClient->Disconnect();
  // True once the client reports no connection, whatever its Disconnect did.
  return !fHttpClient->Connected();
}

void kIOHandler_HTTP::SetParameter(const std::string& aName, const std::string& aValue) {
  fHttpClient->SetCustomHeader(aName, aValue);
}

bool kIOHandler_HTTP::Write(const std::string& aMessage) {
  // Text is UTF-8 inside already: the body is the message's bytes, without a byte order mark.
  const std::string& body = aMessage;
  WriteLog(let_info, "Write [" + std::to_string(body.size()) + "]", aMessage);

  // at_None and at_Bearer touch no flags, so the client keeps whatever Basic or Digest settings an
  // earlier write left on it.
  switch (fAuthType) {
    case at_Basic:
      fHttpClient->SetBasicAuthentication(true);
      fHttpClient->SetDigestAuthentication(false);
      fHttpClient->SetHandleAuthChallenges(false);
      break;
    case at_Digest:
      fHttpClient->SetBasicAuthentication(false);
      fHttpClient->SetDigestAuthentication(true);
      fHttpClient->SetHandleAuthChallenges(true);
      break;
    case at_None:
    case at_Bearer:
      break;
  }
  // Credentials and content type are pushed on every write, so setters used between writes take
  // effect on the next post.
  fHttpClient->SetUserName(fUser);
  fHttpClient->SetPassword(fPassword);
  fHttpClient->SetContentType(fContentType);

  try {
    tQV_HTTPResponse response = fHttpClient->Post(fURL, body);
    fResponse = std::move(response.Body);
    fResponseCode = response.StatusCode;
  } catch (const EQvHTTPError& e) {
    WriteLog(let_error, "Post Error", e.what());
    const int32_t code = fHttpClient->ResponseCode();
    // A failing status such as 404 is stored as is, with the error text "<message> Not Found"; an
    // error reported while the client shows a 2xx code is recorded as 999 instead.
    if (code < 200 || code > 299) {
      fResponseCode = code;
      SetCustomError(code, std::string(e.what()) + " " + DecodeError(code));
      WriteLog(let_error, "Post Error", std::to_string(code) + " " + DecodeError(code));
    } else {
      fResponseCode = 999;
      SetCustomError(999, e.what());
    }
  }

  WriteLog(let_info, "Read", "ResponseCode:" + std::to_string(fResponseCode) + "\r\n" + fResponse);
  // 999 and every code outside 200 to 299 give false.
  return fResponseCode >= 200 && fResponseCode <= 299;
}

std::string kIOHandler_HTTP::DecodeError(int32_t aErrorCode) { return StatusText(aErrorCode); }

std::string kIOHandler_HTTP::StatusText(int32_t aStatusCode) {
  switch (aStatusCode) {
    case 100: return "Continue";
    case 101: return "Switching Protocol";
    case 102: return "Processing (WebDAV)";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    // 207 and 208 share one text.
    case 207:
    case 208: return "Multi-Status (WebDAV)";
    case 226: return "IM Used (HTTP Delta encoding)";
    case 300: return "Multiple Choice";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy ";
    case 306: return "unused";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity (WebDAV)";
    case 423: return "Locked (WebDAV)";
    case 424: return "Failed Dependency (WebDAV)";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected (WebDAV)";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // Any code not listed, including ones inside known ranges, falls here.
    default: return "Unknown";
  }
}
