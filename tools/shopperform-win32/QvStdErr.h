#pragma once
// Lines on the helper's standard error, in UTF-8: the driver captures them for its log and takes
// the last one as the reason when the helper fails. Written straight to the standard error handle,
// which a GUI program has only when its parent passed one (the driver does); otherwise nothing.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

inline void QvWriteStdErr(const std::wstring& aLine) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  const std::wstring line = aLine + L"\n";
  const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr,
                                       nullptr);
  if (size <= 0) return;
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), size, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(err, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

// An environment variable's value; aSet tells an empty value from an unset one.
inline std::wstring QvEnvironmentValue(const wchar_t* aName, bool* aSet = nullptr) {
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableW(aName, nullptr, 0);
  const bool set = size > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  if (aSet) *aSet = set;
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(aName, value.data(), size);
  value.resize(length < size ? length : 0);
  return value;
}

// QV_SHOPPERFORM_TRACE set (to anything): every navigation is listed on standard error.
inline bool QvShopperFormTracing() {
  bool set = false;
  QvEnvironmentValue(L"QV_SHOPPERFORM_TRACE", &set);
  return set;
}

// QV_SHOPPERFORM_TRACE also stamps the form's steps ("trace <ms> <what>") with the steady clock in
// milliseconds, the clock std::chrono::steady_clock reads in any other process of this machine.
inline void QvTraceStep(const std::wstring& aWhat) {
  if (!QvShopperFormTracing()) return;
  const double now =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "trace %.3f ", now);
  QvWriteStdErr(std::wstring(stamp, stamp + std::strlen(stamp)) + aWhat);
}

// "$" and eight upper-case hexadecimal digits: how a result code is shown to the user.
inline std::wstring QvHexCode(HRESULT aCode) {
  wchar_t text[16];
  wsprintfW(text, L"$%08X", static_cast<unsigned>(aCode));
  return text;
}
