#pragma once
// The module's own resources, compiled in from resources/: the string table by number and raw
// data by name.
#include <optional>
#include <string>

std::optional<std::string> QvLoadResourceString(int aId);
std::optional<std::string> QvLoadResourceData(const std::string& aName);
