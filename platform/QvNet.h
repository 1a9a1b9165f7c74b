#pragma once
// Network address services.
#include <string>

// Whether aHost is a literal IPv4 or IPv6 address (rather than a name to resolve).
bool QvIsIpAddress(const std::string& aHost);
