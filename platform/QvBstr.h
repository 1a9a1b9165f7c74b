#pragma once
// The system string allocator of the export boundary (OLE wide strings, BSTR): a length-prefixed
// UTF-16 buffer handed around as a pointer to its first code unit; null is the empty string.
// On Windows these are OLEAUT32's functions, so the host frees what we return with its own
// SysFreeString. Elsewhere the library implements the layout itself: a malloc block of a 4-byte
// little-endian byte count, the code units and a 2-byte zero.
#include <cstdint>

// Null when the block cannot be allocated or the length does not fit the byte count.
char16_t* QvBstrAlloc(const char16_t* aText, uint32_t aLength);
void QvBstrFree(char16_t* aText);
// Code units, from the byte count (odd counts round down).
uint32_t QvBstrLen(const char16_t* aText);
