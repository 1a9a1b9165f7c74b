#pragma once
// The system's time-zone rules: breaking a moment down into local calendar time.
#include <cstdint>

struct QvLocalTimeParts {
  int Year = 0, Month = 0, Day = 0;     // Month and Day from 1
  int Hour = 0, Minute = 0, Second = 0;  // a leap second reads as 59
};

// Local calendar time of a moment given in whole seconds since 1970-01-01 UTC; false when the
// system cannot convert it (the parts are then left as they were).
bool QvLocalTimeOf(int64_t aUnixSeconds, QvLocalTimeParts& aParts);
