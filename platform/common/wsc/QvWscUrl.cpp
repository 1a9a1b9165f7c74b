#include "platform/common/wsc/QvWscUrl.h"

#include <cctype>

#include "platform/QvNet.h"

namespace {
// Only the characters of s are folded to lower case, so prefix must be written in lower case. A
// string shorter than prefix fails.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
  for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}
}  // namespace

bool IsIpAddressHost(const std::string& aHost) {
  return QvIsIpAddress(aHost);
}

bool ParseWscUrl(const std::string& aURL, QvWscUrl& aUrl, std::string& aWhy) {
  QvWscUrl u;
  std::size_t pos;
  if (StartsWithNoCase(aURL, "wss://")) {
    u.fSecure = true;
    pos = 6;
  } else if (StartsWithNoCase(aURL, "ws://")) {
    u.fSecure = false;
    pos = 5;
  } else {
    aWhy = "Invalid WebSocket URL '" + aURL + "': it must start with wss:// or ws://";
    return false;
  }
  std::size_t slash = aURL.find_first_of("/?", pos);
  std::string authority = aURL.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
  u.fTarget = slash == std::string::npos ? "/" : aURL.substr(slash);
  if (u.fTarget[0] == '?') u.fTarget = "/" + u.fTarget;
  if (authority.find('@') != std::string::npos) {
    aWhy = "Invalid WebSocket URL '" + aURL + "': user information is not supported";
    return false;
  }
  std::string portText;
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string::npos) {
      aWhy = "Invalid WebSocket URL '" + aURL + "': unclosed IPv6 address";
      return false;
    }
    u.fHost = authority.substr(1, close - 1);
    std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') {
        aWhy = "Invalid WebSocket URL '" + aURL + "': bad text after the IPv6 address";
        return false;
      }
      portText = rest.substr(1);
    }
  } else {
    // The last colon splits host from port: "h:8080" gives host "h" and port "8080". With no
    // colon, substr(0, npos) keeps the whole authority as the host and the port text stays empty.
    std::size_t colon = authority.rfind(':');
    u.fHost = authority.substr(0, colon);
    if (colon != std::string::npos) portText = authority.substr(colon + 1);
  }
  if (u.fHost.empty()) {
    aWhy = "Invalid WebSocket URL '" + aURL + "': no host";
    return false;
  }
  if (portText.empty()) {
    u.fPort = u.fSecure ? "443" : "80";
  } else {
    unsigned long port = 0;
    // A non-digit, or a value already above 65535 before the next digit, sets port to 0 so the
    // check below rejects it. That early stop also keeps a long digit run from overflowing. "0" is
    // rejected too, and "08080" comes out as "8080".
    for (char c : portText) {
      if (!std::isdigit(static_cast<unsigned char>(c)) || port > 65535) {
        port = 0;
        break;
      }
      port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (port == 0 || port > 65535) {
      aWhy = "Invalid WebSocket URL '" + aURL + "': bad port '" + portText + "'";
      return false;
    }
    u.fPort = std::to_string(port);
  }
  aUrl = u;
  return true;
}
