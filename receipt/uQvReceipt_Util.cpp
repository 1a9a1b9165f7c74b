// krptUtil: element accessors and element building.
#include <cstdint>
#include <exception>
#include <limits>

#include "core/QvError.h"
#include "core/QvUtf.h"
#include "receipt/uQvReceipt_Util.h"

namespace {

// Runs a conversion and wraps any failure in the accessor's fixed prefix, so the host sees which
// element was malformed followed by what was wrong with it.
template <class F>
auto Wrapped(std::string_view aNodeName, const char* aType, F&& aConvert) -> decltype(aConvert()) {
  // Only std::exception and its subclasses are wrapped, for example "Error in processing node Size
  // as integer.\r\n'x' is not a valid integer value".
  try {
    return aConvert();
  } catch (const std::exception& e) {
    throw EQvError("Error in processing node " + std::string(aNodeName) + " as " + aType + ".\r\n" + e.what());
  }
}

// After trimming, one optional sign and then digits only. Accumulating in int64_t and stopping
// once past 2147483648 keeps any length of digits from overflowing.
int32_t ParseInteger(const std::string& aText) {
  std::string s = TrimText(aText);
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) throw EQvError("'" + aText + "' is not a valid integer value");
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') throw EQvError("'" + aText + "' is not a valid integer value");
    v = v * 10 + (c - '0');
    // 2147483648 is still allowed here so that "-2147483648" can be negated to the minimum.
    // "2147483648" without a sign passes the loop and is rejected just below.
    if (v > int64_t{std::numeric_limits<int32_t>::max()} + 1) throw EQvError("'" + aText + "' is not a valid integer value");
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max()) throw EQvError("'" + aText + "' is not a valid integer value");
  return static_cast<int32_t>(v);
}

// Numeric text is judged by its digits before any exponent: "0.001" is true, "-0.00" is false and
// "0e5" stops at 'e' and is false.
bool ParseBoolean(const std::string& aText) {
  if (SameText(aText, "true")) return true;
  if (SameText(aText, "false")) return false;
  // Any number: zero is false, everything else true, however small (so no rounding decides).
  if (Currency::TryParse(aText)) {
    for (char c : aText) {
      if (c == 'e' || c == 'E') break;
      if (c >= '1' && c <= '9') return true;
    }
    return false;
  }
  throw EQvError("'" + aText + "' is not a valid boolean value");
}

// The text of a typed value: blanks alone count as no text.
std::string ValueText(pugi::xml_node aNode) {
  // Blank text counts as no text for the integer, currency, boolean and date accessors.
  // GetNodeValueAsString uses NodeText directly and keeps the blanks.
  std::string t = krptUtil::NodeText(aNode);
  return t.find_first_not_of(" \t\r\n") == std::string::npos ? std::string() : t;
}

// Exact name comparison without measuring the node's name first (lookups run for every field).
bool NameIs(const char* aName, std::string_view aWanted) {
  // The comparison is exact and case-sensitive. The final check for the terminator keeps "Tax"
  // from matching "Taxes".
  for (char c : aWanted)
    if (*aName++ != c) return false;
  return *aName == 0;
}

}  // namespace

// Only direct element children are searched, and the first match wins. When there is none, the
// returned null node tests false.
pugi::xml_node krptUtil::FindChild(pugi::xml_node aParentNode, std::string_view aNodeName) {
  for (pugi::xml_node c = aParentNode.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && NameIs(c.name(), aNodeName)) return c;
  return {};
}

std::string krptUtil::NodeText(pugi::xml_node aNode) {
  // An element parsed with embedded text carries it as its own value.
  if (*aNode.value() && !aNode.first_child()) return aNode.value();
  std::string text;
  // Text and CDATA pieces are joined, so <A>x<![CDATA[y]]></A> gives "xy". A child element makes
  // the text ambiguous and raises.
  for (pugi::xml_node c = aNode.first_child(); c; c = c.next_sibling()) {
    switch (c.type()) {
      case pugi::node_pcdata:
      case pugi::node_cdata:
        text += c.value();
        break;
      case pugi::node_element:
        throw EQvError("Element \"" + std::string(aNode.name()) + "\" does not contain a single text node");
      default:
        break;  // comments and processing instructions carry no text
    }
  }
  return text;
}

// An absent element gives an empty string, with no error.
std::string krptUtil::GetNodeValueAsString(pugi::xml_node aParentNode, std::string_view aNodeName) {
  pugi::xml_node n = FindChild(aParentNode, aNodeName);
  if (!n) return {};
  return Wrapped(aNodeName, "string", [&] { return NodeText(n); });
}

// An absent or blank element gives 0; text that is present must parse, or the error is raised with
// the node's name.
int32_t krptUtil::GetNodeValueAsInteger(pugi::xml_node aParentNode, std::string_view aNodeName) {
  pugi::xml_node n = FindChild(aParentNode, aNodeName);
  if (!n) return 0;
  return Wrapped(aNodeName, "integer", [&] {
    std::string t = ValueText(n);
    return t.empty() ? 0 : ParseInteger(t);
  });
}

Currency krptUtil::GetNodeValueAsCurrency(pugi::xml_node aParentNode, std::string_view aNodeName) {
  pugi::xml_node n = FindChild(aParentNode, aNodeName);
  if (!n) return {};
  return Wrapped(aNodeName, "currency", [&] {
    std::string t = ValueText(n);
    return t.empty() ? Currency() : Currency::Parse(t);
  });
}

bool krptUtil::GetNodeValueAsBoolean(pugi::xml_node aParentNode, std::string_view aNodeName, bool aDefaultValue) {
  pugi::xml_node n = FindChild(aParentNode, aNodeName);
  if (!n) return aDefaultValue;
  return Wrapped(aNodeName, "boolean", [&] { return ParseBoolean(ValueText(n)); });
}

TDateTime krptUtil::GetNodeValueAsDate(pugi::xml_node aParentNode, std::string_view aNodeName) {
  pugi::xml_node n = FindChild(aParentNode, aNodeName);
  if (!n) return 0;
  return Wrapped(aNodeName, "date", [&] { return ISOToDate(ValueText(n)); });
}

TDateTime krptUtil::GetNodeValueAsDateTime(pugi::xml_node aParentNode, std::string_view aNodeName) {
  pugi::xml_node n = FindChild(aParentNode, aNodeName);
  if (!n) return 0;
  return Wrapped(aNodeName, "datetime", [&] { return ISOToDateTime(ValueText(n)); });
}

// Any failure, a malformed value included, gives 0, the same as an absent element.
TDateTime krptUtil::TryGetNodeValueAsDateTime(pugi::xml_node aParentNode, std::string_view aNodeName) {
  try {
    return GetNodeValueAsDateTime(aParentNode, aNodeName);
  } catch (const std::exception&) {
    return 0;
  }
}

// The first attribute whose name matches exactly is taken; an absent attribute gives an empty
// string.
std::string krptUtil::GetAttributeValueAsString(pugi::xml_node aNode, std::string_view aAttrName) {
  for (pugi::xml_attribute a = aNode.first_attribute(); a; a = a.next_attribute())
    if (NameIs(a.name(), aAttrName)) return a.value();
  return {};
}

bool krptUtil::HasNode(pugi::xml_node aParentNode, std::string_view aNodeName) {
  return static_cast<bool>(FindChild(aParentNode, aNodeName));
}

pugi::xml_node krptUtil::AddNode(pugi::xml_node aParentNode, std::string_view aNodeName, std::string_view aNodeValue) {
  // append_child needs a NUL-terminated name, hence the std::string copy. pugixml returns a null
  // node when the parent cannot take an element child, and that becomes an EQvError.
  pugi::xml_node n = aParentNode.append_child(std::string(aNodeName).c_str());
  if (!n) throw EQvError("Unable to add node " + std::string(aNodeName));
  // An empty value adds no text node, so the element stays empty.
  if (!aNodeValue.empty()) n.append_child(pugi::node_pcdata).set_value(aNodeValue.data(), aNodeValue.size());
  return n;
}

// The writer appends each chunk pugixml hands it. Output is always UTF-8, whatever the document
// was parsed from.
std::string krptUtil::SaveDocument(const pugi::xml_document& aDocument, const char* aIndent, unsigned int aFormat) {
  struct StringWriter : pugi::xml_writer {
    std::string fText;
    void write(const void* aData, size_t aSize) override { fText.append(static_cast<const char*>(aData), aSize); }
  } writer;
  aDocument.save(writer, aIndent, aFormat, pugi::encoding_utf8);
  return std::move(writer.fText);
}
