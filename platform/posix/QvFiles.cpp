/*
 * File system helpers over std::filesystem and stat. They report failure as false, -1, nullopt or
 * an empty list instead of throwing, and the error_code overloads keep filesystem exceptions out.
 * Creating folders, renaming and deleting first consult QV_FAULT, so a test can force those to
 * fail.
 */
#include "platform/QvFiles.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/QvFaultInjection.h"

namespace fs = std::filesystem;

bool QvForceDirectories(const std::string& aPath) {
  if (aPath.empty() || QV_FAULT("folder create")) return false;
  std::error_code ec;
  fs::create_directories(aPath, ec);
  // Success means the directory exists afterwards, so an existing directory counts as success and
  // the error from create_directories is not used.
  return fs::is_directory(aPath, ec);
}

bool QvDirectoryExists(const std::string& aPath) {
  std::error_code ec;
  return !aPath.empty() && fs::is_directory(aPath, ec);
}

bool QvFileExists(const std::string& aPath) {
  std::error_code ec;
  return !aPath.empty() && fs::is_regular_file(aPath, ec);
}

int64_t QvFileSize(const std::string& aPath) {
  struct stat st{};
  if (aPath.empty() || ::stat(aPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool QvRenameFile(const std::string& aFrom, const std::string& aTo) {
  if (QV_FAULT("file rename")) return false;
  std::error_code ec;
  fs::rename(aFrom, aTo, ec);
  return !ec;
}

bool QvDeleteFile(const std::string& aPath) {
  std::error_code ec;
  // A missing file returns false before QV_FAULT runs, so it uses up no fault-injection point.
  return QvFileExists(aPath) && !QV_FAULT("file delete") && fs::remove(aPath, ec) && !ec;
}

std::optional<std::string> QvReadFile(const std::string& aPath) {
  if (!QvFileExists(aPath)) return std::nullopt;
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) return std::nullopt;
  return text.str();
}

std::optional<int64_t> QvFileLastWriteUnixMs(const std::string& aPath) {
  struct stat st{};
  if (aPath.empty() || ::stat(aPath.c_str(), &st) != 0) return std::nullopt;
  // Milliseconds come from st_mtim's seconds and nanoseconds. Unlike QvFileSize, this also answers
  // for a directory.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

std::vector<std::string> QvListFileNames(const std::string& aDirectory) {
  std::vector<std::string> names;
  std::error_code ec;
  if (aDirectory.empty()) return names;
  // The listing stops at the first iteration error and returns the names gathered so far. It keeps
  // leaf names of regular files only, and skips entries whose type cannot be read.
  for (fs::directory_iterator it(aDirectory, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError)) names.push_back(it->path().filename().string());
  }
  return names;
}
