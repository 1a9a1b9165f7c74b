#pragma once
// How the simulator's values read for people, on the shopper page and the vouchers: the service
// speaks in ISO numeric country codes ("756"), plain amounts and ISO date-times, a shopper reads
// "Switzerland", "251.00 EUR" and "12 April 1985".
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SimCountry {
  std::string fName;     // the common English name
  std::string fAlpha2;
  std::string fAlpha3;
  std::string fNumeric;  // three digits, "040"
};

// A country by its numeric code (leading zeros optional), alpha-2 or alpha-3 code, in any case.
// The names come from the system's ISO 3166 table (iso-codes), else from the store configuration
// given to SimUseStoreConfig.
std::optional<SimCountry> SimFindCountry(const std::string& aCode);
// "Switzerland" for a known code; the code as given otherwise.
std::string SimCountryName(const std::string& aCode);
// Every country known, by name.
std::vector<SimCountry> SimAllCountries();

// The store configuration served: the currency of each of its countries (currency_code), and
// their names where the system has no ISO table. Called once, before the server starts.
void SimUseStoreConfig(const nlohmann::ordered_json& aConfig);
// The currency of a sale in a store of aCountry ("EUR" for "IT"); empty when not configured.
std::string SimCurrencyOf(const std::string& aCountry);
// 25100 cents, "EUR" -> "251.00 EUR"; without a currency "251.00".
std::string SimAmountText(std::int64_t aCents, const std::string& aCurrency);

// "PA" -> "Passport", "IC" -> "Identity card"; another type as it is.
std::string SimDocumentTypeName(const std::string& aType);

// "1985-04-12" -> "12 April 1985"; "2026-12-13T14:49:56" -> "13 December 2026, 14:49". A text
// that is not such a date is returned as it is.
std::string SimDateText(const std::string& aIso);
