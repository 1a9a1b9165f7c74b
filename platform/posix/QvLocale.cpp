#include "platform/QvLocale.h"

#include <langinfo.h>

#include <ctime>

// Uses the locale's D_FMT and falls back to "%m/%d/%y" when the locale gives none.
std::string QvShortDateFormat() {
  const char* f = nl_langinfo(D_FMT);
  return f && *f ? f : "%m/%d/%y";
}

std::string QvFormatShortDate(int aYear, int aMonth, int aDay) {
  std::tm tm{};
  tm.tm_year = aYear - 1900;
  tm.tm_mon = aMonth - 1;
  tm.tm_mday = aDay;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  // timegm's return value is not used. If the formatted date does not fit in 128 bytes, strftime
  // returns 0 and the result is empty.
  timegm(&tm);  // fills the week day and year day some formats use
  std::string fmt = QvShortDateFormat();
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, fmt.c_str(), &tm);
  return std::string(buf, n);
}
