/*
 * Base64-encodes bytes with OpenSSL's EVP_EncodeBlock.
 */
#include "tools/simulator/SimBase64.h"

#include <openssl/evp.h>

#include <vector>

std::string SimBase64(const std::string& aBytes) {
  // Four characters per started group of three bytes, plus one for the NUL the encoder writes; 5
  // bytes give 9.
  std::vector<unsigned char> out(4 * ((aBytes.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(aBytes.data()),
                          static_cast<int>(aBytes.size()));
  // n counts the encoded characters without the NUL, so the string stops before it.
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}
