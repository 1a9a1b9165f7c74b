/*
 * Sets and removes this process's environment variables from UTF-8 names and values; an empty name
 * is refused.
 */
#include "platform/QvEnvironment.h"

#include <windows.h>

#include "platform/win32/QvWide.h"

bool QvSetEnvironmentValue(const std::string& aName, const std::string& aValue) {
  if (aName.empty()) return false;
  return SetEnvironmentVariableW(QvWiden(aName).c_str(), QvWiden(aValue).c_str()) != 0;
}

bool QvUnsetEnvironmentValue(const std::string& aName) {
  if (aName.empty()) return false;
  // A variable that was never there counts as removed.
  if (SetEnvironmentVariableW(QvWiden(aName).c_str(), nullptr)) return true;
  return GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}
