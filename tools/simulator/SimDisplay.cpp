/*
 * Keeps one lazily loaded, mutex-guarded country table, built from the system's iso-codes JSON and
 * extended by a store configuration. The table maps codes to names and alpha-2 codes to
 * currencies. Each public function locks, loads on first use and then reads or extends the table.
 * The file also formats amounts, document types and ISO dates for display.
 */
#include "tools/simulator/SimDisplay.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "tools/simulator/SimVoucher.h"

namespace {

constexpr const char* kIsoTable = "/usr/share/iso-codes/json/iso_3166-1.json";

struct Tables {
  std::mutex fLock;
  bool fLoaded = false;
  std::vector<SimCountry> fCountries;
  std::map<std::string, std::string> fCurrencyByAlpha2;
};

// A function-local static, so the table is built on first use.
Tables& TheTables() {
  static Tables tables;
  return tables;
}

std::string Upper(std::string aText) {
  std::transform(aText.begin(), aText.end(), aText.begin(), [](unsigned char c) { return std::toupper(c); });
  return aText;
}

// Pads or trims leading zeros to three digits: "4" gives "004", "0040" gives "040", and "" or
// "000" give "000". Longer values such as "1234" stay as they are.
std::string ThreeDigits(const std::string& aDigits) {
  const std::size_t first = std::min(aDigits.find_first_not_of('0'), aDigits.empty() ? 0 : aDigits.size() - 1);
  const std::string d = aDigits.substr(first);
  return d.size() >= 3 ? d : std::string(3 - d.size(), '0') + d;
}

bool AllDigits(const std::string& aText) {
  return !aText.empty() && std::all_of(aText.begin(), aText.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Accepts string or integer fields and gives "" for any other type or a missing field.
std::string Text(const nlohmann::ordered_json& aObject, const char* aName) {
  auto it = aObject.find(aName);
  if (it == aObject.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  return {};
}

// Under the lock: the system's table once (the simulator runs where iso-codes is installed; a
// missing table leaves the names of the store configuration).
void Load(Tables& aTables) {
  if (aTables.fLoaded) return;
  // The flag is set before reading, so a missing or bad file is not tried again.
  aTables.fLoaded = true;
  std::ifstream in(kIsoTable, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  // The non-throwing parse marks bad text as discarded.
  nlohmann::ordered_json table = nlohmann::ordered_json::parse(text.str(), nullptr, false);
  if (table.is_discarded() || !table.is_object() || !table.contains("3166-1") || !table["3166-1"].is_array()) return;
  for (const auto& entry : table["3166-1"]) {
    if (!entry.is_object()) continue;
    SimCountry c;
    c.fName = Text(entry, "common_name");
    if (c.fName.empty()) c.fName = Text(entry, "name");
    c.fAlpha2 = Text(entry, "alpha_2");
    c.fAlpha3 = Text(entry, "alpha_3");
    c.fNumeric = ThreeDigits(Text(entry, "numeric"));
    // Entries without a name or an alpha-2 code are skipped.
    if (!c.fName.empty() && !c.fAlpha2.empty()) aTables.fCountries.push_back(std::move(c));
  }
}

// A code of digits matches the three-digit numeric code, so "40" finds "040". Any other code
// matches alpha-2 or alpha-3, ignoring case. The first match in table order wins.
const SimCountry* Find(const Tables& aTables, const std::string& aCode) {
  const std::string code = Upper(aCode);
  if (code.empty()) return nullptr;
  for (const SimCountry& c : aTables.fCountries) {
    if (AllDigits(code) ? c.fNumeric == ThreeDigits(code) : (c.fAlpha2 == code || c.fAlpha3 == code)) return &c;
  }
  return nullptr;
}

const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};

}  // namespace

std::optional<SimCountry> SimFindCountry(const std::string& aCode) {
  Tables& t = TheTables();
  std::lock_guard<std::mutex> lock(t.fLock);
  Load(t);
  const SimCountry* c = Find(t, aCode);
  if (c == nullptr) return std::nullopt;
  // Returns a copy, so the caller keeps no pointer into the table once the lock is released.
  return *c;
}

std::string SimCountryName(const std::string& aCode) {
  std::optional<SimCountry> c = SimFindCountry(aCode);
  return c ? c->fName : aCode;
}

std::vector<SimCountry> SimAllCountries() {
  Tables& t = TheTables();
  std::lock_guard<std::mutex> lock(t.fLock);
  Load(t);
  // The copy is sorted by name, and the table keeps its own order.
  std::vector<SimCountry> all = t.fCountries;
  std::sort(all.begin(), all.end(), [](const SimCountry& a, const SimCountry& b) { return a.fName < b.fName; });
  return all;
}

void SimUseStoreConfig(const nlohmann::ordered_json& aConfig) {
  Tables& t = TheTables();
  std::lock_guard<std::mutex> lock(t.fLock);
  Load(t);
  if (!aConfig.is_object() || !aConfig.contains("countries") || !aConfig["countries"].is_array()) return;
  // The codes known so far, so that a configuration of many countries is read in one pass (a
  // search of the list per country made a large one take minutes under a sanitizer).
  std::set<std::string> known;
  for (const SimCountry& c : t.fCountries) {
    known.insert(c.fAlpha2);
    known.insert(c.fAlpha3);
  }
  for (const auto& entry : aConfig["countries"]) {
    if (!entry.is_object()) continue;
    const std::string alpha2 = Upper(Text(entry, "iso_alpha_code2"));
    if (alpha2.empty()) continue;
    const std::string currency = Text(entry, "currency_code");
    if (!currency.empty()) t.fCurrencyByAlpha2[alpha2] = currency;
    // known holds only letter codes, so an all-digit code is still looked up by numeric code.
    const bool found = AllDigits(alpha2) ? Find(t, alpha2) != nullptr : known.count(alpha2) != 0;
    if (!found && !Text(entry, "name").empty()) {
      // Added entries have no alpha-3 code.
      t.fCountries.push_back(SimCountry{Text(entry, "name"), alpha2, "", ThreeDigits(Text(entry, "iso_country_code"))});
      known.insert(alpha2);
    }
  }
}

std::string SimCurrencyOf(const std::string& aCountry) {
  Tables& t = TheTables();
  std::lock_guard<std::mutex> lock(t.fLock);
  Load(t);
  const SimCountry* c = Find(t, aCountry);
  // The currency is keyed by alpha-2, so "FRA" or "250" reaches the currency stored under "FR"
  // once that country is known.
  auto it = t.fCurrencyByAlpha2.find(c != nullptr ? c->fAlpha2 : Upper(aCountry));
  return it == t.fCurrencyByAlpha2.end() ? std::string() : it->second;
}

std::string SimAmountText(std::int64_t aCents, const std::string& aCurrency) {
  return aCurrency.empty() ? SimFormatCents(aCents) : SimFormatCents(aCents) + " " + aCurrency;
}

std::string SimDocumentTypeName(const std::string& aType) {
  // Only PA and IC have names; any other type comes back unchanged.
  if (aType == "PA") return "Passport";
  if (aType == "IC") return "Identity card";
  return aType;
}

// Formats a date as the day without a leading zero, the month name and the year. A date-time also
// gets ", HH:MM", with the seconds dropped.
std::string SimDateText(const std::string& aIso) {
  int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0;
  char rest = 0;
  // A count of exactly 3 means nothing followed the day. The lengths 10 and 19 rule out shorter
  // fields.
  if (aIso.size() == 10 && std::sscanf(aIso.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &rest) == 3 && m >= 1 && m <= 12 &&
      d >= 1 && d <= 31) {
    return std::to_string(d) + " " + kMonths[m - 1] + " " + std::to_string(y);
  }
  if (aIso.size() == 19 &&
      std::sscanf(aIso.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &m, &d, &hh, &mm, &ss, &rest) == 6 && m >= 1 &&
      m <= 12 && d >= 1 && d <= 31) {
    char time[8];
    std::snprintf(time, sizeof time, "%02d:%02d", hh, mm);
    return std::to_string(d) + " " + kMonths[m - 1] + " " + std::to_string(y) + ", " + time;
  }
  // Text in any other form, or with a month or day out of range, is returned unchanged.
  return aIso;
}
