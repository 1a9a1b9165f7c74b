#include "platform/QvCodePage.h"

#include <windows.h>

#include "platform/win32/QvWide.h"

namespace {

// UTF-16 in either byte order, which WideCharToMultiByte does not produce.
std::string Utf16Bytes(const std::wstring& aWide, bool aBigEndian) {
  std::string out;
  out.reserve(aWide.size() * 2);
  for (wchar_t c : aWide) {
    const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>((c >> 8) & 0xFF);
    out += aBigEndian ? hi : lo;
    out += aBigEndian ? lo : hi;
  }
  return out;
}

// Characters outside the Basic Multilingual Plane as one U+FFFD each, so that a code page which
// cannot hold them writes one '?' per character rather than one per surrogate.
std::wstring OneUnitPerCharacter(const std::wstring& aWide) {
  std::wstring out;
  out.reserve(aWide.size());
  for (size_t i = 0; i < aWide.size(); ++i) {
    const wchar_t c = aWide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < aWide.size() && aWide[i + 1] >= 0xDC00 && aWide[i + 1] <= 0xDFFF) {
      out += L'\xFFFD';
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

int QvAnsiCodePage() { return static_cast<int>(GetACP()); }

std::optional<std::string> QvEncodeCodePage(std::string_view aUtf8, int aCodePage) {
  if (aCodePage == 65001) return std::string(aUtf8);
  if (aCodePage <= 0) return std::nullopt;
  // An invalid UTF-8 sequence becomes U+FFFD here, and '?' below.
  const std::wstring wide = QvWiden(aUtf8);
  if (aCodePage == 1200 || aCodePage == 1201) return Utf16Bytes(wide, aCodePage == 1201);
  if (!IsValidCodePage(static_cast<UINT>(aCodePage))) return std::nullopt;
  if (wide.empty()) return std::string();
  // GB 18030 holds every character; other code pages take surrogate pairs as two unknowns.
  const std::wstring text = aCodePage == 54936 ? wide : OneUnitPerCharacter(wide);
  const UINT cp = static_cast<UINT>(aCodePage);
  const int length = static_cast<int>(text.size());
  // No "best fit" look-alikes: a character the code page cannot hold is '?'. Some code pages
  // take neither the flag nor a default character.
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  const char* unknown = "?";
  int n = WideCharToMultiByte(cp, flags, text.data(), length, nullptr, 0, unknown, nullptr);
  if (n <= 0 && GetLastError() == ERROR_INVALID_PARAMETER) {
    flags = 0;
    unknown = nullptr;
    n = WideCharToMultiByte(cp, flags, text.data(), length, nullptr, 0, unknown, nullptr);
  } else if (n <= 0 && GetLastError() == ERROR_INVALID_FLAGS) {
    flags = 0;
    n = WideCharToMultiByte(cp, flags, text.data(), length, nullptr, 0, unknown, nullptr);
    if (n <= 0) {
      unknown = nullptr;
      n = WideCharToMultiByte(cp, flags, text.data(), length, nullptr, 0, unknown, nullptr);
    }
  }
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(cp, flags, text.data(), length, out.data(), n, unknown, nullptr);
  return out;
}
