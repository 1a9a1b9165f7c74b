#pragma once
// Internal to the unit: the document frame shared by the two receipt writers.
#include <pugixml.hpp>
#include <string>

namespace uqvreceipt_detail {

// The root element when given a document node, else the node itself.
pugi::xml_node RootElement(pugi::xml_node aNode);

// <?xml version="1.0" encoding="utf-8"?> as the document's first node.
void AddDeclaration(pugi::xml_document& aDoc);
// The document as UTF-8 text, without indentation or line breaks of its own.
std::string SerializeDocument(const pugi::xml_document& aDoc);

}  // namespace uqvreceipt_detail
