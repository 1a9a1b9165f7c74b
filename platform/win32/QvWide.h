#pragma once
// Small helpers of the Windows platform layer: our strings are UTF-8, the system's are UTF-16.
#include <windows.h>

#include <string>
#include <string_view>

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
inline std::wstring QvWiden(std::string_view aUtf8) {
  if (aUtf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, aUtf8.data(), static_cast<int>(aUtf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, aUtf8.data(), static_cast<int>(aUtf8.size()), out.data(), n);
  return out;
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
inline std::string QvNarrow(std::wstring_view aWide) {
  if (aWide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, aWide.data(), static_cast<int>(aWide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, aWide.data(), static_cast<int>(aWide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The system's text for an error code, without the trailing line break; the number when the
// system has no text for it.
inline std::string QvSystemErrorText(DWORD aCode) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, aCode, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n > 0 && buffer ? QvNarrow(std::wstring_view(buffer, n)) : std::string();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text.empty() ? "system error " + std::to_string(aCode) : text + " (" + std::to_string(aCode) + ")";
}

// A handle kept in the int field of a shared class (only the low 32 bits of a kernel handle are
// significant, on 64-bit Windows as well); -1 is "none".
inline int QvHandleToInt(HANDLE aHandle) {
  return aHandle == nullptr || aHandle == INVALID_HANDLE_VALUE ? -1 : static_cast<int>(HandleToLong(aHandle));
}
inline HANDLE QvIntToHandle(int aValue) { return aValue < 0 ? nullptr : LongToHandle(aValue); }
