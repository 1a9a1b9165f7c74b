#pragma once
// The error lines of a device log's last operation: an answer's error text is often the outcome
// ("Country CH not found in list"), while the log holds the cause (the service's Error reply, the
// refused connection).
#include <string>
#include <vector>

// Up to aCount lines of the last operation in aLogFile (after its last banner line) that tell of
// an error, oldest first, each cut to 300 characters; none when the log tells of no error (the
// answer's own error text is then the whole story).
// Reads at most the file's last 256 KiB; an unreadable file gives none.
std::vector<std::string> TfLastErrorLines(const std::string& aLogFile, std::size_t aCount);
