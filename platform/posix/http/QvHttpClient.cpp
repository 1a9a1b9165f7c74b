/*
 * Sends HTTP POST requests through one libcurl easy handle per client, kept between calls so a
 * connection can be reused. Each Post resets the handle, applies the settings held in the members,
 * runs the request synchronously and stores the status in fResponseCode. A transport failure or a
 * status outside 200 to 299 is thrown as EQvHTTPError.
 */
#include "platform/uQV_HTTPClient.h"

#include <curl/curl.h>

#include <mutex>

#include "core/QvError.h"

namespace {

void GlobalInit() {
  static std::once_flag once;
  // call_once runs the process-wide libcurl setup once, even when clients are created on several
  // threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* NewHandle() {
  GlobalInit();
  CURL* handle = curl_easy_init();
  if (!handle) throw EQvError("HTTP client could not be created");
  return handle;
}

size_t CollectBody(char* aData, size_t aSize, size_t aCount, void* aTarget) {
  static_cast<std::string*>(aTarget)->append(aData, aSize * aCount);
  // Returning the full size tells libcurl the data was taken; any other count aborts the transfer.
  return aSize * aCount;
}

// Keeps the last status line ("HTTP/1.1 404 Not Found"): after an answered challenge it is the
// final response's, which is the one a failure names.
size_t CollectStatusLine(char* aData, size_t aSize, size_t aCount, void* aTarget) {
  const std::string line(aData, aSize * aCount);
  if (line.rfind("HTTP/", 0) == 0) {
    size_t end = line.find_last_not_of("\r\n");
    *static_cast<std::string*>(aTarget) = end == std::string::npos ? std::string() : line.substr(0, end + 1);
  }
  return aSize * aCount;
}

struct HeaderList {
  curl_slist* fList = nullptr;
  ~HeaderList() { curl_slist_free_all(fList); }
  void Add(const std::string& aLine) {
    curl_slist* next = curl_slist_append(fList, aLine.c_str());
    // When curl_slist_append fails, the old list is kept, so the destructor still frees it.
    if (!next) throw EQvError("HTTP client out of memory");
    fList = next;
  }
};

}  // namespace

tQV_HTTPClient::tQV_HTTPClient() : fHandle(NewHandle()) {}

tQV_HTTPClient::~tQV_HTTPClient() { curl_easy_cleanup(static_cast<CURL*>(fHandle)); }

tQV_HTTPResponse tQV_HTTPClient::Post(const std::string& aURL, const std::string& aBody) {
  CURL* curl = static_cast<CURL*>(fHandle);
  // Every request states all its options, so nothing leaks over from the previous one.
  curl_easy_reset(curl);

  std::string body;
  std::string statusLine;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  HeaderList headers;
  // No default content type and no 100-continue round trip: the caller's content type only.
  headers.Add(fContentType.empty() ? "Content-Type:" : "Content-Type: " + fContentType);
  headers.Add("Expect:");
  // A name with an empty value goes out as "Name;", libcurl's form for a header with no value,
  // since "Name:" would remove the header.
  for (const auto& [name, value] : fCustomHeaders) headers.Add(value.empty() ? name + ";" : name + ": " + value);

  curl_easy_setopt(curl, CURLOPT_URL, aURL.c_str());
  // NOSIGNAL keeps libcurl from using signals for its time-outs, which matters when several
  // threads run.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps only the pointer, so aBody must live until curl_easy_perform returns, which it
  // does here.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, aBody.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(aBody.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.fList);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectStatusLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &statusLine);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  if (fConnectTimeout > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(fConnectTimeout));
  if (fRequestLimit > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(fRequestLimit));

  // Basic wins when both are set; Digest is offered only when challenges are to be answered.
  if (fBasicAuthentication) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_USERNAME, fUserName.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, fPassword.c_str());
  } else if (fDigestAuthentication && fHandleAuthChallenges) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
    curl_easy_setopt(curl, CURLOPT_USERNAME, fUserName.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, fPassword.c_str());
  }

  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // libcurl reports 0 when no response arrived, as after a failed connect; that becomes
  // kNoResponse.
  fResponseCode = status == 0 ? kNoResponse : static_cast<int32_t>(status);

  if (result != CURLE_OK) {
    // The error buffer holds the more specific message when libcurl filled it.
    const std::string text = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(result));
    throw EQvHTTPError(text, fResponseCode);
  }
  // A 404 is thrown with the text "HTTP/1.1 404 Not Found" and code 404, or with "HTTP status 404"
  // if no status line came.
  if (fResponseCode < 200 || fResponseCode > 299) {
    throw EQvHTTPError(statusLine.empty() ? "HTTP status " + std::to_string(fResponseCode) : statusLine,
                       fResponseCode);
  }
  return {fResponseCode, std::move(body)};
}

bool tQV_HTTPClient::Connected() const {
  curl_socket_t socket = CURL_SOCKET_BAD;
  // ACTIVESOCKET gives the socket of the last transfer while it is still open, and CURL_SOCKET_BAD
  // otherwise.
  if (curl_easy_getinfo(static_cast<CURL*>(fHandle), CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK) return false;
  return socket != CURL_SOCKET_BAD;
}

void tQV_HTTPClient::Disconnect() {
  // libcurl closes a kept-alive connection only with its handle; the settings live here, so a
  // fresh handle loses nothing.
  CURL* fresh = NewHandle();
  // The old handle goes only after the new one exists, so a throw from NewHandle leaves the client
  // as it was.
  curl_easy_cleanup(static_cast<CURL*>(fHandle));
  fHandle = fresh;
}
