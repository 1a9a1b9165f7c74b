/*
 * Member lookups that never throw: SimMember answers a reference to one static null for a
 * non-object or a missing key, and SimText reads from that result.
 */
#include "tools/simulator/SimJson.h"

const nlohmann::ordered_json& SimMember(const nlohmann::ordered_json& aObject, const char* aKey) {
  static const nlohmann::ordered_json kNull;
  if (!aObject.is_object()) return kNull;
  auto it = aObject.find(aKey);
  return it == aObject.end() ? kNull : *it;
}

std::string SimText(const nlohmann::ordered_json& aObject, const char* aKey) {
  const nlohmann::ordered_json& m = SimMember(aObject, aKey);
  if (m.is_string()) return m.get<std::string>();
  // dump() gives JSON text, so 12.5 reads "12.5" and true reads "true".
  if (m.is_number() || m.is_boolean()) return m.dump();
  return std::string();
}
