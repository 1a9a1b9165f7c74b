#pragma once
// Byte helpers for the cipher tests: the standard vectors are written as big-endian hex values.
#include "crypto/uQV_BlockCiphers.h"

#include <cstdint>
#include <string>

// The 8 bytes of Value, least significant first: the standard's bytes in reverse order.
inline std::string LittleEndianBytes(uint64_t Value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(Value >> (8 * i));
  }
  return bytes;
}

// The 8 bytes of Value, most significant first: the standard's own byte order.
inline std::string BigEndianBytes(uint64_t Value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(Value >> (56 - 8 * i));
  }
  return bytes;
}

inline uint8_t* Raw(std::string& Bytes) { return reinterpret_cast<uint8_t*>(Bytes.data()); }
