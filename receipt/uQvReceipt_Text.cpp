// krptUtil: NormalizeText and ChangeXMLEncoding, with the two single-byte code pages as our own
// tables (no conversion library whose failures would differ from platform to platform).
#include <array>
#include <cstdint>

#include "core/QvUtf.h"
#include "platform/QvCodePage.h"
#include "receipt/uQvReceipt_Util.h"

namespace {

constexpr char16_t kUndefined = 0xFFFD;

// Windows-1252 bytes 0x80..0xFF. Its five unassigned bytes map to the C1 controls of the same value
// (as the platform does), so they round-trip; 0xA0..0xFF equal Latin-1. Only ToCp1252 reads it.
constexpr std::array<char16_t, 128> kCp1252 = [] {
  std::array<char16_t, 128> t{};
  constexpr char16_t k80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  for (int i = 0; i < 32; ++i) t[i] = k80[i];
  for (int i = 32; i < 128; ++i) t[i] = static_cast<char16_t>(0x80 + i);
  return t;
}();

// Windows-1253 (Greek) bytes 0x80..0xFF. Unassigned bytes in 0x80..0x9F map to the C1 control of
// the same value; the unassigned 0xAA, 0xD2 and 0xFF become U+FFFD.
constexpr std::array<char16_t, 128> kCp1253 = [] {
  std::array<char16_t, 128> t{};
  constexpr char16_t k80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x0088, 0x2030, 0x008A, 0x2039, 0x008C, 0x008D, 0x008E, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x0098, 0x2122, 0x009A, 0x203A, 0x009C, 0x009D, 0x009E, 0x009F};
  constexpr char16_t kA0[32] = {0x00A0, 0x0385, 0x0386, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
                                0x00A8, 0x00A9, kUndefined, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x2015,
                                0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x0384, 0x00B5, 0x00B6, 0x00B7,
                                0x0388, 0x0389, 0x038A, 0x00BB, 0x038C, 0x00BD, 0x038E, 0x038F};
  for (int i = 0; i < 32; ++i) t[i] = k80[i];
  for (int i = 0; i < 32; ++i) t[32 + i] = kA0[i];
  // 0xC0..0xFE: the Greek letters in Unicode order from U+0390.
  for (int b = 0xC0; b <= 0xFE; ++b) t[b - 0x80] = static_cast<char16_t>(0x0390 + (b - 0xC0));
  t[0xD2 - 0x80] = kUndefined;
  t[0xFF - 0x80] = kUndefined;
  return t;
}();

// One Windows-1252 byte per character; '?' for what the code page cannot hold.
std::string ToCp1252(std::u16string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (size_t i = 0; i < aText.size(); ++i) {
    char16_t c = aText[i];
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < aText.size() && aText[i + 1] >= 0xDC00 && aText[i + 1] <= 0xDFFF)
      ++i;  // one character, one '?'
    char byte = '?';
    for (int k = 0; k < 32; ++k)
      if (kCp1252[k] == c) {
        byte = static_cast<char>(0x80 + k);
        break;
      }
    out += byte;
  }
  return out;
}

std::u16string FromSingleByte(std::string_view aBytes, const std::array<char16_t, 128>& aTable) {
  std::u16string out;
  out.reserve(aBytes.size());
  for (char ch : aBytes) {
    auto b = static_cast<unsigned char>(ch);
    out += b < 0x80 ? static_cast<char16_t>(b) : aTable[b - 0x80];
  }
  return out;
}

}  // namespace

std::string krptUtil::NormalizeText(std::string_view aText) {
  std::u16string s = Utf8ToUtf16(aText);
  for (char16_t& c : s) {
    switch (c) {
      case u'À': c = u'A'; break;
      case u'Ù': c = u'U'; break;
      case u'È':
      case u'É': c = u'E'; break;
      case u'Ò':
      case u'Ö': c = u'O'; break;
      case u'Ç': c = u'C'; break;
      case u'Ï':
      case u'Ì': c = u'I'; break;
      case u'\u20AC': c = u'E'; break;
      default: break;
    }
  }
  std::u16string replaced;
  replaced.reserve(s.size());
  constexpr std::u16string_view kTotale = u"TOTALE";
  for (size_t i = 0; i < s.size();) {
    if (std::u16string_view(s).substr(i, kTotale.size()) == kTotale) {
      replaced += u"TOT.";
      i += kTotale.size();
    } else {
      replaced += s[i++];
    }
  }
  // One blank per UTF-16 unit outside 32..127, so the printed width stays that of the text.
  std::string out;
  out.reserve(replaced.size());
  for (char16_t c : replaced) out += (c < 32 || c > 127) ? ' ' : static_cast<char>(c);
  return out;
}

void krptUtil::ChangeXMLEncoding(pugi::xml_node aNode, std::string_view aCharset) {
  // Only "gr" changes anything: its texts arrive as single-byte Greek that was read in the
  // system's code page, and are read again as Greek. For any other charset the texts are kept as
  // typed: a round trip through a single-byte code page would only lose characters ("Łukasz"
  // becoming "?ukasz").
  if (!aNode || AsciiLower(aCharset) != "gr") return;
  const int ansi = QvAnsiCodePage();
  auto convert = [&](pugi::xml_node n) {
    std::string bytes;
    if (ansi == 1252) {
      bytes = ToCp1252(Utf8ToUtf16(n.value()));
    } else {
      // A system set to another code page wrote the bytes in that one.
      bytes = QvEncodeCodePage(n.value(), ansi).value_or(ToCp1252(Utf8ToUtf16(n.value())));
    }
    std::string text = Utf16ToUtf8(FromSingleByte(bytes, kCp1253));
    n.set_value(text.data(), text.size());
  };
  // Iterative depth-first walk in document order: a hostile document's depth costs no stack.
  pugi::xml_node cur = aNode;
  for (;;) {
    if (pugi::xml_node child = cur.first_child()) {
      cur = child;
      continue;
    }
    if (*cur.value()) convert(cur);
    while (cur != aNode && !cur.next_sibling()) cur = cur.parent();
    if (cur == aNode) break;
    cur = cur.next_sibling();
  }
}
