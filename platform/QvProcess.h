#pragma once
// Starting other programs.
#include <string>

// The desktop's "open" action on a file, started detached; failures are ignored.
void QvShellOpen(const std::string& aPath);
