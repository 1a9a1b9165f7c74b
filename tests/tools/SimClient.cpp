/*
 * Test helpers for a simulator process. SimClient opens a socket connection, records incoming
 * messages in fRec, and pairs each request with the next message to arrive. HttpsGet and HttpsPost
 * call the simulator over libcurl, trusting its certificate file and never following redirects.
 * SimIssue chains these into the tax-free exchange: request SetTaxFree on the socket, fetch and
 * post the returned form over HTTPS, wait for TaxFreeRefund on the socket, then send
 * CommitTaxFree. DecodeBase64 unpacks base64 text with OpenSSL.
 */
#include "tests/tools/SimClient.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

// SSL_CERT_FILE is set in the initializer, before the connection is prepared in the body. fTrusted
// records whether setenv succeeded.
SimClient::SimClient(const SimulatorProcess& aSim)
    : fTrusted(::setenv("SSL_CERT_FILE", aSim.CertFile().c_str(), 1) == 0) {
  WscPrepare(fClient, fRec, aSim.Url());
  fClient.SetActive(true);
  // fConnected is true once one "connect" event has been recorded within WaitForCount's default
  // wait.
  fConnected = fRec.WaitForCount("connect", 1);
}

// aIndex counts messages from the first one received on this client. A timeout returns a JSON
// null. Parsing is done without exceptions, so malformed text yields a discarded value rather than
// throwing.
nlohmann::ordered_json SimClient::Message(std::size_t aIndex, std::chrono::milliseconds aTimeout) {
  if (!fRec.WaitForCount("message", aIndex + 1, aTimeout)) return nullptr;
  return nlohmann::ordered_json::parse(fRec.Texts("message").at(aIndex), nullptr, false);
}

// The count is taken before writing, so the reply is the first message that arrives afterwards.
// Any unrelated message arriving in between would be taken as the reply.
nlohmann::ordered_json SimClient::Ask(const std::string& aText, std::chrono::milliseconds aTimeout) {
  std::size_t before = Count();
  fClient.WriteText(aText);
  return Message(before, aTimeout);
}

namespace {

// libcurl write callback. Returning the full byte count tells curl every byte was taken.
std::size_t Collect(char* aData, std::size_t aSize, std::size_t aCount, void* aOut) {
  static_cast<std::string*>(aOut)->append(aData, aSize * aCount);
  return aSize * aCount;
}

// Global init happens once per process. With redirects not followed, a redirect target is reported
// in fLocation. If the transfer fails, status and location keep HttpAnswer's defaults and the body
// may hold partial data.
HttpAnswer Https(const SimulatorProcess& aSim, const std::string& aUrl, const std::string* aPostBody) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) throw std::runtime_error("curl_easy_init failed");
  curl_easy_setopt(curl, CURLOPT_URL, aUrl.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, aSim.CertFile().c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  // Keeps libcurl from using signals for its timeout, which matters when calls come from more than
  // one thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.fBody);
  if (aPostBody != nullptr) {
    // The explicit size sends the whole body without curl having to measure it.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, aPostBody->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(aPostBody->size()));
  }
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.fStatus);
    char* location = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
      answer.fLocation = location;
    }
  }
  curl_easy_cleanup(curl);
  return answer;
}

// The form as a browser would post it: every input with its current (prefilled) value.
std::string PrefilledForm(const std::string& aHtml) {
  std::string body;
  std::size_t pos = 0;
  // Scans each name="..." attribute. A value is taken only when value=" appears before the same
  // tag's closing '>'. For example, <input name="city" value="Boston"> gives city=Boston.
  while ((pos = aHtml.find("name=\"", pos)) != std::string::npos) {
    pos += 6;
    std::string name = aHtml.substr(pos, aHtml.find('"', pos) - pos);
    std::string value;
    std::size_t tagEnd = aHtml.find('>', pos);
    std::size_t v = aHtml.find("value=\"", pos);
    if (name == "documentType") {
      std::size_t sel = aHtml.find(" selected>", pos);
      // Searches back from the first " selected>" after the name to find that option's value
      // attribute.
      std::size_t open = aHtml.rfind("value=\"", sel);
      if (sel != std::string::npos) value = aHtml.substr(open + 7, aHtml.find('"', open + 7) - open - 7);
    } else if (v != std::string::npos && v < tagEnd) {
      value = aHtml.substr(v + 7, aHtml.find('"', v + 7) - v - 7);
    }
    // Percent-encodes the value, so the apostrophe in O'Hara becomes %27.
    char* escaped = curl_easy_escape(nullptr, value.c_str(), static_cast<int>(value.size()));
    body += (body.empty() ? "" : "&") + name + "=" + escaped;
    curl_free(escaped);
  }
  return body;
}

}  // namespace

HttpAnswer HttpsGet(const SimulatorProcess& aSim, const std::string& aUrl) { return Https(aSim, aUrl, nullptr); }

HttpAnswer HttpsPost(const SimulatorProcess& aSim, const std::string& aUrl, const std::string& aFormBody) {
  return Https(aSim, aUrl, &aFormBody);
}

// The request is fixed except for aRedirect, which is spliced into the JSON without escaping. The
// second item's description holds <, & and quotes to exercise escaping downstream.
std::string SetTaxFreeText(const std::string& aRedirect) {
  return R"({"Type":"SetTaxFree","Datas":{"store":{"merchantId":"M-100","vatNumber":"IT01234567890","country":"380",)"
         R"("posVersion":"1.04","terminal":"2","operatorId":"OP7"},"transaction":{"securityHash":")" +
         std::string(64, 'a') + R"(","redirecttoUrl":")" + aRedirect +
         R"(","paymentCompleted":true,"binCode":null,"expiryDate":null,"cardSchemeId":null,"silentTransaction":false},)"
         R"("receipts":[{"date":"2024-03-07","time":"09:05:03","saleNumber":"S1-2-240703-090503-45","receiptNumber":"45",)"
         R"("uniqueId":"S122024030709050345","totalItems":"3","hash":null,"lineItems":[)"
         R"({"id":"1","description":"Leather bag","vatRate":"22.00","amount":"244.00","quantity":"1","eligible":true,)"
         R"("unitOfMeasure":null,"categoryCode":"CC1","serialNumber":null,"articleCode":"A1"},)"
         R"({"id":"2","description":"Scarf <silk> & \"wool\"","vatRate":"22.00","amount":"61.00","quantity":"2",)"
         R"("eligible":true,"unitOfMeasure":null,"categoryCode":"CC1","serialNumber":null,"articleCode":"A2"}],)"
         R"("paymentMethods":[{"amount":"305.00","paymentMethod":"1"}]}],)"
         R"("shopper":{"firstName":"Mary","lastName":"O'Hara","address":"1 Main St","city":"Boston","province":"MA",)"
         R"("postCode":"02101","country":"840","documentType":"PA","documentNumber":"X1234567","documentexpiryDate":null,)"
         R"("documentIssuingCountry":"840","nationality":"840","dateOfBirth":"1980-05-17","fiscalCode":null,)"
         R"("email":"mary@example.com","mobileNo":"+1 5551234"}},"VezovoSocketID":null})";
}

// The socket id is spliced in unescaped, and the card token fields are empty strings.
std::string CommitTaxFreeText(const std::string& aSocketId) {
  return R"({"Type":"CommitTaxFree","Datas":{"transaction":{"fiscalNumber":"F-2024-45","redirectToUrl":null,)"
         R"("shopperId":null,"cardToken":{"token":"","provider":"","locationId":"","expiryDate":""}}},"VezovoSocketID":")" +
         aSocketId + R"("})";
}

// Stops at the first reply that is not an object of the expected Type, leaving the later fields at
// their defaults. An empty aFormBody posts the form exactly as served. The count is taken before
// the POST so that the refund is the next message, waited for up to 5 seconds.
SimIssued SimIssue(SimClient& aClient, const SimulatorProcess& aSim, const std::string& aFormBody,
                   std::chrono::milliseconds aCommitWait) {
  SimIssued out;
  out.fSetTaxFree = aClient.Ask(SetTaxFreeText());
  if (!out.fSetTaxFree.is_object() || out.fSetTaxFree["Type"] != "SetTaxFree") return out;
  std::string url = out.fSetTaxFree["Datas"]["url"].get<std::string>();
  std::string body = aFormBody;
  if (body.empty()) body = PrefilledForm(HttpsGet(aSim, url).fBody);
  std::size_t before = aClient.Count();
  out.fPost = HttpsPost(aSim, url, body);
  out.fRefund = aClient.Message(before, std::chrono::seconds(5));
  if (!out.fRefund.is_object() || out.fRefund["Type"] != "TaxFreeRefund") return out;
  out.fCommit = aClient.Ask(CommitTaxFreeText(out.fRefund["VezovoSocketID"].get<std::string>()), aCommitWait);
  return out;
}

std::string DecodeBase64(const std::string& aText) {
  // EVP_DecodeBlock writes 3 bytes for every 4 input characters. The extra 3 bytes are slack in
  // case the input length is not a multiple of 4.
  std::string out(3 * (aText.size() / 4) + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(aText.data()), static_cast<int>(aText.size()));
  // Invalid input gives an empty string.
  if (n < 0) return std::string();
  // EVP_DecodeBlock counts '=' padding as zero bytes, so one byte is trimmed for each trailing
  // '='. For example, "TWE=" decodes to 3 bytes, and trimming 1 leaves "Ma".
  std::size_t pad = 0;
  if (!aText.empty() && aText.back() == '=') ++pad;
  if (aText.size() > 1 && aText[aText.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}
