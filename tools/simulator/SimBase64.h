#pragma once
#include <string>

// Standard Base64 (RFC 4648 alphabet, with padding, no line breaks).
std::string SimBase64(const std::string& aBytes);
