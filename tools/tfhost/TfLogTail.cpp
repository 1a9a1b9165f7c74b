/*
 * Picks out the error lines of the last operation in a device log. The file's tail is read line by
 * line, and each banner line empties the lines collected so far. What remains after the last
 * banner is filtered by keyword and cut to the newest aCount lines.
 */
#include "tools/tfhost/TfLogTail.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace {

std::string Lower(std::string aText) {
  std::transform(aText.begin(), aText.end(), aText.begin(), [](unsigned char c) { return std::tolower(c); });
  return aText;
}

bool TellsOfAnError(const std::string& aLine) {
  const std::string line = Lower(aLine);
  // Matching is done on the lowered line, so "Error", "TIMEOUT" and "Failed" all count, and any
  // one word is enough.
  for (const char* word : {" - error - ", "error", "fail", "lost", "refused", "timeout", "time-out", "exception",
                           "cannot", "unable"})
    if (line.find(word) != std::string::npos) return true;
  return false;
}

// The banner a device writes before each operation: 60 dashes and the method's name.
bool IsBanner(const std::string& aLine) { return aLine.find(std::string(60, '-')) != std::string::npos; }

std::vector<std::string> Last(const std::vector<std::string>& aLines, std::size_t aCount) {
  const std::size_t from = aLines.size() > aCount ? aLines.size() - aCount : 0;
  std::vector<std::string> out;
  for (std::size_t i = from; i < aLines.size(); ++i)
    out.push_back(aLines[i].size() > 300 ? aLines[i].substr(0, 300) + " …" : aLines[i]);
  return out;
}

}  // namespace

std::vector<std::string> TfLastErrorLines(const std::string& aLogFile, std::size_t aCount) {
  std::ifstream in(aLogFile, std::ios::binary);
  if (!in || aCount == 0) return {};
  constexpr std::streamoff kTail = 256 * 1024;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // For a 300 KiB log, reading starts at 44 KiB; a smaller log is read whole.
  const std::streamoff from = size > kTail ? size - kTail : 0;
  in.seekg(from);
  std::string line;
  if (from > 0) std::getline(in, line);  // a line cut by the seek is not shown
  std::vector<std::string> operation;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsBanner(line)) {
      operation.clear();
      continue;
    }
    // START and STOP frame the device's life, not the operation.
    if (line.find("*** START ***") != std::string::npos || line.find("*** STOP ***") != std::string::npos) continue;
    if (!line.empty()) operation.push_back(line);
  }
  std::vector<std::string> errors;
  std::copy_if(operation.begin(), operation.end(), std::back_inserter(errors), TellsOfAnError);
  return Last(errors, aCount);
}
