#pragma once
// The process locale's short date format.
#include <string>

// The format as the platform spells it (for information and tests).
std::string QvShortDateFormat();
// A date formatted in the short date format.
std::string QvFormatShortDate(int aYear, int aMonth, int aDay);
