#include "core/QvUtf.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at aText[i], advancing i; bad sequences give U+FFFD and advance one byte.
char32_t NextCodePoint(std::string_view s, size_t& i, bool& ok) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  ok = true;
  if (c < 0x80) { ++i; return c; }
  int len;
  char32_t cp;
  if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
  else { ok = false; ++i; return kReplacement; }
  if (i + len > s.size()) { ok = false; ++i; return kReplacement; }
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

// Both conversions write into a buffer sized for the longest result and cut it afterwards: every
// request and answer of the exports passes through them, and a bounds-checked append per
// character cost more than the rest of a small request.

std::u16string Utf8ToUtf16(std::string_view aText) {
  // At most one UTF-16 unit per byte (a 4-byte sequence gives 2, a bad byte 1).
  std::u16string out(aText.size(), u'\0');
  char16_t* o = out.data();
  size_t i = 0;
  bool ok;
  while (i < aText.size()) {
    const unsigned char c = static_cast<unsigned char>(aText[i]);
    if (c < 0x80) {
      *o++ = c;
      ++i;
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
  out.resize(static_cast<size_t>(o - out.data()));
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
  // At most 3 bytes per unit (a pair gives 4 for its 2 units, a lone surrogate 3).
  std::string out(aText.size() * 3, '\0');
  char* o = out.data();
  const char16_t* s = aText.data();
  const size_t n = aText.size();
  for (size_t i = 0; i < n; ++i) {
    const char32_t u = s[i];
    if (u < 0x80) {
      *o++ = static_cast<char>(u);
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      o = PutUtf8(o, 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      o = PutUtf8(o, kReplacement);
    } else {
      o = PutUtf8(o, u);
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

bool IsValidUtf16(std::u16string_view aText) {
  for (size_t i = 0; i < aText.size(); ++i) {
    char16_t u = aText[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= aText.size() || aText[i + 1] < 0xDC00 || aText[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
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
