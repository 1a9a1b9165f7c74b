// The HTTP client's custom headers, kept the same way whatever library sends them.
#include "platform/uQV_HTTPClient.h"

#include "core/QvError.h"
#include "core/QvUtf.h"

namespace {

// A CR, LF or NUL would end the header, or the header block, early.
bool BreaksHeader(const std::string& aText) { return aText.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

}  // namespace

void tQV_HTTPClient::SetCustomHeader(const std::string& aName, const std::string& aValue) {
  if (aName.empty() || BreaksHeader(aName) || aName.find(':') != std::string::npos || BreaksHeader(aValue))
    throw EQvError("Invalid HTTP header " + ToAsciiQuestion(aName));
  for (auto& header : fCustomHeaders) {
    if (SameText(header.first, aName)) {
      header.second = aValue;
      return;
    }
  }
  fCustomHeaders.emplace_back(aName, aValue);
}
