#pragma once
// The retention of a device's daily logs (LogRetentionDays): its files of days that lie more than
// aDays days before aToday are deleted. Only the device's own files are touched (aStem_yyyymmdd.log
// and their size rotations aStem_yyyymmdd_yyyymmddhhnnsszzz.log), never aToday's file nor aKeep
// (the file being written, which may be of an earlier day). The folder may be shared by other
// devices and processes: a file another process still holds, or one it has deleted first, is
// skipped. Returns the number of files deleted.
#include <string>

#include "base/QvDate.h"

int QvDeleteExpiredLogs(const std::string& aDirectory, const std::string& aStem, int aDays, TDateTime aToday,
                        const std::string& aKeep);

// A LogRetentionDays value: a whole number of days from 0 to 36500, else -1 (retention off).
int QvParseRetentionDays(const std::string& aValue);
