#pragma once
// Reads a device log back as entries: kind and text, with an entry that spans lines (the HTTP
// channel's "Read" entry carries a CR LF) joined again.
#include <regex>
#include <string>
#include <vector>

#include "tests/base/TempFolder.h"

struct LogEntry {
  bool Error = false;
  std::string Text;
};

inline std::vector<LogEntry> ReadLogEntries(const std::string& aPath) {
  // An entry may hold lone CR or LF characters (terminators a channel waited for): [\s\S] keeps them.
  static const std::regex kLineRe(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3} - (ERROR - )?([\s\S]*)$)");
  std::vector<LogEntry> entries;
  for (const std::string& line : ReadCrLfLines(aPath)) {
    std::smatch m;
    if (std::regex_match(line, m, kLineRe)) {
      entries.push_back({m[1].matched, m[2].str()});
    } else if (!entries.empty()) {
      entries.back().Text += "\r\n" + line;
    } else {
      entries.push_back({false, "<malformed: " + line + ">"});
    }
  }
  return entries;
}

inline std::vector<std::string> EntryTexts(const std::vector<LogEntry>& aEntries) {
  std::vector<std::string> texts;
  for (const auto& e : aEntries) texts.push_back(e.Text);
  return texts;
}
