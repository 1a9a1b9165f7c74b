#include "platform/QvNet.h"

#include <arpa/inet.h>

// True when aHost parses as IPv4 or IPv6 text with inet_pton; the buffer fits either address. A
// bracketed form such as "[::1]" is not accepted.
bool QvIsIpAddress(const std::string& aHost) {
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, aHost.c_str(), buf) == 1 || inet_pton(AF_INET6, aHost.c_str(), buf) == 1;
}
