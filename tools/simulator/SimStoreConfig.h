#pragma once
// The store configuration the simulator answers to GetStoreConfig.
#include <nlohmann/json.hpp>

#include <string>

// A plausible store: threshold 154.95, issuing from 1 January of aYear to 31 December of the
// next year, and a few countries, some of them not eligible.
nlohmann::ordered_json SimDefaultStoreConfig(int aYear);

// Reads a JSON object from aFile; throws std::runtime_error with the reason.
nlohmann::ordered_json SimLoadStoreConfig(const std::string& aFile);
