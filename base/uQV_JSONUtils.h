#pragma once
// Never-failing typed reads from JSON by path: member names joined by ".", array elements as
// [n] ("store.items[2].code"). Every miss or value that does not convert gives the default.
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/Currency.h"

class tQV_JSONUtils {
public:
  // Text members as they are; numbers in their shortest text ("1234.5", "12"); booleans as
  // "true"/"false". Default "".
  static std::string GetString(const nlohmann::json& aObject, const std::string& aPath);
  // Integer numbers in range, or text holding a plain integer. Default 0.
  static int32_t GetInteger(const nlohmann::json& aObject, const std::string& aPath);
  static int64_t GetInt64(const nlohmann::json& aObject, const std::string& aPath);
  // Booleans, or the texts "true"/"false" in any case. Default false.
  static bool GetBoolean(const nlohmann::json& aObject, const std::string& aPath);
  // The value read as text and parsed with "." as decimal separator, no thousands separators.
  static Currency GetCurrency(const nlohmann::json& aObject, const std::string& aPath);
  // The object or array found there (owned by aObject), nullptr when missing or another kind.
  static const nlohmann::json* GetObject(const nlohmann::json& aObject, const std::string& aPath);
  static const nlohmann::json* GetArray(const nlohmann::json& aObject, const std::string& aPath);
  // The value found there of any kind, nullptr when the path does not lead anywhere.
  static const nlohmann::json* Find(const nlohmann::json& aObject, const std::string& aPath);
};
