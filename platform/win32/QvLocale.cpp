#include "platform/QvLocale.h"

#include <windows.h>

#include <cstdio>

#include "platform/win32/QvWide.h"

// The user's regional settings, as the host's own dates show them (LOCALE_SSHORTDATE, e.g.
// "dd.MM.yyyy").
std::string QvShortDateFormat() {
  wchar_t buffer[LOCALE_NAME_MAX_LENGTH + 80];
  const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SSHORTDATE, buffer, ARRAYSIZE(buffer));
  return n > 1 ? QvNarrow(std::wstring_view(buffer, static_cast<size_t>(n - 1))) : std::string("M/d/yyyy");
}

std::string QvFormatShortDate(int aYear, int aMonth, int aDay) {
  SYSTEMTIME date{};
  date.wYear = static_cast<WORD>(aYear);
  date.wMonth = static_cast<WORD>(aMonth);
  date.wDay = static_cast<WORD>(aDay);
  wchar_t buffer[128];
  const int n = GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &date, nullptr, buffer, ARRAYSIZE(buffer), nullptr);
  if (n > 1) return QvNarrow(std::wstring_view(buffer, static_cast<size_t>(n - 1)));
  // A date the system refuses (before 1601): numbers in the ISO order rather than nothing.
  char fallback[32];
  std::snprintf(fallback, sizeof fallback, "%04d-%02d-%02d", aYear, aMonth, aDay);
  return fallback;
}
