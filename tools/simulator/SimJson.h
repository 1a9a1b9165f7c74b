#pragma once
// Reading members of received messages without ever throwing: a missing member, or one of
// another type, reads as empty.
#include <nlohmann/json.hpp>

#include <string>

// aObject[aKey] when aObject is an object holding that key, else null.
const nlohmann::ordered_json& SimMember(const nlohmann::ordered_json& aObject, const char* aKey);
// A string member as it is; a number or Boolean as its JSON text; anything else "".
std::string SimText(const nlohmann::ordered_json& aObject, const char* aKey);
