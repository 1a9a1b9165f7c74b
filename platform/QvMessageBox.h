#pragma once
// Modal message box with one OK button. Returns false when no box could be shown (no desktop);
// the text has then gone to standard error and the caller should log it.
#include <string>

bool QvShowMessageBox(bool aIsError, const std::string& aText);
