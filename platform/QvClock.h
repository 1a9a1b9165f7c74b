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

// Seconds added to the wall clock when the local date and time of "now" are taken: 0, except in
// tests. QV_TEST_CLOCK_OFFSET_FILE (read once) names a file holding a whole number of seconds,
// read again at every call, so a test can move a running process to the next day; without the
// variable nothing is read and the clock is the system's. Only a build with the test hooks
// (QV_TEST_HOOKS) reads the variable; a shipped one always answers 0.
int64_t QvTestClockOffsetSeconds();
