// kNFReceipt's XML document: the NFReceipt element as read (one level below the root) and as
// written (as the root).
#include <algorithm>

#include "core/QvError.h"
#include "base/uQV_Base.h"
#include "receipt/uQvReceipt_Receipt.h"
#include "receipt/uQvReceipt_Util.h"
#include "receipt/uQvReceipt_XmlDoc.h"

namespace {

using U = krptUtil;

// Appends one message line per Text, Barcode or Image child in document order, skipping
// non-element nodes and any other element name without error. The section comes from the caller,
// not the XML, and each line points back to aReceipt as its non-fiscal owner, which decides
// whether a text line's GetValue normalises.
void ReadLines(pugi::xml_node aLines, kNFReceipt& aReceipt, qvReceiptSection aSection, kReceiptMessageLines& aList) {
  for (pugi::xml_node c = aLines.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view name = c.name();
    if (name == "Text") {
      auto l = std::make_unique<kReceiptMessageTextLine>(&aReceipt);
      l->fSection = aSection;
      // Value is stored raw; normalisation happens only when GetValue is called.
      l->fValue = U::GetNodeValueAsString(c, "Value");
      l->fSize = U::GetNodeValueAsInteger(c, "Size");
      l->fAlignment = U::DecodeAlignment(U::GetNodeValueAsString(c, "Alignment"));
      l->fEffects = U::DecodeEffects(U::GetNodeValueAsString(c, "Effects"));
      aList.Add(std::move(l));
    } else if (name == "Barcode") {
      auto l = std::make_unique<kReceiptMessageBarcodeLine>(&aReceipt);
      l->fSection = aSection;
      l->fValue = U::GetNodeValueAsString(c, "Value");
      l->fBarcodeType = U::DecodeBarcodeType(U::GetNodeValueAsString(c, "Type"));
      l->fHRI = U::GetNodeValueAsBoolean(c, "HRI", true);
      // Missing, zero or negative versions become 1; a stored 5 stays 5.
      l->fQRCodeMinVersion = std::max(1, U::GetNodeValueAsInteger(c, "QRCodeMinVersion"));
      aList.Add(std::move(l));
    } else if (name == "Image") {
      auto l = std::make_unique<kReceiptMessageImageLine>(&aReceipt);
      l->fSection = aSection;
      l->fAlignment = U::DecodeAlignment(U::GetNodeValueAsString(c, "Alignment"));
      l->fValue = U::GetNodeValueAsString(c, "Value");
      l->fSource = U::DecodeImageSource(U::GetNodeValueAsString(c, "Source"));
      aList.Add(std::move(l));
    }
  }
}

// Writes nothing for fSection: the reader rebuilds it from whichever list element holds the line,
// so a line keeps its section only if it sits in the matching list. A line of none of the three
// subclasses is skipped.
void WriteLines(pugi::xml_node aLines, const kReceiptMessageLines& aList) {
  for (const auto& line : aList) {
    // The three casts test sibling classes, so their order does not change which branch a line
    // takes.
    if (auto* b = dynamic_cast<const kReceiptMessageBarcodeLine*>(line.get())) {
      pugi::xml_node n = U::AddNode(aLines, "Barcode", "");
      U::AddNode(n, "Value", b->fValue);
      U::AddNode(n, "HRI", BoolToText(b->fHRI));
      U::AddNode(n, "QRCodeMinVersion", std::to_string(b->fQRCodeMinVersion));
      U::AddNode(n, "Type", U::EncodeBarcodeType(b->fBarcodeType));
    } else if (auto* t = dynamic_cast<const kReceiptMessageTextLine*>(line.get())) {
      pugi::xml_node n = U::AddNode(aLines, "Text", "");
      U::AddNode(n, "Value", t->fValue);
      U::AddNode(n, "Size", std::to_string(t->fSize));
      U::AddNode(n, "Alignment", U::EncodeAlignment(t->fAlignment));
      U::AddNode(n, "Effects", U::EncodeEffects(t->fEffects));
    } else if (auto* i = dynamic_cast<const kReceiptMessageImageLine*>(line.get())) {
      pugi::xml_node n = U::AddNode(aLines, "Image", "");
      U::AddNode(n, "Value", i->fValue);
      U::AddNode(n, "Alignment", U::EncodeAlignment(i->fAlignment));
      U::AddNode(n, "Source", U::EncodeImageSource(i->fSource));
    }
  }
}

}  // namespace

// Reads the NFReceipt element below the document's root and throws EQvError when it is absent,
// before any field is changed.
void kNFReceipt::Deserialize(pugi::xml_node aNode) {
  pugi::xml_node root = uqvreceipt_detail::RootElement(aNode);
  pugi::xml_node r = U::FindChild(root, "NFReceipt");
  if (!r) throw EQvError("NFReceipt node not found");

  fLayout = U::GetNodeValueAsString(r, "Layout");
  // An empty or missing Layout sets fDefaultLayout and falls back to DocumentLayout; Serialize
  // writes that name back, so a second read of the output sees a non-empty Layout and leaves
  // fDefaultLayout false.
  fDefaultLayout = fLayout.empty();
  if (fDefaultLayout) fLayout = "DocumentLayout";
  fStoreCode = U::GetNodeValueAsString(r, "StoreCode");
  fTillCode = U::GetNodeValueAsString(r, "TillCode");
  fReceiptNumber = U::GetNodeValueAsString(r, "Number");
  fReceiptDateTime = U::GetNodeValueAsDateTime(r, "DateTime");
  fCountryCode = U::GetNodeValueAsString(r, "CountryCode");
  fCompanyCode = U::GetNodeValueAsString(r, "CompanyCode");
  fCompanyTaxCode = U::GetNodeValueAsString(r, "CompanyTaxCode");
  fOperatorCode = U::GetNodeValueAsString(r, "OperatorCode");

  // Header and footer lines sit one level deeper than the body lines.
  if (pugi::xml_node header = U::FindChild(r, "Header"))
    if (pugi::xml_node lines = U::FindChild(header, "Lines")) ReadLines(lines, *this, rs_lead, fHeaderLines);
  if (pugi::xml_node lines = U::FindChild(r, "Lines")) ReadLines(lines, *this, rs_body, fLines);
  if (pugi::xml_node footer = U::FindChild(r, "Footer"))
    if (pugi::xml_node lines = U::FindChild(footer, "Lines")) ReadLines(lines, *this, rs_trail, fFooterLines);
}

// Always writes the Header and Footer wrappers with their Lines elements, even for empty lists, so
// the reader's nested lookups find them.
std::string kNFReceipt::Serialize() const {
  pugi::xml_document doc;
  uqvreceipt_detail::AddDeclaration(doc);
  pugi::xml_node r = doc.append_child("NFReceipt");
  U::AddNode(r, "Layout", fLayout);
  U::AddNode(r, "StoreCode", fStoreCode);
  U::AddNode(r, "TillCode", fTillCode);
  U::AddNode(r, "Number", fReceiptNumber);
  U::AddNode(r, "DateTime", DateTimeToISO(false, fReceiptDateTime));
  U::AddNode(r, "CountryCode", fCountryCode);
  U::AddNode(r, "CompanyCode", fCompanyCode);
  U::AddNode(r, "CompanyTaxCode", fCompanyTaxCode);
  U::AddNode(r, "OperatorCode", fOperatorCode);
  WriteLines(U::AddNode(U::AddNode(r, "Header", ""), "Lines", ""), fHeaderLines);
  WriteLines(U::AddNode(r, "Lines", ""), fLines);
  WriteLines(U::AddNode(U::AddNode(r, "Footer", ""), "Lines", ""), fFooterLines);
  return uqvreceipt_detail::SerializeDocument(doc);
}
