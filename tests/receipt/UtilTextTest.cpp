// NormalizeText and ChangeXMLEncoding.
#include <gtest/gtest.h>

#include <sstream>

#include "receipt/uQvReceipt.h"

namespace {

using U = krptUtil;

TEST(KrptUtilText, NormalizeText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"CAFFÈ €2 TOTALE", "CAFFE E2 TOT."},
      {"perché", "perch "},
      {"Öl\u00e9", "Ol "},
      {"ÀÙÈÉÒÖÇÏÌ€", "AUEEOOCIIE"},
      {"àùè", "   "},
      {"TOTALE TOTALE totale", "TOT. TOT. totale"},
      {"TOTALÈ", "TOT."},           // mapping comes before the replacement
      {"a\tb\x7f", "a b\x7f"},      // controls become blanks, DEL stays
      {"x\xF0\x9F\x98\x80y", "x  y"},  // one blank per UTF-16 unit
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(U::NormalizeText(c.in), c.out) << c.in;
}

std::string Converted(const char* aXml, const char* aCharset, const char* aPath = "/R") {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(aXml));
  U::ChangeXMLEncoding(doc.select_node(aPath).node(), aCharset);
  std::ostringstream os;
  doc.save(os, "", pugi::format_raw | pugi::format_no_declaration);
  return os.str();
}

TEST(KrptUtilText, ChangeXMLEncodingGreekOnlyForGr) {
  struct Case {
    const char* xml;
    const char* charset;
    const char* out;
  } cases[] = {
      {"<R><A>ÁÂÃ</A></R>", "gr", "<R><A>ΑΒΓ</A></R>"},
      {"<R><A>ÁÂÃ</A></R>", "GR", "<R><A>ΑΒΓ</A></R>"},
      // Any other charset keeps every text as typed, also what the Western code page cannot hold.
      {"<R><A>ÁÂÃ</A></R>", "it", "<R><A>ÁÂÃ</A></R>"},
      {"<R><A>Łukasz</A><B>Gőző Šimić</B></R>", "it", "<R><A>Łukasz</A><B>Gőző Šimić</B></R>"},
      {"<R><A>Ωx€ ð</A></R>", "EN", "<R><A>Ωx€ ð</A></R>"},
      {"<R><A>Ωx</A></R>", "", "<R><A>Ωx</A></R>"},
      {"<R><A>Ωx</A></R>", "gre", "<R><A>Ωx</A></R>"},
      // ò (0xF2) is Greek small final sigma; ¢ (0xA2) is Ά; the euro sign keeps its byte 0x80.
      {"<R><A>Ëïãáñéáóìüò €¢</A></R>", "gr", "<R><A>Λογαριασμός €Ά</A></R>"},
      // Attributes stay; nested texts at any depth change.
      {"<R k=\"Á\"><A><B><C>á</C></B>Â</A></R>", "gr", "<R k=\"Á\"><A><B><C>α</C></B>Β</A></R>"},
      // For "gr", what the Western code page cannot hold has no Greek byte: it becomes '?'.
      {"<R><A>Ωx</A></R>", "gr", "<R><A>?x</A></R>"},
      {"<R><A>Ωx</A></R>", "Gr", "<R><A>?x</A></R>"},
      // Bytes unassigned in the Greek code page become U+FFFD.
      {"<R><A>ª</A></R>", "gr", "<R><A>\xEF\xBF\xBD</A></R>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Converted(c.xml, c.charset), c.out) << c.xml << " " << c.charset;
}

TEST(KrptUtilText, ChangeXMLEncodingStaysInsideTheSubtree) {
  EXPECT_EQ(Converted("<R><A>á</A><B>á</B></R>", "gr", "/R/A"), "<R><A>α</A><B>á</B></R>");
  EXPECT_EQ(Converted("<R><A>á</A><B>á</B></R>", "gr", "/R/A/text()"), "<R><A>α</A><B>á</B></R>");
}

TEST(KrptUtilText, ChangeXMLEncodingOnDeepDocumentsUsesNoRecursion) {
  constexpr int kDepth = 200000;
  std::string xml;
  for (int i = 0; i < kDepth; ++i) xml += "<a>";
  xml += "á";
  for (int i = 0; i < kDepth; ++i) xml += "</a>";
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str()));
  U::ChangeXMLEncoding(doc.document_element(), "gr");
  pugi::xml_node n = doc.document_element();
  while (n.first_child().type() == pugi::node_element) n = n.first_child();
  EXPECT_STREQ(n.child_value(), "α");
}

}  // namespace
