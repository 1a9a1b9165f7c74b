#pragma once
// Text to bytes in a Windows code page, for channels whose peer expects that encoding.
#include <optional>
#include <string>
#include <string_view>

// The code page the system's "ANSI" texts use: on Windows the one the system is set to (GetACP),
// elsewhere Windows-1252, the Western code page most stores' systems run.
int QvAnsiCodePage();

// aUtf8 encoded in the Windows code page aCodePage (65001 is UTF-8, 1252 Western European, ...).
// A character the code page cannot hold becomes '?'. nullopt when this platform does not know
// the code page.
std::optional<std::string> QvEncodeCodePage(std::string_view aUtf8, int aCodePage);
