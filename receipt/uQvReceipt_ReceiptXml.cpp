// kReceipt's XML document: reading the Receipt element and writing a standalone document.
#include <algorithm>

#include "core/QvError.h"
#include "core/QvUtf.h"
#include "base/uQV_Base.h"
#include "receipt/uQvReceipt_Fields.h"
#include "receipt/uQvReceipt_Receipt.h"
#include "receipt/uQvReceipt_Util.h"
#include "receipt/uQvReceipt_XmlDoc.h"

namespace {

using U = krptUtil;
using uqvreceipt_detail::kXmlFields;

// The same table drives ReadFields in Deserialize and WriteFields in Serialize for each Tax
// element, so one entry added here is both read and written under that name.
const kXmlFields<kReceiptTaxLine> kTaxFields = {{"Type", &kReceiptTaxLine::fTaxType},
                                                {"Code", &kReceiptTaxLine::fTaxCode},
                                                {"Description", &kReceiptTaxLine::fTaxDescription},
                                                {"Rate", &kReceiptTaxLine::fTaxRate},
                                                {"TaxableAmount", &kReceiptTaxLine::fTaxableAmount},
                                                {"TaxAmount", &kReceiptTaxLine::fTaxAmount},
                                                {"TotalAmount", &kReceiptTaxLine::fTotalAmount}};
// Payment elements use this table for reading and writing; the payment's inherited tax-line list
// has no entry, so it is never read or written.
const kXmlFields<kReceiptPaymentLine> kPaymentFields = {{"Type", &kReceiptPaymentLine::fPaymentType},
                                                        {"Description", &kReceiptPaymentLine::fDescription},
                                                        {"Amount", &kReceiptPaymentLine::fAmount},
                                                        {"Currency", &kReceiptPaymentLine::fCurrency},
                                                        {"Quantity", &kReceiptPaymentLine::fQuantity},
                                                        {"UnitPrice", &kReceiptPaymentLine::fUnitPrice}};

// Header elements with a default or an alternative of their own; each reads only its own
// elements, so the first malformed element in the table's order is still the one named.
void ReadLayout(kReceipt& aReceipt, pugi::xml_node aNode) {
  // An absent Layout element and one with empty text give the same result: for example, no Layout
  // gives fLayout "", so fDefaultLayout becomes true and fLayout becomes "DocumentLayout".
  aReceipt.fLayout = U::GetNodeValueAsString(aNode, "Layout");
  aReceipt.fDefaultLayout = aReceipt.fLayout.empty();
  if (aReceipt.fDefaultLayout) aReceipt.fLayout = "DocumentLayout";
}

// Without a BusinessDate the receipt's DateTime stands in; it is filled in once DateTime has been
// read, so errors still come in the document's reading order.
void ReadDateTime(kReceipt& aReceipt, pugi::xml_node aNode) {
  // BusinessDate comes before DateTime in kHeaderFields, so it has already been read when this
  // runs. The presence of the element, not its text, decides: an empty BusinessDate element still
  // stops the copy.
  aReceipt.fReceiptDateTime = U::GetNodeValueAsDateTime(aNode, "DateTime");
  if (!U::HasNode(aNode, "BusinessDate")) aReceipt.fBusinessDate = aReceipt.fReceiptDateTime;
}

// CustomerZIPCode when it has text, else the CustomerZipCode spelling.
void ReadCustomerZipCode(kReceipt& aReceipt, pugi::xml_node aNode) {
  // When both spellings carry text, CustomerZIPCode wins; an empty CustomerZIPCode element counts
  // as missing and falls through to CustomerZipCode.
  aReceipt.fCustomerZipCode = U::GetNodeValueAsString(aNode, "CustomerZIPCode");
  if (aReceipt.fCustomerZipCode.empty()) aReceipt.fCustomerZipCode = U::GetNodeValueAsString(aNode, "CustomerZipCode");
}

// The host sends the address as CustomerIdEmail, this system's writer as CustomerEmail.
void ReadCustomerEmail(kReceipt& aReceipt, pugi::xml_node aNode) {
  // The presence of CustomerIdEmail decides, not its text: an empty CustomerIdEmail element gives
  // an empty address even when CustomerEmail has one.
  aReceipt.fCustomerEmail = U::HasNode(aNode, "CustomerIdEmail") ? U::GetNodeValueAsString(aNode, "CustomerIdEmail")
                                                                 : U::GetNodeValueAsString(aNode, "CustomerEmail");
}

// The header's elements in the order they are written, and read but for the date of birth.
using R = kReceipt;
// ReadLayout, ReadDateTime, ReadCustomerZipCode and ReadCustomerEmail each assign their member
// themselves. Because entries run in table order, the order of Layout, BusinessDate and DateTime
// here is what those readers rely on.
const kXmlFields<kReceipt> kHeaderFields = {
    {.Name = "Layout", .Member = &R::fLayout, .Read = ReadLayout},
    {"BusinessDate", &R::fBusinessDate},
    {"Type", &R::fReceiptType},
    {"SubType", &R::fReceiptSubType},
    {"ReceiptTypeDescription", &R::fReceiptTypeDescription},
    {"ExternalReference", &R::fExternalReference},
    {"StoreCode", &R::fStoreCode},
    {"StoreAddress", &R::fStoreAddress},
    {"StoreZipCode", &R::fStoreZipCode},
    {"StoreCity", &R::fStoreCity},
    {"TillCode", &R::fTillCode},
    {"Number", &R::fReceiptNumber},
    {.Name = "DateTime", .Member = &R::fReceiptDateTime, .Read = ReadDateTime},
    {"ZReportNumber", &R::fReceiptZReportNumber},
    {"DeviceSerialNumber", &R::fDeviceSerialNumber},
    {"InvoiceNumber", &R::fInvoiceNumber},
    {"InvoiceDateTime", &R::fInvoiceDateTime},
    {"TotalAmount", &R::fTotalAmount},
    {"TipAmount", &R::fTipAmount},
    {"CountryCode", &R::fCountryCode},
    {"FiscalAreaCode", &R::fFiscalAreaCode},
    {"CompanyCode", &R::fCompanyCode},
    {"CompanyTaxCode", &R::fCompanyTaxCode},
    {"OperatorCode", &R::fOperatorCode},
    {"ReceiptBarcode", &R::fReceiptBarcode},
    {"CurrencyCode", &R::fCurrencyCode},
    {"CustomerCode", &R::fCustomerCode},
    {"CustomerCard", &R::fCustomerCard},
    {"CustomerBusinessName", &R::fCustomerBusinessName},
    {"CustomerName", &R::fCustomerName},
    {"CustomerSurname", &R::fCustomerSurname},
    {"CustomerAddress", &R::fCustomerAddress},
    {.Name = "CustomerZIPCode", .Member = &R::fCustomerZipCode, .Read = ReadCustomerZipCode},
    {"CustomerCity", &R::fCustomerCity},
    {"CustomerProvince", &R::fCustomerProvince},
    {"CustomerCountry", &R::fCustomerCountry},
    {"CustomerCountryDescription", &R::fCustomerCountryDescription},
    {"CustomerTaxCode", &R::fCustomerTaxCode},
    {"CustomerFiscalCode", &R::fCustomerFiscalCode},
    {"CustomerIdType", &R::fCustomerIdType},
    {"CustomerIdNumber", &R::fCustomerIdNumber},
    {"CustomerIdCountry", &R::fCustomerIdCountry},
    {.Name = "CustomerDateOfBirth",
     .Member = uqvreceipt_detail::kDateOnly<R>{&R::fCustomerDateOfBirth},
     .ReadAfter = "CustomerMobileNumber"},
    {.Name = "CustomerEmail", .Member = &R::fCustomerEmail, .Read = ReadCustomerEmail},
    {"CustomerMobileNumber", &R::fCustomerMobileNumber},
    {"LotteryIdCode", &R::fLotteryIdCode},
    {"ToBeInvoiced", &R::fToBeInvoiced},
    {"SendByEmail", &R::fSendByEmail},
    {"EmailReference", &R::fEmailReference},
    {"EmailRecipients", &R::fEmailRecipients},
    {.Name = "PrintReceipt", .Member = &R::fPrintReceipt, .FlagDefault = true},
    {"IsReprint", &R::fIsReprint}};

using O = qvOriginalReceipt;  // ExternalReference is not in the document
// Deserialize reads this table only when References/OriginalReceipt exists, but Serialize always
// writes that group, so a receipt without an original still writes its default values.
// ExternalReference has no entry and lives only in memory.
const kXmlFields<qvOriginalReceipt> kOriginalReceiptFields = {{"ReceiptDateTime", &O::ReceiptDateTime},
                                                              {"ReceiptNumber", &O::ReceiptNumber},
                                                              {"DeviceSerialNumber", &O::DeviceSerialNumber},
                                                              {"ServerSerialNumber", &O::ServerSerialNumber},
                                                              {"EJNumber", &O::EJNumber},
                                                              {"EJClosingNumber", &O::EJClosingNumber},
                                                              {"ExcludeFPCheck", &O::ExcludeFPCheck},
                                                              {"ReferenceType", &O::ReferenceType},
                                                              {"InvoiceNumber", &O::InvoiceNumber},
                                                              {"InvoiceDateTime", &O::InvoiceDateTime}};

// Text, comment and processing-instruction children between elements are skipped through this
// test.
bool IsElement(pugi::xml_node aNode) { return aNode.type() == pugi::node_element; }

// Text of an element met while walking a group, with the string accessor's error text.
std::string ElementText(pugi::xml_node aNode) {
  // NodeText throws when the element holds child elements. The error gets the same "Error in
  // processing node X as string." prefix as the Util accessors, so the host sees one message
  // format.
  try {
    return U::NodeText(aNode);
  } catch (const std::exception& e) {
    throw EQvError(std::string("Error in processing node ") + aNode.name() + " as string.\r\n" + e.what());
  }
}

// One entry per child, named as the element is (names compare without regard to case anyway)
// and holding that element's own text, so what the writer wrote reads back the same.
void ReadCustomAttributes(pugi::xml_node aParent, kReceiptCustomAttributes& aAttributes) {
  // A missing CustomAttributes group leaves aAttributes as it was; entries are appended in
  // document order.
  pugi::xml_node group = U::FindChild(aParent, "CustomAttributes");
  if (!group) return;
  for (pugi::xml_node c = group.first_child(); c; c = c.next_sibling())
    if (IsElement(c)) aAttributes.Add(c.name(), ElementText(c));
}

void WriteCustomAttributes(pugi::xml_node aParent, const kReceiptCustomAttributes& aAttributes) {
  // The group is always written, even with no entries. AddNode with an empty value adds no text
  // child, so the group is an empty element.
  pugi::xml_node group = U::AddNode(aParent, "CustomAttributes", "");
  for (const auto& e : aAttributes.Entries()) U::AddNode(group, e.Name, e.Value);
}

// Children other than Barcode, Text and Image are skipped without error; names compare
// case-sensitively. Each line keeps a back pointer to aReceipt.
void ReadMessageLines(pugi::xml_node aGroup, kReceipt& aReceipt, kReceiptMessageLines& aList) {
  for (pugi::xml_node c = aGroup.first_child(); c; c = c.next_sibling()) {
    if (!IsElement(c)) continue;
    std::string_view name = c.name();
    if (name == "Barcode") {
      auto l = std::make_unique<kReceiptMessageBarcodeLine>(&aReceipt);
      l->fValue = U::GetNodeValueAsString(c, "Value");
      l->fBarcodeType = U::DecodeBarcodeType(U::GetNodeValueAsString(c, "Type"));
      // A missing HRI element means true.
      l->fHRI = U::GetNodeValueAsBoolean(c, "HRI", true);
      // GetNodeValueAsInteger gives 0 for an absent or blank element, so that case and any value
      // below 1 become 1: for example, 0 gives 1, -3 gives 1 and 5 stays 5.
      l->fQRCodeMinVersion = std::max(1, U::GetNodeValueAsInteger(c, "QRCodeMinVersion"));
      aList.Add(std::move(l));
    } else if (name == "Text") {
      auto l = std::make_unique<kReceiptMessageTextLine>(&aReceipt);
      l->fValue = U::GetNodeValueAsString(c, "Value");
      // An absent or blank Size gives 0.
      l->fSize = U::GetNodeValueAsInteger(c, "Size");
      l->fAlignment = U::DecodeAlignment(U::GetNodeValueAsString(c, "Alignment"));
      aList.Add(std::move(l));
    } else if (name == "Image") {
      // Only the alignment of an image line is read here, matching what WriteMessageLines writes
      // for it.
      auto l = std::make_unique<kReceiptMessageImageLine>(&aReceipt);
      l->fAlignment = U::DecodeAlignment(U::GetNodeValueAsString(c, "Alignment"));
      aList.Add(std::move(l));
    }
  }
}

// The casts are tried in the order Barcode, Text, Image, and the first match decides the element.
// A line of none of these types writes nothing.
void WriteMessageLines(pugi::xml_node aGroup, const kReceiptMessageLines& aList) {
  for (const auto& line : aList) {
    if (auto* b = dynamic_cast<const kReceiptMessageBarcodeLine*>(line.get())) {
      pugi::xml_node n = U::AddNode(aGroup, "Barcode", "");
      U::AddNode(n, "Value", b->fValue);
      U::AddNode(n, "Type", U::EncodeBarcodeType(b->fBarcodeType));
      U::AddNode(n, "HRI", BoolToText(b->fHRI));
      U::AddNode(n, "QRCodeMinVersion", std::to_string(b->fQRCodeMinVersion));
    } else if (auto* t = dynamic_cast<const kReceiptMessageTextLine*>(line.get())) {
      pugi::xml_node n = U::AddNode(aGroup, "Text", "");
      U::AddNode(n, "Value", t->fValue);
      U::AddNode(n, "Size", std::to_string(t->fSize));
      U::AddNode(n, "Alignment", U::EncodeAlignment(t->fAlignment));
    } else if (auto* i = dynamic_cast<const kReceiptMessageImageLine*>(line.get())) {
      pugi::xml_node n = U::AddNode(aGroup, "Image", "");
      U::AddNode(n, "Alignment", U::EncodeAlignment(i->fAlignment));
    }
  }
}

}  // namespace

// Every EQvError raised while reading leaves the fields and list entries already filled in place.
// A second call appends to the lists again instead of replacing them.
void kReceipt::Deserialize(pugi::xml_node aNode) {
  pugi::xml_node root = uqvreceipt_detail::RootElement(aNode);
  // The name test is case-sensitive. Only aNode or the document's root and their direct children
  // are looked at, never deeper descendants.
  pugi::xml_node r = std::string_view(root.name()) == "Receipt" && IsElement(root) ? root : U::FindChild(root, "Receipt");
  if (!r) throw EQvError("Receipt node not found");

  // The header is read before any group, so a malformed header element fails before the lines are
  // touched.
  uqvreceipt_detail::ReadFields(*this, kHeaderFields, r);
  if (pugi::xml_node refs = U::FindChild(r, "References"))
    if (pugi::xml_node o = U::FindChild(refs, "OriginalReceipt"))
      uqvreceipt_detail::ReadFields(fOriginalReceipt, kOriginalReceiptFields, o);

  // Every child element's text is taken whatever its name; the writer names them HeaderLine.
  if (pugi::xml_node headers = U::FindChild(r, "Headers"))
    for (pugi::xml_node h = headers.first_child(); h; h = h.next_sibling())
      if (IsElement(h)) fHeaders.push_back(ElementText(h));

  // Lines, Taxes and Payments are required. Each is checked only when reached, so a missing Taxes
  // group fails after all lines have been appended.
  pugi::xml_node lines = U::FindChild(r, "Lines");
  if (!lines) throw EQvError("Unable to find Lines node ");
  for (pugi::xml_node c = lines.first_child(); c; c = c.next_sibling()) {
    if (!IsElement(c)) continue;
    // The element name is ASCII-lowercased before decoding, so ProductSale and productsale give
    // the same line type.
    const qvReceiptLineType type = U::DecodeLineType(AsciiLower(c.name()));
    std::unique_ptr<kReceiptLine> line = kReceiptLine::CreateLine(type, this);
    // fLineType is set after ReadXml, so the decoded element name overrides anything ReadXml
    // stored there.
    line->ReadXml(c);
    ReadCustomAttributes(c, line->fCustomAttributes);
    line->fLineType = type;
    // A line is added only once it is fully read; a throw in ReadXml or in the custom attributes
    // drops that line with its unique_ptr.
    fLines.Add(std::move(line));
  }

  pugi::xml_node taxes = U::FindChild(r, "Taxes");
  if (!taxes) throw EQvError("Unable to find Taxes node ");
  for (pugi::xml_node c = taxes.first_child(); c; c = c.next_sibling()) {
    // Only elements named exactly Tax count; any other child of Taxes is skipped.
    if (!IsElement(c) || std::string_view(c.name()) != "Tax") continue;
    auto t = std::make_unique<kReceiptTaxLine>(this);
    uqvreceipt_detail::ReadFields(*t, kTaxFields, c);
    ReadCustomAttributes(c, t->CustomAttributesRW());
    fTaxes.Add(std::move(t));
  }

  pugi::xml_node payments = U::FindChild(r, "Payments");
  if (!payments) throw EQvError("Unable to find Payments node ");
  for (pugi::xml_node c = payments.first_child(); c; c = c.next_sibling()) {
    // Only elements named exactly Payment are read; other children are skipped.
    if (!IsElement(c) || std::string_view(c.name()) != "Payment") continue;
    auto p = std::make_unique<kReceiptPaymentLine>(this);
    uqvreceipt_detail::ReadFields(*p, kPaymentFields, c);
    ReadCustomAttributes(c, p->CustomAttributesRW());
    fPayments.Add(std::move(p));
  }

  // Both groups are optional, and a missing one leaves its list untouched. They are read in the
  // order Serialize writes them.
  if (pugi::xml_node trailer = U::FindChild(r, "TrailerMessages")) ReadMessageLines(trailer, *this, fTrailerMessages);
  if (pugi::xml_node leader = U::FindChild(r, "LeaderLines")) ReadMessageLines(leader, *this, fLeaderLines);
}

std::string kReceipt::Serialize() const {
  pugi::xml_document doc;
  // The declaration is added before the root, so it precedes Receipt in the output.
  uqvreceipt_detail::AddDeclaration(doc);
  pugi::xml_node r = doc.append_child("Receipt");
  uqvreceipt_detail::WriteFields(*this, kHeaderFields, r);
  // References and OriginalReceipt are written unconditionally, as pointed out at
  // kOriginalReceiptFields.
  uqvreceipt_detail::WriteFields(fOriginalReceipt, kOriginalReceiptFields,
                                 U::AddNode(U::AddNode(r, "References", ""), "OriginalReceipt", ""));

  pugi::xml_node headers = U::AddNode(r, "Headers", "");
  // Each header becomes a HeaderLine element; Deserialize takes children of any name, so these
  // read back in order.
  for (const auto& h : fHeaders) U::AddNode(headers, "HeaderLine", h);

  pugi::xml_node lines = U::AddNode(r, "Lines", "");
  for (const auto& l : fLines) {
    // The element name comes from EncodeLineType. Deserialize lowercases it before DecodeLineType,
    // so the case the encoder chooses does not matter for reading back.
    pugi::xml_node n = U::AddNode(lines, U::EncodeLineType(l->fLineType), "");
    l->WriteXml(n);
    WriteCustomAttributes(n, l->CustomAttributes());
  }

  pugi::xml_node taxes = U::AddNode(r, "Taxes", "");
  for (const auto& t : fTaxes) {
    pugi::xml_node n = U::AddNode(taxes, "Tax", "");
    uqvreceipt_detail::WriteFields(*t, kTaxFields, n);
    WriteCustomAttributes(n, t->CustomAttributes());
  }

  pugi::xml_node payments = U::AddNode(r, "Payments", "");
  for (const auto& p : fPayments) {
    pugi::xml_node n = U::AddNode(payments, "Payment", "");
    uqvreceipt_detail::WriteFields(*p, kPaymentFields, n);
    WriteCustomAttributes(n, p->CustomAttributes());
  }

  // Empty lists still produce empty TrailerMessages and LeaderLines groups.
  WriteMessageLines(U::AddNode(r, "TrailerMessages", ""), fTrailerMessages);
  WriteMessageLines(U::AddNode(r, "LeaderLines", ""), fLeaderLines);
  return uqvreceipt_detail::SerializeDocument(doc);
}
