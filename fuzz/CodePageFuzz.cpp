// The Windows code page conversion of request texts (krptUtil::ChangeXMLEncoding, the 1252 and 1253
// tables). The first byte chooses the charset, the rest is the XML document.
// Properties: the node set and every attribute stay as they were; each valid UTF-8 text keeps its
// number of characters and stays valid UTF-8; any charset but "gr" changes nothing at all.
#include <string>
#include <vector>

#include "core/QvUtf.h"
#include "fuzz/FuzzCheck.h"
#include "receipt/uQvReceipt.h"

namespace {

struct Snapshot {
  std::vector<std::string> Values, Attributes;
};

Snapshot Take(pugi::xml_node aRoot) {
  struct Walker : pugi::xml_tree_walker {
    Snapshot s;
    bool for_each(pugi::xml_node& aNode) override {
      s.Values.emplace_back(aNode.value());
      for (pugi::xml_attribute a : aNode.attributes()) s.Attributes.emplace_back(a.value());
      return true;
    }
  } walker;
  aRoot.traverse(walker);
  return walker.s;
}

size_t Characters(std::string_view aUtf8) {
  const std::u16string units = Utf8ToUtf16(aUtf8);
  size_t count = 0;
  for (char16_t c : units) count += (c >= 0xDC00 && c <= 0xDFFF) ? 0 : 1;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, std::size_t aSize) {
  if (aSize == 0) return 0;
  const char* charset = (aData[0] & 1) != 0 ? "GR" : "";
  pugi::xml_document doc;
  if (!doc.load_buffer(aData + 1, aSize - 1, pugi::parse_default | pugi::parse_comments | pugi::parse_pi,
                       pugi::encoding_utf8))
    return 0;
  const Snapshot before = Take(doc);
  krptUtil::ChangeXMLEncoding(doc, charset);
  const Snapshot after = Take(doc);

  QV_FUZZ_CHECK(after.Values.size() == before.Values.size(), "the conversion changed the node set");
  QV_FUZZ_CHECK(after.Attributes == before.Attributes, "the conversion changed an attribute");
  for (size_t i = 0; i < before.Values.size(); ++i) {
    // A text that is not UTF-8 to begin with is kept as it came (any charset but gr keeps every
    // text as typed); the properties below are about texts that are.
    if (!IsValidUtf8(before.Values[i])) continue;
    QV_FUZZ_CHECK(IsValidUtf8(after.Values[i]), "the conversion made invalid UTF-8 of '%s'", before.Values[i].c_str());
    QV_FUZZ_CHECK(Characters(after.Values[i]) == Characters(before.Values[i]),
                  "'%s' (%zu characters) became '%s' (%zu characters)", before.Values[i].c_str(),
                  Characters(before.Values[i]), after.Values[i].c_str(), Characters(after.Values[i]));
  }
  if (*charset == '\0') QV_FUZZ_CHECK(after.Values == before.Values, "a charset other than gr changed a text");
  return 0;
}
