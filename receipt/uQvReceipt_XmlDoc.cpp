#include "receipt/uQvReceipt_XmlDoc.h"

namespace uqvreceipt_detail {

namespace {

struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

}  // namespace

pugi::xml_node RootElement(pugi::xml_node aNode) {
  if (aNode.type() != pugi::node_document) return aNode;
  for (pugi::xml_node c = aNode.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return c;
  return {};
}

void AddDeclaration(pugi::xml_document& aDoc) {
  pugi::xml_node decl = aDoc.append_child(pugi::node_declaration);
  decl.append_attribute("version").set_value("1.0");
  decl.append_attribute("encoding").set_value("utf-8");
}

std::string SerializeDocument(const pugi::xml_document& aDoc) {
  StringWriter w;
  aDoc.save(w, "", pugi::format_raw, pugi::encoding_utf8);
  return std::move(w.text);
}

}  // namespace uqvreceipt_detail
