#include "core/QvUtf.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The length of the sequence a byte starts: 2, 3 or 4, 0 for a byte no sequence starts with (a
// continuation byte, F8-FF) and for ASCII.
constexpr auto kLeadLength = [] {
  std::array<unsigned char, 256> length{};
  for (int c = 0xC0; c <= 0xDF; ++c) length[c] = 2;
  for (int c = 0xE0; c <= 0xEF; ++c) length[c] = 3;
  for (int c = 0xF0; c <= 0xF7; ++c) length[c] = 4;
  return length;
}();

// Decodes one code point at aText[i], advancing i; bad sequences give U+FFFD and advance one byte.
char32_t NextCodePoint(std::string_view s, size_t& i, bool& ok) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  ok = true;
  if (c < 0x80) { ++i; return c; }
  const int len = kLeadLength[c];
  if (len == 0 || i + len > s.size()) { ok = false; ++i; return kReplacement; }
  // The lead byte's payload: 5, 4 or 3 bits for a sequence of 2, 3 or 4 bytes.
  char32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) { ok = false; ++i; return kReplacement; }
    cp = (cp << 6) | (cc & 0x3F);
  }
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ok = false; ++i; return kReplacement; }
  i += len;
  return cp;
}

}  // namespace

// Both conversions write a segment of the text at a time into a buffer on the stack and append it
// to the result, reserved once: every request and answer of the exports passes through them, and
// neither a bounds-checked append per character nor filling the whole result with zeros first may
// cost more than the rest of a small request. Runs of ASCII, most of any request, go 32 or 8 bytes
// (16 or 4 UTF-16 units) at a time.

namespace {
constexpr size_t kChunk = 256;

// Whether none of the 8 bytes at aBytes has its high bit set.
bool AsciiBytes8(const unsigned char* aBytes) {
  uint64_t word;
  std::memcpy(&word, aBytes, sizeof word);
  return (word & 0x8080808080808080ull) == 0;
}

// Whether none of the 32 bytes at aBytes has its high bit set: one test for the whole block (each
// comparison costs a call in the fuzz targets' coverage-instrumented build).
bool AsciiBytes32(const unsigned char* aBytes) {
  uint64_t word[4];
  std::memcpy(word, aBytes, sizeof word);
  return ((word[0] | word[1] | word[2] | word[3]) & 0x8080808080808080ull) == 0;
}

// ASCII blocks are copied as whole words, widened or narrowed by shifts and masks, each block with
// one copy in and one out: copied a character at a time, every character cost the sanitizers'
// pointer and alignment checks, whose comparisons are each a coverage callback in the fuzz targets.
// The lanes below are those of a little-endian word; elsewhere the blocks go a character at a time.
constexpr bool kWordLanes = std::endian::native == std::endian::little;

// The 4 bytes of aBytes, each widened to a 16-bit lane.
uint64_t Widen4(uint32_t aBytes) {
  uint64_t v = aBytes;
  v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
  return (v | (v << 8)) & 0x00FF00FF00FF00FFull;
}

// The low bytes of the 4 16-bit lanes of aUnits (all ASCII), packed into 4 bytes.
uint32_t Narrow4(uint64_t aUnits) {
  uint64_t v = (aUnits | (aUnits >> 8)) & 0x0000FFFF0000FFFFull;
  return static_cast<uint32_t>(v | (v >> 16));
}

// kCount (8 or 32) ASCII bytes at aBytes written as as many UTF-16 units at aOut.
template <size_t kCount>
void WidenAscii(const unsigned char* aBytes, char16_t* aOut) {
  static_assert(kCount == 8 || kCount == 32);
  uint64_t in[kCount / 8];
  uint64_t out[kCount / 4];
  std::memcpy(in, aBytes, kCount);
  for (size_t w = 0; w < kCount / 8; ++w) {
    out[2 * w] = Widen4(static_cast<uint32_t>(in[w]));
    out[2 * w + 1] = Widen4(static_cast<uint32_t>(in[w] >> 32));
  }
  std::memcpy(aOut, out, 2 * kCount);
}

// kCount (4 or 16) ASCII units at aUnits written as as many bytes at aOut.
template <size_t kCount>
void NarrowAscii(const char16_t* aUnits, char* aOut) {
  static_assert(kCount == 4 || kCount == 16);
  uint64_t in[kCount / 4];
  uint32_t out[kCount / 4];
  std::memcpy(in, aUnits, 2 * kCount);
  for (size_t w = 0; w < kCount / 4; ++w) out[w] = Narrow4(in[w]);
  std::memcpy(aOut, out, kCount);
}

// Whether all 16 code units at aUnits are ASCII.
bool AsciiUnits16(const char16_t* aUnits) {
  uint64_t word[4];
  std::memcpy(word, aUnits, sizeof word);
  return ((word[0] | word[1] | word[2] | word[3]) & 0xFF80FF80FF80FF80ull) == 0;
}

// Whether all 4 code units at aUnits are ASCII.
bool AsciiUnits4(const char16_t* aUnits) {
  return (aUnits[0] | aUnits[1] | aUnits[2] | aUnits[3]) < 0x80;
}

// Non-zero when any of the 4 code units packed in aWord is a surrogate (0xD800-0xDFFF: top five
// bits 11011): a 16-bit lane of t is zero exactly where its unit is one.
uint64_t SurrogateLanes(uint64_t aWord) {
  const uint64_t t = (aWord & 0xF800F800F800F800ull) ^ 0xD800D800D800D800ull;
  return (t - 0x0001000100010001ull) & ~t & 0x8000800080008000ull;
}

// Whether none of the 4 code units at aUnits is a surrogate.
bool NoSurrogate4(const char16_t* aUnits) {
  uint64_t word;
  std::memcpy(&word, aUnits, sizeof word);
  return SurrogateLanes(word) == 0;
}

// Whether none of the 16 code units at aUnits is a surrogate.
bool NoSurrogate16(const char16_t* aUnits) {
  uint64_t word[4];
  std::memcpy(word, aUnits, sizeof word);
  return (SurrogateLanes(word[0]) | SurrogateLanes(word[1]) | SurrogateLanes(word[2]) | SurrogateLanes(word[3])) == 0;
}
}  // namespace

std::u16string Utf8ToUtf16(std::string_view aText) {
  // At most one UTF-16 unit per byte (a 4-byte sequence gives 2, a bad byte 1).
  std::u16string out;
  out.reserve(aText.size());
  // A segment of kChunk bytes gives at most kChunk units, plus 3 for a sequence that starts in it
  // and ends past it: the buffer never needs a check per character.
  char16_t buffer[kChunk + 4];
  const auto* s = reinterpret_cast<const unsigned char*>(aText.data());
  const size_t n = aText.size();
  size_t i = 0;
  bool ok;
  while (i < n) {
    const size_t end = n - i > kChunk ? i + kChunk : n;
    char16_t* o = buffer;
    while (i < end) {
      if (s[i] < 0x80) {
        if (i + 32 <= end && AsciiBytes32(s + i)) {
          if constexpr (kWordLanes) {
            WidenAscii<32>(s + i, o);
          } else {
            for (size_t k = 0; k < 32; ++k) o[k] = s[i + k];
          }
          o += 32;
          i += 32;
        } else if (i + 8 <= end && AsciiBytes8(s + i)) {
          if constexpr (kWordLanes) {
            WidenAscii<8>(s + i, o);
          } else {
            for (size_t k = 0; k < 8; ++k) o[k] = s[i + k];
          }
          o += 8;
          i += 8;
        } else {
          *o++ = s[i++];
        }
        continue;
      }
      char32_t cp = NextCodePoint(aText, i, ok);
      if (cp >= 0x10000) {
        cp -= 0x10000;
        *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
        *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      } else {
        *o++ = static_cast<char16_t>(cp);
      }
    }
    out.append(buffer, static_cast<size_t>(o - buffer));
  }
  return out;
}

namespace {
char* PutUtf8(char* o, char32_t cp) {
  if (cp < 0x80) {
    *o++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *o++ = static_cast<char>(0xC0 | (cp >> 6));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (cp >> 12));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (cp >> 18));
    *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return o;
}
}  // namespace

std::string Utf16ToUtf8(std::u16string_view aText) {
  // Reserved for ASCII, a byte a unit; other text grows it as it goes.
  std::string out;
  out.reserve(aText.size());
  // A segment of kSegment units gives at most 3 bytes a unit, plus one for a pair that starts at
  // its last unit and ends past it.
  constexpr size_t kSegment = kChunk / 3;
  char buffer[3 * kSegment + 4];
  const char16_t* s = aText.data();
  const size_t n = aText.size();
  size_t i = 0;
  while (i < n) {
    const size_t end = n - i > kSegment ? i + kSegment : n;
    char* o = buffer;
    while (i < end) {
      const char16_t u = s[i];
      if (u < 0x80) {
        if (i + 16 <= end && AsciiUnits16(s + i)) {
          if constexpr (kWordLanes) {
            NarrowAscii<16>(s + i, o);
          } else {
            for (size_t k = 0; k < 16; ++k) o[k] = static_cast<char>(s[i + k]);
          }
          o += 16;
          i += 16;
        } else if (i + 4 <= end && AsciiUnits4(s + i)) {
          if constexpr (kWordLanes) {
            NarrowAscii<4>(s + i, o);
          } else {
            for (size_t k = 0; k < 4; ++k) o[k] = static_cast<char>(s[i + k]);
          }
          o += 4;
          i += 4;
        } else {
          *o++ = static_cast<char>(u);
          ++i;
        }
      } else if (u < 0x800) {
        o[0] = static_cast<char>(0xC0 | (u >> 6));
        o[1] = static_cast<char>(0x80 | (u & 0x3F));
        o += 2;
        ++i;
      } else if ((u & 0xF800) != 0xD800) {
        o[0] = static_cast<char>(0xE0 | (u >> 12));
        o[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        o[2] = static_cast<char>(0x80 | (u & 0x3F));
        o += 3;
        ++i;
      } else if (u <= 0xDBFF && i + 1 < n && (s[i + 1] & 0xFC00) == 0xDC00) {
        o = PutUtf8(o, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
        i += 2;
      } else {
        o = PutUtf8(o, kReplacement);  // a lone surrogate
        ++i;
      }
    }
    out.append(buffer, static_cast<size_t>(o - buffer));
  }
  return out;
}

bool IsValidUtf16(std::u16string_view aText) {
  const char16_t* s = aText.data();
  const size_t n = aText.size();
  size_t i = 0;
  while (i < n) {
    if (i + 16 <= n && NoSurrogate16(s + i)) {
      i += 16;
      continue;
    }
    if (i + 4 <= n && NoSurrogate4(s + i)) {
      i += 4;
      continue;
    }
    const char16_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= n || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
    ++i;
  }
  return true;
}

bool IsValidUtf8(std::string_view aText) {
  size_t i = 0;
  bool ok;
  while (i < aText.size()) {
    NextCodePoint(aText, i, ok);
    if (!ok) return false;
  }
  return true;
}

size_t Utf16Length(std::string_view aText) {
  size_t n = 0, i = 0;
  bool ok;
  while (i < aText.size()) n += NextCodePoint(aText, i, ok) >= 0x10000 ? 2 : 1;
  return n;
}

std::string Utf16Left(std::string_view aText, size_t aUnits) {
  size_t n = 0, i = 0;
  bool ok;
  while (i < aText.size()) {
    size_t start = i;
    size_t units = NextCodePoint(aText, i, ok) >= 0x10000 ? 2 : 1;
    if (n + units > aUnits) return std::string(aText.substr(0, start));
    n += units;
  }
  return std::string(aText);
}

std::string ToAsciiQuestion(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  size_t i = 0;
  bool ok;
  while (i < aText.size()) {
    char32_t cp = NextCodePoint(aText, i, ok);
    if (cp < 0x80) out += static_cast<char>(cp);
    else out += cp >= 0x10000 ? "??" : "?";
  }
  return out;
}

std::string AsciiLower(std::string_view aText) {
  std::string s(aText);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string AsciiUpper(std::string_view aText) {
  std::string s(aText);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string TrimText(std::string_view aText) {
  size_t b = 0, e = aText.size();
  while (b < e && static_cast<unsigned char>(aText[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(aText[e - 1]) <= ' ') --e;
  return std::string(aText.substr(b, e - b));
}
