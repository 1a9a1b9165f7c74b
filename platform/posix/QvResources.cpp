/*
 * Serves text and binary resources built into the program. Strings come from a map parsed once
 * from the version-history source. Binary entries are found by a linear scan of a list that ends
 * at a null name. Both lookups return a copy, or nullopt when nothing matches.
 */
#include "platform/QvResources.h"

#include <map>
#include <string_view>

#include "platform/posix/QvText.h"
#include "platform/posix/QvResourceTables.h"

namespace {

const std::map<int, std::string>& StringTable() {
  // Built on the first call only, and C++ makes that initialisation thread-safe, so concurrent
  // first lookups parse the source once.
  static const std::map<int, std::string> table = [] {
    std::map<int, std::string> t;
    std::string_view src(kQvStringTableSource);
    while (!src.empty()) {
      size_t end = src.find('\n');
      std::string_view line = src.substr(0, end);
      src = end == std::string_view::npos ? std::string_view() : src.substr(end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      size_t eq = line.find('=');
      if (line.empty() || line.front() == '#' || eq == std::string_view::npos || eq == 0) continue;
      int id = 0;
      bool digits = true;
      for (char c : line.substr(0, eq)) {
        // Checked before each multiply, so id stays within int: 100000000 * 10 + 9 still fits, and
        // a longer number drops the line.
        if (c < '0' || c > '9' || id > 100000000) { digits = false; break; }
        id = id * 10 + (c - '0');
      }
      // Text after the first '=' is kept whole, so "12=a=b" maps 12 to "a=b"; a number that
      // appears twice keeps its last line.
      if (digits) t[id] = std::string(line.substr(eq + 1));
    }
    return t;
  }();
  return table;
}

}  // namespace

std::optional<std::string> QvLoadResourceString(int aId) {
  const auto& t = StringTable();
  auto it = t.find(aId);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> QvLoadResourceData(const std::string& aName) {
  // Resource names compare case-insensitively, as on the original platform.
  for (const QvRawResource* r = kQvRawResources; r->Name; ++r)
    if (QvAsciiSameText(r->Name, aName)) return std::string(reinterpret_cast<const char*>(r->Data), r->Size);
  return std::nullopt;
}
