#include "platform/QvFiles.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/QvClock.h"
#include "platform/QvFaultInjection.h"

namespace fs = std::filesystem;

namespace {

// Days from 1899-12-30 to a proleptic Gregorian date (civil-from-days inverted).
int64_t DaysSince1899(int aYear, unsigned aMonth, unsigned aDay) {
  int64_t y = static_cast<int64_t>(aYear) - (aMonth <= 2);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (aMonth + (aMonth > 2 ? -3 : 9)) + 2) / 5 + aDay - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t daysSinceUnixEpoch = era * 146097 + static_cast<int64_t>(doe) - 719468;
  return daysSinceUnixEpoch + 25569;  // 1899-12-30 is 25569 days before 1970-01-01
}

}  // namespace

bool QvForceDirectories(const std::string& aPath) {
  if (aPath.empty() || QV_FAULT("folder create")) return false;
  std::error_code ec;
  fs::create_directories(aPath, ec);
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

std::optional<TDateTime> QvFileLastWriteTime(const std::string& aPath) {
  struct stat st{};
  if (aPath.empty() || ::stat(aPath.c_str(), &st) != 0) return std::nullopt;
  QvLocalTimeParts t;
  if (!QvLocalTimeOf(st.st_mtim.tv_sec, t)) return std::nullopt;
  double days = static_cast<double>(DaysSince1899(t.Year, static_cast<unsigned>(t.Month), static_cast<unsigned>(t.Day)));
  int ms = static_cast<int>(st.st_mtim.tv_nsec / 1000000);
  double time = ((t.Hour * 60.0 + t.Minute) * 60.0 + t.Second) * 1000.0 + ms;
  return days + time / 86400000.0;
}

std::vector<std::string> QvListFileNames(const std::string& aDirectory) {
  std::vector<std::string> names;
  std::error_code ec;
  if (aDirectory.empty()) return names;
  for (fs::directory_iterator it(aDirectory, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError)) names.push_back(it->path().filename().string());
  }
  return names;
}
