#pragma once
// Changing the process's environment, as QvEnvironmentValue (QvPaths.h) and child processes see
// it (on Windows the system's environment block, not the C runtime's copy).
#include <string>

// Sets aName to aValue; false when the system refuses.
bool QvSetEnvironmentValue(const std::string& aName, const std::string& aValue);
// Removes aName; true when it is not set afterwards.
bool QvUnsetEnvironmentValue(const std::string& aName);
