#include "platform/QvCodePage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

// iconv's name for a Windows code page number.
std::string IconvName(int aCodePage) {
  if (aCodePage == 65001) return "UTF-8";
  if (aCodePage == 20127) return "ASCII";
  if (aCodePage >= 28591 && aCodePage <= 28606) return "ISO-8859-" + std::to_string(aCodePage - 28590);
  if (aCodePage == 1200) return "UTF-16LE";
  if (aCodePage == 1201) return "UTF-16BE";
  return "CP" + std::to_string(aCodePage);
}

// Length of the UTF-8 sequence that starts with aLead (1 for a stray byte, so we always advance).
size_t SequenceLength(unsigned char aLead) {
  if (aLead >= 0xF0 && aLead <= 0xF4) return 4;
  if (aLead >= 0xE0) return 3;
  if (aLead >= 0xC2 && aLead < 0xE0) return 2;
  return 1;
}

}  // namespace

int QvAnsiCodePage() { return 1252; }

std::optional<std::string> QvEncodeCodePage(std::string_view aUtf8, int aCodePage) {
  if (aCodePage == 65001) return std::string(aUtf8);
  if (aCodePage <= 0) return std::nullopt;
  iconv_t cd = iconv_open(IconvName(aCodePage).c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;

  std::string out;
  char buffer[1024];
  char* in = const_cast<char*>(aUtf8.data());
  size_t inLeft = aUtf8.size();
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, outPtr);
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // A character the code page cannot hold, or a malformed sequence: one '?' for it.
    const size_t skip = std::min(SequenceLength(static_cast<unsigned char>(*in)), inLeft);
    in += skip;
    inLeft -= skip;
    out += '?';
  }
  // Flush any shift state (stateful encodings).
  char* outPtr = buffer;
  size_t outLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  out.append(buffer, outPtr);
  iconv_close(cd);
  return out;
}
