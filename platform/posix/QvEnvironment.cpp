/*
 * Sets a process environment variable, overwriting any old value, or removes one, with setenv and
 * unsetenv; true means the call succeeded.
 */
#include "platform/QvEnvironment.h"

#include <cstdlib>

bool QvSetEnvironmentValue(const std::string& aName, const std::string& aValue) {
  return ::setenv(aName.c_str(), aValue.c_str(), 1) == 0;
}

bool QvUnsetEnvironmentValue(const std::string& aName) { return ::unsetenv(aName.c_str()) == 0; }
