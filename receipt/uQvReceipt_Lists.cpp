// Custom attributes: name=value entries compared without regard to letter case.
#include "core/QvUtf.h"
#include "receipt/uQvReceipt_Lists.h"

// Throws std::out_of_range for a bad index through at(); an entry named Color with value red gives
// Color=red.
std::string kReceiptCustomAttributes::Text(size_t aIndex) const {
  const Entry& e = fEntries.at(aIndex);
  return e.Name + "=" + e.Value;
}

// The first match wins, so a later duplicate added through Add is never returned; an absent name
// gives an empty string.
std::string kReceiptCustomAttributes::Get(std::string_view aName) const {
  for (const Entry& e : fEntries)
    if (SameText(e.Name, aName)) return e.Value;
  return {};
}

bool kReceiptCustomAttributes::Exists(std::string_view aName) const {
  for (const Entry& e : fEntries)
    if (SameText(e.Name, aName)) return true;
  return false;
}

void kReceiptCustomAttributes::Set(std::string_view aName, std::string_view aValue) {
  for (auto it = fEntries.begin(); it != fEntries.end(); ++it)
    if (SameText(it->Name, aName)) {
      // Returns right after erasing, so the invalidated iterator is never advanced; only the first
      // matching entry changes.
      if (aValue.empty())
        fEntries.erase(it);
      else
        it->Value = aValue;
      return;
    }
  if (!aValue.empty()) fEntries.push_back({std::string(aName), std::string(aValue)});
}

void kReceiptCustomAttributes::Add(std::string aName, std::string aValue) {
  fEntries.push_back({std::move(aName), std::move(aValue)});
}
