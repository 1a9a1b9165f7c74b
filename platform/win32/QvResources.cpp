// The module's resources from its resource section (resources/QVTF_VEZOVO_10.rc): the string
// table by number and raw data (RCDATA) by name. "The module" is the one this code is linked
// into, the library when a host loads it, never the host's executable.
#include "platform/QvResources.h"

#include <windows.h>

namespace {

HMODULE OwnModule() {
  HMODULE module = nullptr;
  // UNCHANGED_REFCOUNT: our own code is running, so the module stays loaded meanwhile.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&OwnModule), &module))
    return nullptr;
  return module;
}

std::string ToUtf8(const wchar_t* aText, int aLength) {
  if (aLength <= 0) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, aText, aLength, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, aText, aLength, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring ToWide(const std::string& aText) {
  if (aText.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, 0, aText.data(), static_cast<int>(aText.size()), nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, aText.data(), static_cast<int>(aText.size()), out.data(), size);
  return out;
}

}  // namespace

std::optional<std::string> QvLoadResourceString(int aId) {
  if (aId < 0 || aId > 0xFFFF) return std::nullopt;
  HMODULE module = OwnModule();
  if (module == nullptr) return std::nullopt;
  // A zero buffer size asks for a read-only pointer into the resource itself: no length limit and
  // no copy. The string is not zero-terminated there.
  const wchar_t* text = nullptr;
  const int length = LoadStringW(module, static_cast<UINT>(aId), reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || text == nullptr) return std::nullopt;
  return ToUtf8(text, length);
}

std::optional<std::string> QvLoadResourceData(const std::string& aName) {
  HMODULE module = OwnModule();
  if (module == nullptr || aName.empty()) return std::nullopt;
  // Resource names compare case-insensitively (the resource compiler stores them upper-cased).
  const std::wstring name = ToWide(aName);
  HRSRC info = FindResourceW(module, name.c_str(), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (info == nullptr) return std::nullopt;
  HGLOBAL loaded = LoadResource(module, info);
  const DWORD size = SizeofResource(module, info);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) return std::nullopt;
  return std::string(static_cast<const char*>(data), size);
}
