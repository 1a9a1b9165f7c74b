#pragma once
// Byte and text conversions of the byte-stream channels. Received bytes become text one byte per
// character (the character with the byte's code, 0-255); outgoing text goes out in a code page.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Each byte as the character of the same code (Latin-1 to our UTF-8 text).
std::string QvBytesToText(std::string_view aBytes);
std::string QvBytesToText(const std::vector<uint8_t>& aBytes);
// Each character of code 0-255 as the byte of the same code; any other character becomes '?'.
std::string QvTextToLatin1(std::string_view aText);
// The text in Windows code page aCodePage. Raises "Code page <n> is not supported" for a code
// page this platform does not know.
std::string QvTextToCodePage(std::string_view aText, int32_t aCodePage);
