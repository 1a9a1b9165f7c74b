// kTaxFree_VEZOVO: the store configuration and its cache file of the day.
#include <cmath>

#include "core/QvError.h"
#include "core/QvUtf.h"
#include "base/uQV_Base.h"
#include "driver/QvWireJson.h"
#include "driver/uQVTF_VEZOVO_10.h"
#include "io/uQVIOHandler.h"
#include "platform/QvFiles.h"
#include "platform/QvPaths.h"
#include "platform/QvPrivateFiles.h"

namespace {

const char* const kCacheFolder = "MLW-Vezovo";
const char* const kCacheLogTitle = "Store Configuration Cache";

std::string FolderOf(const std::string& aPath) {
  const size_t slash = aPath.find_last_of(kQvPathDelim);
  return slash == std::string::npos ? std::string() : aPath.substr(0, slash);
}

// The store's threshold: a number, or a text with "," only between groups of three digits
// ("1,234.50"). A threshold that is there but no amount ("154,95" with a decimal comma, "abc")
// ends the operation: read as 0, or as 15495, it would make the wrong purchases eligible.
Currency ReadThreshold(const nlohmann::json& aConfig) {
  auto it = aConfig.find("threshold");
  if (it == aConfig.end() || it->is_null()) return Currency();
  const bool scalar = it->is_number() || it->is_string();
  const std::string text = scalar ? tQV_JSONUtils::GetString(aConfig, "threshold") : WireJson(*it);
  if (scalar)
    if (const auto amount = Currency::TryParseGrouped(text)) return *amount;
  throw EQvError("Store configuration threshold \"" + text + "\" is not a valid amount");
}

}  // namespace

std::string kTaxFree_VEZOVO::GetConfigFileName() {
  return GetTempDirectory() + kCacheFolder + kQvPathDelim + "config.json";
}

void kTaxFree_VEZOVO::ParseStoreConfig(const std::string& aText) {
  const nlohmann::json config = nlohmann::json::parse(aText, nullptr, false);
  LoadStoreConfig(config.is_object() ? config : nlohmann::json::object());
}

void kTaxFree_VEZOVO::LoadStoreConfig(const nlohmann::json& aConfig) {
  // Everything is read first and stored in one step: a configuration whose dates do not parse
  // changes nothing.
  const Currency threshold = ReadThreshold(aConfig);
  const TDateTime start = ISOToDateTime(tQV_JSONUtils::GetString(aConfig, "issuingStartDate"));
  const TDateTime end = ISOToDateTime(tQV_JSONUtils::GetString(aConfig, "issuingEndDate"));
  std::map<std::string, kTaxFree_VEZOVO_Country> countries;
  if (const nlohmann::json* list = tQV_JSONUtils::GetArray(aConfig, "countries")) {
    for (const nlohmann::json& item : *list) {
      kTaxFree_VEZOVO_Country c;
      c.Name = tQV_JSONUtils::GetString(item, "name");
      c.CountryCode = tQV_JSONUtils::GetInteger(item, "iso_country_code");
      c.ISOAlpha2Code = tQV_JSONUtils::GetString(item, "iso_alpha_code2");
      c.ISOCurrencyCode = tQV_JSONUtils::GetInteger(item, "iso_currency_code");
      c.CurrencyCode = tQV_JSONUtils::GetString(item, "currency_code");
      c.Eligible = tQV_JSONUtils::GetBoolean(item, "eligible");
      countries.emplace(c.ISOAlpha2Code, std::move(c));  // the first of a code wins
    }
  }
  std::lock_guard<std::mutex> lock(fConfigLock);
  fThresholdAmount = threshold;
  fIssuingStartDate = start;
  fIssuingEndDate = end;
  fCountries = std::move(countries);
  fConfigDay = TodayLocal();
}

bool kTaxFree_VEZOVO::CacheUsable(const std::string& aPath, std::string& aWhyNot) const {
  // In a temporary folder shared with other users, a folder or file someone else made could feed
  // us a configuration, or read ours: neither is used.
  const std::string folder = FolderOf(aPath);
  if (QvGetPathOwner(folder) == QvPathOwner::OtherUser) {
    aWhyNot = "the folder " + folder + " belongs to another user; the cache is not used";
    return false;
  }
  if (QvGetPathOwner(aPath) == QvPathOwner::OtherUser) {
    aWhyNot = "the file " + aPath + " belongs to another user; the cache is not used";
    return false;
  }
  return true;
}

void kTaxFree_VEZOVO::WriteCacheFile(const std::string& aPath, const std::string& aText) {
  const std::string folder = FolderOf(aPath);
  if (!QvForcePrivateDirectories(folder)) throw EQvError("Cannot create the folder " + folder);
  std::string whyNot;
  if (!CacheUsable(aPath, whyNot)) {
    fIOHandler->WriteLog(let_info, kCacheLogTitle, whyNot);
    return;
  }
  // A temporary file renamed over the old one: another device or process reads either the old
  // file or the new one, never half of one.
  std::string error;
  if (!QvReplaceFileAtomically(aPath, aText + "\r\n", error)) throw EQvError(error);
}

bool kTaxFree_VEZOVO::EnsureStoreConfig() {
  const std::string path = GetConfigFileName();
  std::string whyNot;
  if (CacheUsable(path, whyNot)) {
    std::optional<TDateTime> written;
    int64_t size = -1;
    if (QvFileExists(path)) {
      written = QvFileLastWriteTime(path);
      size = QvFileSize(path);
      if (written && std::floor(*written) < TodayLocal()) {
        QvDeleteFile(path);
      } else if (written && *written == fCacheReadWritten && size == fCacheReadSize && ConfigOfToday()) {
        return true;  // the file parsed last time, unchanged: what is in memory
      }
    }
    if (QvFileExists(path)) {
      if (const auto text = QvReadFile(path)) {
        // The file is shared with other processes and builds of this user: one that does not
        // parse is treated as absent, and the fetch below replaces it.
        try {
          ParseStoreConfig(*text);
          // Taken before the read: a file replaced meanwhile differs from it and is read again.
          fCacheReadWritten = written.value_or(0);
          fCacheReadSize = written ? size : -1;
          return true;
        } catch (const std::exception& e) {
          fIOHandler->WriteLog(let_error, kCacheLogTitle,
                               "the file " + path + " holds no valid configuration (" + e.what() + "); fetched anew");
        }
      } else {
        fIOHandler->WriteLog(let_info, kCacheLogTitle, "the file " + path + " cannot be read; the cache is not used");
      }
    }
  } else {
    fIOHandler->WriteLog(let_info, kCacheLogTitle, whyNot);
  }

  using O = QvVezovoExchange::Outcome;
  const auto result = fEngine->Exchange("GetStoreConfig", BuildGetStoreConfig(),
                                        static_cast<uint32_t>(EffectiveReplyTimeout(kGetStoreConfigTimeout)));
  switch (result.Ending) {
    case O::Reply:
      return true;
    case O::ServiceError:
    case O::Closed:
      // Refused: with the day's configuration already in memory the operation goes on, and the
      // refusal is not its result; without it, the service's reason is.
      if (ConfigOfToday()) {
        fIOHandler->WriteLog(let_info, "GetStoreConfig",
                             "refused (" + fIOHandler->ErrorMessage() + "); the configuration loaded today is used");
        fIOHandler->ResetCustomError();
        return true;
      }
      return false;
    default:
      return false;  // the ending has recorded its error
  }
}

void kTaxFree_VEZOVO::HandleGetStoreConfig(const nlohmann::ordered_json& aDatas) {
  const std::string text = WireJson(aDatas);
  // Parsed before it is cached: a configuration that does not parse is not kept for the day (its
  // error ends the exchange).
  ParseStoreConfig(text);
  // The cache only saves the next operation a round trip: a full or unwritable disk costs that,
  // not this operation, which goes on with the configuration in memory.
  try {
    WriteCacheFile(GetConfigFileName(), text);
  } catch (const std::exception& e) {
    fIOHandler->WriteLog(let_error, kCacheLogTitle, std::string(e.what()) + "; the configuration is used from memory");
  }
}

// ---------------------------------------------------------------------------------------------
// Read access (under the configuration lock).

Currency kTaxFree_VEZOVO::ThresholdAmount() const {
  std::lock_guard<std::mutex> lock(fConfigLock);
  return fThresholdAmount;
}
TDateTime kTaxFree_VEZOVO::IssuingStartDate() const {
  std::lock_guard<std::mutex> lock(fConfigLock);
  return fIssuingStartDate;
}
TDateTime kTaxFree_VEZOVO::IssuingEndDate() const {
  std::lock_guard<std::mutex> lock(fConfigLock);
  return fIssuingEndDate;
}
std::map<std::string, kTaxFree_VEZOVO_Country> kTaxFree_VEZOVO::Countries() const {
  std::lock_guard<std::mutex> lock(fConfigLock);
  return fCountries;
}
bool kTaxFree_VEZOVO::ConfigOfToday() const {
  std::lock_guard<std::mutex> lock(fConfigLock);
  return fConfigDay != 0 && fConfigDay == TodayLocal();
}
std::string kTaxFree_VEZOVO::VezovoSocketID() const {
  std::lock_guard<std::mutex> lock(fConfigLock);
  return fVezovoSocketID;
}
