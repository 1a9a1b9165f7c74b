/*
 * Produces the store configuration as JSON, either a built-in default or one read from a file.
 * Both return nlohmann::ordered_json, which keeps keys in insertion order, so the default's
 * members come out in the order they are written here.
 */
#include "tools/simulator/SimStoreConfig.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {
// One entry of the countries array; the numeric country and currency codes go in as JSON numbers,
// the letter codes as strings.
nlohmann::ordered_json Country(const char* aName, int aNumeric, const char* aAlpha2, int aCurrency, const char* aCurrencyCode,
                       bool aEligible) {
  return nlohmann::ordered_json{{"name", aName},
                        {"iso_country_code", aNumeric},
                        {"iso_alpha_code2", aAlpha2},
                        {"iso_currency_code", aCurrency},
                        {"currency_code", aCurrencyCode},
                        {"eligible", aEligible}};
}
}  // namespace

nlohmann::ordered_json SimDefaultStoreConfig(int aYear) {
  nlohmann::ordered_json config = nlohmann::ordered_json::object();
  config["threshold"] = 154.95;
  config["issuingStartDate"] = std::to_string(aYear) + "-01-01T00:00:00";
  // The window runs from the start of aYear to the end of aYear + 1, two full calendar years.
  config["issuingEndDate"] = std::to_string(aYear + 1) + "-12-31T23:59:59";
  config["countries"] = nlohmann::ordered_json::array({
      Country("United States", 840, "US", 840, "USD", true),
      Country("Switzerland", 756, "CH", 756, "CHF", true),
      Country("China", 156, "CN", 156, "CNY", true),
      Country("Japan", 392, "JP", 392, "JPY", true),
      Country("United Kingdom", 826, "GB", 826, "GBP", true),
      Country("Italy", 380, "IT", 978, "EUR", false),
      Country("Austria", 40, "AT", 978, "EUR", false),
  });
  return config;
}

nlohmann::ordered_json SimLoadStoreConfig(const std::string& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read store configuration '" + aFile + "'");
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions turns bad JSON into a discarded value, which is reported the same
  // way as valid JSON that is not an object, such as an array.
  nlohmann::ordered_json config = nlohmann::ordered_json::parse(text.str(), nullptr, false);
  if (config.is_discarded() || !config.is_object()) {
    throw std::runtime_error("store configuration '" + aFile + "' is not a JSON object");
  }
  return config;
}
