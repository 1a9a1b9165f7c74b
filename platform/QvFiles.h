#pragma once
// File-system services. None of them throws: failures come back as false, -1 or nullopt.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Creates the folder and any missing parents; true when it exists afterwards.
bool QvForceDirectories(const std::string& aPath);
bool QvDirectoryExists(const std::string& aPath);
// Whether a regular file (not a folder) exists under that name.
bool QvFileExists(const std::string& aPath);
// Size in bytes, -1 when the file cannot be read.
int64_t QvFileSize(const std::string& aPath);
bool QvRenameFile(const std::string& aFrom, const std::string& aTo);
bool QvDeleteFile(const std::string& aPath);
// The whole file's bytes; nullopt when it cannot be read.
std::optional<std::string> QvReadFile(const std::string& aPath);
// Last write time in milliseconds since 1970-01-01 UTC (base/QvDate turns it into local time).
std::optional<int64_t> QvFileLastWriteUnixMs(const std::string& aPath);
// Names (without folder) of the regular files directly in a folder; empty when it cannot be read.
std::vector<std::string> QvListFileNames(const std::string& aDirectory);
