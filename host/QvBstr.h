#pragma once
// Host strings (the system string allocator of platform/QvBstr.h) as views and from UTF-8.
#include <string_view>

#include "platform/QvBstr.h"

// A host string as a view of its code units; null gives the empty view.
std::u16string_view QvBstrView(const char16_t* aText);
// A new host string holding the UTF-8 text; null for the empty text.
char16_t* QvBstrFromUtf8(std::string_view aText);
