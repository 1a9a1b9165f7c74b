/*
 * Finds a device's own daily log files in a folder by their names and deletes those whose day is
 * older than the retention window, and reads the retention setting from text. QvDeleteExpiredLogs
 * lists the folder and asks DayOfLogName for each name's yyyymmdd. It then compares that day as
 * text against today's and against the oldest kept day; eight-digit compact days sort as text in
 * date order.
 */
#include "io/QvLogRetention.h"

#include <string_view>

#include "platform/QvFiles.h"
#include "platform/QvPaths.h"

namespace {

bool AllDigits(std::string_view aText) {
  if (aText.empty()) return false;
  for (char c : aText)
    if (c < '0' || c > '9') return false;
  return true;
}

// The yyyymmdd of one of the device's own log names, "" for any other name.
std::string DayOfLogName(std::string_view aName, std::string_view aStem) {
  // With stem "Dev", the name must start with "Dev_" and have more after it, so "Dev_" alone or
  // "Device_..." give "".
  if (aName.size() <= aStem.size() + 1 || aName.substr(0, aStem.size()) != aStem || aName[aStem.size()] != '_')
    return {};
  std::string_view rest = aName.substr(aStem.size() + 1);
  if (rest.size() < 4 || rest.substr(rest.size() - 4) != ".log") return {};
  rest.remove_suffix(4);
  // A shorter rest yields fewer than eight characters, which then fails both size checks below.
  const std::string_view day = rest.substr(0, 8);
  if (!AllDigits(day)) return {};
  if (rest.size() == 8) return std::string(day);
  // A size rotation of that day's file: _ and a 17-digit time stamp.
  if (rest.size() == 8 + 1 + 17 && rest[8] == '_' && AllDigits(rest.substr(9))) return std::string(day);
  return {};
}

}  // namespace

int QvDeleteExpiredLogs(const std::string& aDirectory, const std::string& aStem, int aDays, TDateTime aToday,
                        const std::string& aKeep) {
  if (aDays < 0 || aStem.empty() || aDirectory.empty()) return 0;
  const std::string today = DateToCompact(aToday);
  // With aDays 0 only today's day is kept; with 7, a file of eight days ago goes and one of seven
  // days ago stays, as do any later days.
  const std::string oldestKept = DateToCompact(aToday - aDays);
  std::string folder = aDirectory;
  // The separator is added unless one is already there, so folder + name can be compared to aKeep;
  // folder is never empty here.
  if (std::string_view(kQvPathDelims).find(folder.back()) == std::string_view::npos) folder += kQvPathDelim;
  int deleted = 0;
  for (const std::string& name : QvListFileNames(aDirectory)) {
    const std::string day = DayOfLogName(name, aStem);
    if (day.empty() || day == today || day >= oldestKept) continue;
    const std::string path = folder + name;
    if (path == aKeep) continue;
    // A file that cannot be deleted is not counted and the loop goes on.
    if (QvDeleteFile(path)) ++deleted;
  }
  return deleted;
}

int QvParseRetentionDays(const std::string& aValue) {
  std::string_view text(aValue);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // More than five digits are refused before stoi, so it cannot overflow; an empty text, a sign or
  // an inner blank give -1.
  if (!AllDigits(text) || text.size() > 5) return -1;
  const int days = std::stoi(std::string(text));
  return days <= 36500 ? days : -1;
}
