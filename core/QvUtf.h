#pragma once
// UTF-8 inside, UTF-16 only where a rule counts UTF-16 code units or at the export boundary.
// Every conversion between the two goes through here. Malformed input never fails: each bad
// sequence or lone surrogate becomes U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

std::u16string Utf8ToUtf16(std::string_view aText);
std::string Utf16ToUtf8(std::u16string_view aText);

// Whether the text is well-formed UTF-16 (no lone surrogates).
bool IsValidUtf16(std::u16string_view aText);
// Whether the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view aText);

// Length in UTF-16 code units of a UTF-8 text.
size_t Utf16Length(std::string_view aText);
// The first aUnits UTF-16 code units of a UTF-8 text (a surrogate pair cut in half is dropped).
std::string Utf16Left(std::string_view aText, size_t aUnits);

// Each UTF-16 code unit above 127 becomes '?' (a character outside the BMP gives "??"): the
// 7-bit form that the service's hashes are computed over.
std::string ToAsciiQuestion(std::string_view aText);

// ASCII-only case mapping and comparisons (names, keys and spellings compare this way).
std::string AsciiLower(std::string_view aText);
std::string AsciiUpper(std::string_view aText);
bool SameText(std::string_view a, std::string_view b);
// Removes leading and trailing characters up to and including the blank (control characters too).
std::string TrimText(std::string_view aText);
