// kTaxFree_VEZOVO: the reply time-outs, the country numbers, the store block, the one-time text and
// its hash.
#include <charconv>

#include "core/QvUtf.h"
#include "base/uQV_Base.h"
#include "driver/QvWireJson.h"
#include "driver/uQVTF_VEZOVO_10.h"
#include "platform/QvDigest.h"
#include "platform/QvPaths.h"

namespace {

int32_t ReplyTimeoutOverride() {
#ifndef QV_TEST_HOOKS
  return 0;  // a shipped library keeps its reply time-outs, whatever the host's environment says
#else
  static const int32_t value = [] {
    const std::string text = QvEnvironmentValue(kReplyTimeoutTestVariable);
    int32_t ms = 0;
    if (text.empty()) return 0;
    const std::string_view view(text);
    auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), ms);
    return ec == std::errc() && end == view.data() + view.size() && ms > 0 ? ms : 0;
  }();
  return value;
#endif
}

}  // namespace

int32_t EffectiveReplyTimeout(int32_t aTimeout) {
  if (aTimeout == 0) return 0;
  const int32_t custom = ReplyTimeoutOverride();
  return custom > 0 ? custom : aTimeout;
}

std::string MakeOneTimeText() {
  // The text is the nonce the support request's security hash covers, so it comes from the
  // operating system's cryptographic generator. Bytes of 201 and above are dropped (201 = 3 x 67),
  // so every character of the set is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kOneTimeCharacters.size();
  std::string text;
  text.reserve(20);
  unsigned char bytes[32];
  while (text.size() < 20) {
    QvRandomBytes(bytes, sizeof bytes);
    for (unsigned char b : bytes) {
      if (b < kLimit && text.size() < 20) text += kOneTimeCharacters[b % kOneTimeCharacters.size()];
    }
  }
  QvSecureWipe(bytes, sizeof bytes);
  return text;
}

std::string kTaxFree_VEZOVO::ComputeOtpHash(const std::string& aOtp) const {
  const std::string joined = ToAsciiQuestion(fMerchantId + fVATNumber + fCountryCode + fActivationCode + aOtp);
  return QvSha256Hex(joined);
}

nlohmann::ordered_json kTaxFree_VEZOVO::StoreBlock(const std::string& aTerminal, const std::string& aOperatorId) const {
  nlohmann::ordered_json store = nlohmann::ordered_json::object();
  store["merchantId"] = fMerchantId;
  store["vatNumber"] = fVATNumber;
  store["country"] = fCountryCode;
  const tQV_Application* app = gApplication;
  store["posVersion"] = app != nullptr ? app->Info().Version() : std::string();
  store["terminal"] = aTerminal;
  store["operatorId"] = aOperatorId;
  return store;
}

std::string kTaxFree_VEZOVO::BuildGetStoreConfig() const {
  nlohmann::ordered_json message = nlohmann::ordered_json::object();
  message["Type"] = "GetStoreConfig";
  message["Datas"] = nlohmann::ordered_json::object();
  message["Datas"]["store"] = StoreBlock("", "");
  message["VezovoSocketID"] = "";
  return WireJson(message);
}

std::string kTaxFree_VEZOVO::CountryToNumber(const std::string& aCode) {
  const std::string number = GetCountryNumber(aCode);
  int value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size()) return {};
  return std::to_string(value);
}
