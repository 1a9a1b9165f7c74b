#include "io/QvPersonalDataMask.h"

#include <string_view>

namespace {

// Field names of the shopper, lower case: the service's JSON members and the host's receipt
// elements. Store, merchant and voucher fields are not among them.
const char* const kPersonalNames[] = {
    "firstname",        "lastname",          "middlename",          "fullname",          "surname",
    "address",          "city",              "province",            "postcode",          "zipcode",
    "documentnumber",   "documentexpirydate", "dateofbirth",        "birthdate",         "email",
    "mobileno",         "mobileprefix",      "mobilenumber",        "phone",             "fiscalcode",
    "customername",     "customersurname",   "customeraddress",     "customerzipcode",   "customercity",
    "customerprovince", "customeridnumber",  "customerdateofbirth", "customeremail",     "customeridemail",
    "customermobilenumber", "customerfiscalcode", "customertaxcode", "shoppername",
};

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A voucher's printed text holds the shopper's data in free form: the text the service sends
// (the JSON member "buffer" of its file) and its lines as printed (the XML <line> of the print
// document, the <Value> of a printer command) are masked as a whole. The voucher number stays in
// its own member.
const char* const kVoucherTextJson[] = {"buffer"};
const char* const kVoucherTextXml[] = {"line", "value"};

template <size_t N>
bool IsOneOf(std::string_view aName, const char* const (&aNames)[N]) {
  for (const char* name : aNames) {
    std::string_view candidate(name);
    if (candidate.size() != aName.size()) continue;
    bool same = true;
    for (size_t i = 0; i < aName.size() && same; ++i) {
      char c = aName[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == candidate[i];
    }
    if (same) return true;
  }
  return false;
}

bool IsPersonalJson(std::string_view aName) { return IsOneOf(aName, kPersonalNames) || IsOneOf(aName, kVoucherTextJson); }
bool IsPersonalXml(std::string_view aName) { return IsOneOf(aName, kPersonalNames) || IsOneOf(aName, kVoucherTextXml); }

const char* const kMask = "********";

// The value of a JSON member whose name ends at aText[aAt] (the name's closing quote, perhaps
// escaped): [aStart, aEnd) of a string's content or of a number. False for null, true, false,
// objects and arrays, and for anything that is not a member.
bool JsonValue(const std::string& aText, size_t aAt, size_t& aStart, size_t& aEnd) {
  size_t i = aAt;
  const bool escaped = i < aText.size() && aText[i] == '\\';
  if (escaped) ++i;
  if (i >= aText.size() || aText[i] != '"') return false;
  ++i;
  while (i < aText.size() && aText[i] == ' ') ++i;
  if (i >= aText.size() || aText[i] != ':') return false;
  ++i;
  while (i < aText.size() && aText[i] == ' ') ++i;
  if (i >= aText.size()) return false;
  if (escaped && aText.compare(i, 2, "\\\"") == 0) {
    // A JSON text inside a string: the value ends at the next escaped quote.
    aStart = i + 2;
    const size_t end = aText.find("\\\"", aStart);
    aEnd = end == std::string::npos ? aText.size() : end;
    return true;
  }
  if (!escaped && aText[i] == '"') {
    aStart = i + 1;
    size_t end = aStart;
    while (end < aText.size() && aText[end] != '"') end += aText[end] == '\\' ? 2 : 1;
    aEnd = end > aText.size() ? aText.size() : end;
    return true;
  }
  if (aText[i] == '-' || aText[i] == '+' || (aText[i] >= '0' && aText[i] <= '9')) {
    aStart = i;
    size_t end = i;
    while (end < aText.size() && std::string_view("0123456789+-.eE").find(aText[end]) != std::string_view::npos) ++end;
    aEnd = end;
    return true;
  }
  return false;
}

}  // namespace

std::string MaskPersonalData(const std::string& aText) {
  std::string out;
  size_t copied = 0;  // aText[0, copied) is in out
  size_t i = 0;
  while (i < aText.size()) {
    if (!IsNameChar(aText[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < aText.size() && IsNameChar(aText[i])) ++i;
    if (i >= aText.size()) continue;
    const std::string_view name = std::string_view(aText).substr(start, i - start);
    size_t valueStart = std::string::npos;
    size_t valueEnd = std::string::npos;
    if (aText[i] == '>' && start > 0 && aText[start - 1] == '<') {  // an opening tag, not </x>
      if (!IsPersonalXml(name)) continue;
      valueStart = i + 1;
      valueEnd = aText.find('<', valueStart);
      if (valueEnd == std::string::npos) valueEnd = aText.size();
    } else if (start > 0 && aText[start - 1] == '"') {
      if (!IsPersonalJson(name) || !JsonValue(aText, i, valueStart, valueEnd)) continue;
    }
    if (valueStart == std::string::npos || valueEnd <= valueStart) continue;  // empty: nothing to hide
    out.append(aText, copied, valueStart - copied);
    out += kMask;
    copied = valueEnd;
    i = valueEnd;
  }
  if (copied == 0) return aText;
  out.append(aText, copied, std::string::npos);
  return out;
}
