/*
 * Turns host strings into code-unit views and makes host strings from UTF-8, with null standing
 * for the empty text both ways.
 */
#include "host/QvBstr.h"

#include <string>

#include "core/QvUtf.h"

std::u16string_view QvBstrView(const char16_t* aText) {
  return aText == nullptr ? std::u16string_view() : std::u16string_view(aText, QvBstrLen(aText));
}

char16_t* QvBstrFromUtf8(std::string_view aText) {
  // No host string is allocated here, so the caller gets null, which QvBstrView reads back as
  // empty.
  if (aText.empty()) return nullptr;
  const std::u16string wide = Utf8ToUtf16(aText);
  return QvBstrAlloc(wide.data(), static_cast<uint32_t>(wide.size()));
}
