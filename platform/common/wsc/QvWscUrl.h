#pragma once
// The parts of a ws:// or wss:// address the connection needs.
#include <string>

struct QvWscUrl {
  bool fSecure = true;  // wss
  std::string fHost;    // name or IP address, without IPv6 brackets
  std::string fPort;    // decimal text
  std::string fTarget;  // path and query, at least "/"
};

// Splits aURL; on a malformed address returns false and says why in aWhy.
bool ParseWscUrl(const std::string& aURL, QvWscUrl& aUrl, std::string& aWhy);

// True when aHost is an IPv4 or IPv6 literal (certificate checks then match an IP, and no SNI is sent).
bool IsIpAddressHost(const std::string& aHost);
