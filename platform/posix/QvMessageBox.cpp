#include "platform/QvMessageBox.h"

#include <cstdio>

// The library runs inside a host process with no desktop message box of its own here: the text
// goes to standard error and the caller logs it.
bool QvShowMessageBox(bool aIsError, const std::string& aText) {
  std::fprintf(stderr, "%s: %s\n", aIsError ? "Error" : "Information", aText.c_str());
  std::fflush(stderr);
  return false;
}
