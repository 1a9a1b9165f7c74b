#pragma once
// The BSTR layout strings cross the export boundary in: a malloc block of a 4-byte little-endian
// byte count, the UTF-16 code units and a 2-byte zero, handed around as a pointer to the first
// code unit; null is the empty string. The exported Sys* functions are thin wrappers of these.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Null when the block cannot be allocated or the length does not fit the byte count.
char16_t* QvBstrAlloc(const char16_t* aText, uint32_t aLength);
void QvBstrFree(char16_t* aText);
// Code units, from the byte count (odd counts round down).
uint32_t QvBstrLen(const char16_t* aText);

// A host string as a view of its code units; null gives the empty view.
std::u16string_view QvBstrView(const char16_t* aText);
// A new host string holding the UTF-8 text; null for the empty text.
char16_t* QvBstrFromUtf8(std::string_view aText);
