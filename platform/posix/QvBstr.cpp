/*
 * Allocates, frees and measures UTF-16 strings stored as a 4-byte little-endian byte count, then
 * the text, then one zero unit. Callers hold a pointer to the text, just past the count.
 * QvBstrFree and QvBstrLen step back kPrefix bytes from that pointer, so they take only pointers
 * from QvBstrAlloc, or null.
 */
#include "platform/QvBstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {
constexpr size_t kPrefix = 4;

void PutByteCount(unsigned char* aBlock, uint32_t aBytes) {
  // Little-endian whatever the machine, so any module that follows the layout reads it alike.
  aBlock[0] = static_cast<unsigned char>(aBytes & 0xFF);
  aBlock[1] = static_cast<unsigned char>((aBytes >> 8) & 0xFF);
  aBlock[2] = static_cast<unsigned char>((aBytes >> 16) & 0xFF);
  aBlock[3] = static_cast<unsigned char>((aBytes >> 24) & 0xFF);
}
}  // namespace

char16_t* QvBstrAlloc(const char16_t* aText, uint32_t aLength) {
  // Rejects any length whose block (4 + 2n + 2 bytes) would overflow uint32, returning null just
  // as a failed malloc does.
  if (aLength > (std::numeric_limits<uint32_t>::max() - kPrefix - 2) / 2) return nullptr;
  const uint32_t bytes = aLength * 2;
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + 2));
  if (block == nullptr) return nullptr;
  PutByteCount(block, bytes);
  auto* text = reinterpret_cast<char16_t*>(block + kPrefix);
  // A null aText gives aLength zero units instead of copied text.
  if (aText != nullptr)
    std::memcpy(text, aText, bytes);
  else
    std::memset(text, 0, bytes);
  text[aLength] = u'\0';
  return text;
}

void QvBstrFree(char16_t* aText) {
  if (aText == nullptr) return;
  std::free(reinterpret_cast<unsigned char*>(aText) - kPrefix);
}

uint32_t QvBstrLen(const char16_t* aText) {
  if (aText == nullptr) return 0;
  const auto* block = reinterpret_cast<const unsigned char*>(aText) - kPrefix;
  const uint32_t bytes = static_cast<uint32_t>(block[0]) | (static_cast<uint32_t>(block[1]) << 8) |
                         (static_cast<uint32_t>(block[2]) << 16) | (static_cast<uint32_t>(block[3]) << 24);
  // The stored count is in bytes; halving it gives UTF-16 units, so "ab" stores 4 and reports 2.
  return bytes / 2;
}
