/*
 * Gives the two receipt writers their shared document frame: finding the root element of a
 * document or node, adding the XML declaration, and serializing through krptUtil::SaveDocument's
 * single-line default.
 */
#include "receipt/uQvReceipt_XmlDoc.h"

#include "receipt/uQvReceipt_Util.h"

namespace uqvreceipt_detail {

pugi::xml_node RootElement(pugi::xml_node aNode) {
  if (aNode.type() != pugi::node_document) return aNode;
  // Comments or a declaration before the root are skipped, so the first element child is the root.
  for (pugi::xml_node c = aNode.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return c;
  return {};
}

void AddDeclaration(pugi::xml_document& aDoc) {
  // The node is appended, so it is first only when the document is still empty.
  pugi::xml_node decl = aDoc.append_child(pugi::node_declaration);
  decl.append_attribute("version").set_value("1.0");
  decl.append_attribute("encoding").set_value("utf-8");
}

std::string SerializeDocument(const pugi::xml_document& aDoc) {
  return krptUtil::SaveDocument(aDoc);
}

}  // namespace uqvreceipt_detail
