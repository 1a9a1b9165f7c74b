#include "platform/QvNet.h"

#include <winsock2.h>
#include <ws2tcpip.h>

bool QvIsIpAddress(const std::string& aHost) {
  // inet_pton only parses: it needs no WSAStartup.
  unsigned char buf[sizeof(IN6_ADDR)];
  return inet_pton(AF_INET, aHost.c_str(), buf) == 1 || inet_pton(AF_INET6, aHost.c_str(), buf) == 1;
}
