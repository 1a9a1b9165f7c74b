// Version information read from the module's string table.
#include "base/uQV_Base.h"
#include "platform/QvLocale.h"
#include "platform/QvResources.h"

namespace {

constexpr int kFirstStringId = 10000;
constexpr int kMaxMissesInARow = 11;
constexpr size_t kMaxStringLength = 1024;

// A field of a dd/mm/yyyy text by position; 1 when it is not a number.
int DatePart(const std::string& aText, size_t aStart, size_t aLength) {
  // dd/mm/yyyy by 0-based offset: day at 0, month at 3, year at 6; a missing or non-numeric field
  // reads as 1.
  std::string part = aStart < aText.size() ? aText.substr(aStart, aLength) : std::string();
  if (part.empty()) return 1;
  int value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

void tQV_ApplicationInfo::Load() {
  tQV_ApplicationHistory* current = nullptr;
  int misses = 0;
  // Reads consecutive string ids and stops after 11 missing or empty ones in a row, so gaps of up
  // to ten ids are bridged.
  for (int id = kFirstStringId; misses < kMaxMissesInARow; ++id) {
    auto found = QvLoadResourceString(id);
    if (!found || found->empty()) {
      ++misses;
      continue;
    }
    misses = 0;
    std::string text = Utf16Left(*found, kMaxStringLength);
    std::string key = AsciiUpper(GetToken(text, 1, '='));
    // Everything after the first "=", so a value may itself contain "=".
    std::string value = GetToken(text, 2, '=', true);

    if (key == "$APPDESCRIPTION") {
      fDescription = value;
    } else if (key == "$COPYRIGHT") {
      fCopyright = value;
    } else if (key == "$VERSION") {
      fVersion = value;
      // Each $VERSION opens a history entry; the $AUTHOR, $RELEASEDATE and $TEXT lines after it
      // fill that entry, and those before any version only set the top-level fields or are
      // dropped.
      fHistory.emplace_back(value);
      current = &fHistory.back();
    } else if (key == "$AUTHOR") {
      if (current) current->fAuthor = value;
    } else if (key == "$RELEASEDATE") {
      // An impossible date (such as 31/02) is skipped rather than failing the library's load.
      auto date = TryEncodeDate(DatePart(value, 6, 4), DatePart(value, 3, 2), DatePart(value, 0, 2));
      if (date) {
        // With several versions fReleaseDate ends as the last valid release date read.
        fReleaseDate = *date;
        if (current) current->fReleaseDate = *date;
      }
    } else if (key == "$PTEXT" || key == "$TEXT") {
      if (current) current->fText.push_back(value);
    }
  }
}

std::string tQV_ApplicationInfo::VersionString() const {
  QvDateParts p = DecodeDateTime(fReleaseDate);
  return "[" + fVersion + " - " + QvFormatShortDate(p.Year, p.Month, p.Day) + "]";
}
