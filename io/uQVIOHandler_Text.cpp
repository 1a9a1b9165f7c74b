/*
 * Converts between raw channel bytes and the program's UTF-8 text. Incoming bytes map one-to-one
 * onto the characters 0-255. Outgoing text is encoded either in Latin-1, with '?' for anything out
 * of range, or in a platform code page.
 */
#include "io/uQVIOHandler_Text.h"

#include "core/QvError.h"
#include "core/QvUtf.h"
#include "platform/QvCodePage.h"

std::string QvBytesToText(std::string_view aBytes) {
  std::string text;
  text.reserve(aBytes.size());
  for (char c : aBytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | (b >> 6));
      text += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return text;
}

std::string QvBytesToText(const std::vector<uint8_t>& aBytes) {
  return QvBytesToText(std::string_view(reinterpret_cast<const char*>(aBytes.data()), aBytes.size()));
}

std::string QvTextToLatin1(std::string_view aText) {
  std::string bytes;
  for (char16_t unit : Utf8ToUtf16(aText)) {
    // A high surrogate is above 0xFF and so already produced a single '?' for the whole pair.
    if (unit >= 0xDC00 && unit <= 0xDFFF) continue;  // second half of a pair: its '?' is out already
    bytes += unit <= 0xFF ? static_cast<char>(unit) : '?';
  }
  return bytes;
}

std::string QvTextToCodePage(std::string_view aText, int32_t aCodePage) {
  auto bytes = QvEncodeCodePage(aText, aCodePage);
  // An empty result from the encoder means the code page is unknown here.
  if (!bytes) throw EQvError("Code page " + std::to_string(aCodePage) + " is not supported");
  return *bytes;
}
