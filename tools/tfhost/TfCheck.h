#pragma once
// "tfhost check": what a person at the till runs, with the store's request, to see in a minute
// whether the library can work on this machine (TfCheck.cpp).
#include <string>
#include <vector>

// aArgs are the words after "check"; aDefaultLibrary is the library tfhost loads by default.
// Exit status: 0 everything is in order, 1 something is wrong (the report says what), 2 the
// library cannot be loaded, 64 a usage error.
int QvTfCheckMain(const std::vector<std::string>& aArgs, const std::string& aDefaultLibrary);
