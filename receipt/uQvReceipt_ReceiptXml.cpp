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

const kXmlFields<kReceiptTaxLine> kTaxFields = {{"Type", &kReceiptTaxLine::fTaxType},
                                                {"Code", &kReceiptTaxLine::fTaxCode},
                                                {"Description", &kReceiptTaxLine::fTaxDescription},
                                                {"Rate", &kReceiptTaxLine::fTaxRate},
                                                {"TaxableAmount", &kReceiptTaxLine::fTaxableAmount},
                                                {"TaxAmount", &kReceiptTaxLine::fTaxAmount},
                                                {"TotalAmount", &kReceiptTaxLine::fTotalAmount}};
const kXmlFields<kReceiptPaymentLine> kPaymentFields = {{"Type", &kReceiptPaymentLine::fPaymentType},
                                                        {"Description", &kReceiptPaymentLine::fDescription},
                                                        {"Amount", &kReceiptPaymentLine::fAmount},
                                                        {"Currency", &kReceiptPaymentLine::fCurrency},
                                                        {"Quantity", &kReceiptPaymentLine::fQuantity},
                                                        {"UnitPrice", &kReceiptPaymentLine::fUnitPrice}};

bool IsElement(pugi::xml_node aNode) { return aNode.type() == pugi::node_element; }

// Text of an element met while walking a group, with the string accessor's error text.
std::string ElementText(pugi::xml_node aNode) {
  try {
    return U::NodeText(aNode);
  } catch (const std::exception& e) {
    throw EQvError(std::string("Error in processing node ") + aNode.name() + " as string.\r\n" + e.what());
  }
}

// One entry per child, named as the element is (names compare without regard to case anyway)
// and holding that element's own text, so what the writer wrote reads back the same.
void ReadCustomAttributes(pugi::xml_node aParent, kReceiptCustomAttributes& aAttributes) {
  pugi::xml_node group = U::FindChild(aParent, "CustomAttributes");
  if (!group) return;
  for (pugi::xml_node c = group.first_child(); c; c = c.next_sibling())
    if (IsElement(c)) aAttributes.Add(c.name(), ElementText(c));
}

void WriteCustomAttributes(pugi::xml_node aParent, const kReceiptCustomAttributes& aAttributes) {
  pugi::xml_node group = U::AddNode(aParent, "CustomAttributes", "");
  for (const auto& e : aAttributes.Entries()) U::AddNode(group, e.Name, e.Value);
}

void ReadMessageLines(pugi::xml_node aGroup, kReceipt& aReceipt, kReceiptMessageLines& aList) {
  for (pugi::xml_node c = aGroup.first_child(); c; c = c.next_sibling()) {
    if (!IsElement(c)) continue;
    std::string_view name = c.name();
    if (name == "Barcode") {
      auto l = std::make_unique<kReceiptMessageBarcodeLine>(&aReceipt);
      l->fValue = U::GetNodeValueAsString(c, "Value");
      l->fBarcodeType = U::DecodeBarcodeType(U::GetNodeValueAsString(c, "Type"));
      l->fHRI = U::GetNodeValueAsBoolean(c, "HRI", true);
      l->fQRCodeMinVersion = std::max(1, U::GetNodeValueAsInteger(c, "QRCodeMinVersion"));
      aList.Add(std::move(l));
    } else if (name == "Text") {
      auto l = std::make_unique<kReceiptMessageTextLine>(&aReceipt);
      l->fValue = U::GetNodeValueAsString(c, "Value");
      l->fSize = U::GetNodeValueAsInteger(c, "Size");
      l->fAlignment = U::DecodeAlignment(U::GetNodeValueAsString(c, "Alignment"));
      aList.Add(std::move(l));
    } else if (name == "Image") {
      auto l = std::make_unique<kReceiptMessageImageLine>(&aReceipt);
      l->fAlignment = U::DecodeAlignment(U::GetNodeValueAsString(c, "Alignment"));
      aList.Add(std::move(l));
    }
  }
}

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

void kReceipt::Deserialize(pugi::xml_node aNode) {
  pugi::xml_node root = uqvreceipt_detail::RootElement(aNode);
  pugi::xml_node r = std::string_view(root.name()) == "Receipt" && IsElement(root) ? root : U::FindChild(root, "Receipt");
  if (!r) throw EQvError("Receipt node not found");

  fLayout = U::GetNodeValueAsString(r, "Layout");
  fDefaultLayout = fLayout.empty();
  if (fDefaultLayout) fLayout = "DocumentLayout";
  // Without a BusinessDate the receipt's DateTime stands in; that is filled in once DateTime has
  // been read, so errors still come in the document's reading order.
  const bool hasBusinessDate = U::HasNode(r, "BusinessDate");
  fBusinessDate = U::GetNodeValueAsDateTime(r, "BusinessDate");
  fReceiptType = U::DecodeReceiptType(U::GetNodeValueAsString(r, "Type"));
  fReceiptSubType = U::GetNodeValueAsString(r, "SubType");
  fReceiptTypeDescription = U::GetNodeValueAsString(r, "ReceiptTypeDescription");
  fExternalReference = U::GetNodeValueAsString(r, "ExternalReference");
  fStoreCode = U::GetNodeValueAsString(r, "StoreCode");
  fStoreAddress = U::GetNodeValueAsString(r, "StoreAddress");
  fStoreZipCode = U::GetNodeValueAsString(r, "StoreZipCode");
  fStoreCity = U::GetNodeValueAsString(r, "StoreCity");
  fTillCode = U::GetNodeValueAsString(r, "TillCode");
  fReceiptNumber = U::GetNodeValueAsString(r, "Number");
  fReceiptDateTime = U::GetNodeValueAsDateTime(r, "DateTime");
  if (!hasBusinessDate) fBusinessDate = fReceiptDateTime;
  fReceiptZReportNumber = U::GetNodeValueAsString(r, "ZReportNumber");
  fDeviceSerialNumber = U::GetNodeValueAsString(r, "DeviceSerialNumber");
  fInvoiceNumber = U::GetNodeValueAsString(r, "InvoiceNumber");
  fInvoiceDateTime = U::GetNodeValueAsDateTime(r, "InvoiceDateTime");
  fTotalAmount = U::GetNodeValueAsCurrency(r, "TotalAmount");
  fTipAmount = U::GetNodeValueAsCurrency(r, "TipAmount");
  fCountryCode = U::GetNodeValueAsString(r, "CountryCode");
  fFiscalAreaCode = U::GetNodeValueAsString(r, "FiscalAreaCode");
  fCompanyCode = U::GetNodeValueAsString(r, "CompanyCode");
  fCompanyTaxCode = U::GetNodeValueAsString(r, "CompanyTaxCode");
  fOperatorCode = U::GetNodeValueAsString(r, "OperatorCode");
  fReceiptBarcode = U::GetNodeValueAsString(r, "ReceiptBarcode");
  fCurrencyCode = U::GetNodeValueAsString(r, "CurrencyCode");
  fCustomerCode = U::GetNodeValueAsString(r, "CustomerCode");
  fCustomerCard = U::GetNodeValueAsString(r, "CustomerCard");
  fCustomerBusinessName = U::GetNodeValueAsString(r, "CustomerBusinessName");
  fCustomerName = U::GetNodeValueAsString(r, "CustomerName");
  fCustomerSurname = U::GetNodeValueAsString(r, "CustomerSurname");
  fCustomerAddress = U::GetNodeValueAsString(r, "CustomerAddress");
  fCustomerZipCode = U::GetNodeValueAsString(r, "CustomerZIPCode");
  if (fCustomerZipCode.empty()) fCustomerZipCode = U::GetNodeValueAsString(r, "CustomerZipCode");
  fCustomerCity = U::GetNodeValueAsString(r, "CustomerCity");
  fCustomerProvince = U::GetNodeValueAsString(r, "CustomerProvince");
  fCustomerCountry = U::GetNodeValueAsString(r, "CustomerCountry");
  fCustomerCountryDescription = U::GetNodeValueAsString(r, "CustomerCountryDescription");
  fCustomerTaxCode = U::GetNodeValueAsString(r, "CustomerTaxCode");
  fCustomerFiscalCode = U::GetNodeValueAsString(r, "CustomerFiscalCode");
  fCustomerIdType = U::DecodeCustomerIdType(U::GetNodeValueAsString(r, "CustomerIdType"));
  fCustomerIdNumber = U::GetNodeValueAsString(r, "CustomerIdNumber");
  fCustomerIdCountry = U::GetNodeValueAsString(r, "CustomerIdCountry");
  // The host sends the address as CustomerIdEmail, this system's writer as CustomerEmail.
  fCustomerEmail = U::HasNode(r, "CustomerIdEmail") ? U::GetNodeValueAsString(r, "CustomerIdEmail")
                                                    : U::GetNodeValueAsString(r, "CustomerEmail");
  fCustomerMobileNumber = U::GetNodeValueAsString(r, "CustomerMobileNumber");
  fCustomerDateOfBirth = U::GetNodeValueAsDate(r, "CustomerDateOfBirth");
  fLotteryIdCode = U::GetNodeValueAsString(r, "LotteryIdCode");
  fToBeInvoiced = U::GetNodeValueAsBoolean(r, "ToBeInvoiced", false);
  fSendByEmail = U::GetNodeValueAsBoolean(r, "SendByEmail", false);
  fEmailReference = U::GetNodeValueAsString(r, "EmailReference");
  fEmailRecipients = U::GetNodeValueAsString(r, "EmailRecipients");
  fPrintReceipt = U::GetNodeValueAsBoolean(r, "PrintReceipt", true);
  fIsReprint = U::GetNodeValueAsBoolean(r, "IsReprint", false);

  if (pugi::xml_node refs = U::FindChild(r, "References"))
    if (pugi::xml_node o = U::FindChild(refs, "OriginalReceipt")) {
      fOriginalReceipt.ReceiptDateTime = U::GetNodeValueAsDateTime(o, "ReceiptDateTime");
      fOriginalReceipt.ReceiptNumber = U::GetNodeValueAsString(o, "ReceiptNumber");
      fOriginalReceipt.DeviceSerialNumber = U::GetNodeValueAsString(o, "DeviceSerialNumber");
      fOriginalReceipt.ServerSerialNumber = U::GetNodeValueAsString(o, "ServerSerialNumber");
      fOriginalReceipt.EJNumber = U::GetNodeValueAsString(o, "EJNumber");
      fOriginalReceipt.EJClosingNumber = U::GetNodeValueAsString(o, "EJClosingNumber");
      fOriginalReceipt.ExcludeFPCheck = U::GetNodeValueAsBoolean(o, "ExcludeFPCheck", false);
      fOriginalReceipt.ReferenceType = U::DecodeReferenceType(U::GetNodeValueAsString(o, "ReferenceType"));
      fOriginalReceipt.InvoiceNumber = U::GetNodeValueAsString(o, "InvoiceNumber");
      fOriginalReceipt.InvoiceDateTime = U::GetNodeValueAsDateTime(o, "InvoiceDateTime");
    }

  if (pugi::xml_node headers = U::FindChild(r, "Headers"))
    for (pugi::xml_node h = headers.first_child(); h; h = h.next_sibling())
      if (IsElement(h)) fHeaders.push_back(ElementText(h));

  pugi::xml_node lines = U::FindChild(r, "Lines");
  if (!lines) throw EQvError("Unable to find Lines node ");
  for (pugi::xml_node c = lines.first_child(); c; c = c.next_sibling()) {
    if (!IsElement(c)) continue;
    const qvReceiptLineType type = U::DecodeLineType(AsciiLower(c.name()));
    std::unique_ptr<kReceiptLine> line = kReceiptLine::CreateLine(type, this);
    line->ReadXml(c);
    ReadCustomAttributes(c, line->fCustomAttributes);
    line->fLineType = type;
    fLines.Add(std::move(line));
  }

  pugi::xml_node taxes = U::FindChild(r, "Taxes");
  if (!taxes) throw EQvError("Unable to find Taxes node ");
  for (pugi::xml_node c = taxes.first_child(); c; c = c.next_sibling()) {
    if (!IsElement(c) || std::string_view(c.name()) != "Tax") continue;
    auto t = std::make_unique<kReceiptTaxLine>(this);
    uqvreceipt_detail::ReadFields(*t, kTaxFields, c);
    ReadCustomAttributes(c, t->CustomAttributesRW());
    fTaxes.Add(std::move(t));
  }

  pugi::xml_node payments = U::FindChild(r, "Payments");
  if (!payments) throw EQvError("Unable to find Payments node ");
  for (pugi::xml_node c = payments.first_child(); c; c = c.next_sibling()) {
    if (!IsElement(c) || std::string_view(c.name()) != "Payment") continue;
    auto p = std::make_unique<kReceiptPaymentLine>(this);
    uqvreceipt_detail::ReadFields(*p, kPaymentFields, c);
    ReadCustomAttributes(c, p->CustomAttributesRW());
    fPayments.Add(std::move(p));
  }

  if (pugi::xml_node trailer = U::FindChild(r, "TrailerMessages")) ReadMessageLines(trailer, *this, fTrailerMessages);
  if (pugi::xml_node leader = U::FindChild(r, "LeaderLines")) ReadMessageLines(leader, *this, fLeaderLines);
}

std::string kReceipt::Serialize() const {
  pugi::xml_document doc;
  uqvreceipt_detail::AddDeclaration(doc);
  pugi::xml_node r = doc.append_child("Receipt");
  auto text = [&](const char* aName, const std::string& aValue) { U::AddNode(r, aName, aValue); };
  auto curr = [&](const char* aName, Currency aValue) { U::AddNode(r, aName, CurrToDotStr(aValue)); };
  auto dateTime = [](TDateTime aValue) { return DateTimeToISO(false, aValue); };
  auto boolean = [&](const char* aName, bool aValue) { U::AddNode(r, aName, BoolToText(aValue)); };

  text("Layout", fLayout);
  text("BusinessDate", dateTime(fBusinessDate));
  text("Type", U::EncodeReceiptType(fReceiptType));
  text("SubType", fReceiptSubType);
  text("ReceiptTypeDescription", fReceiptTypeDescription);
  text("ExternalReference", fExternalReference);
  text("StoreCode", fStoreCode);
  text("StoreAddress", fStoreAddress);
  text("StoreZipCode", fStoreZipCode);
  text("StoreCity", fStoreCity);
  text("TillCode", fTillCode);
  text("Number", fReceiptNumber);
  text("DateTime", dateTime(fReceiptDateTime));
  text("ZReportNumber", fReceiptZReportNumber);
  text("DeviceSerialNumber", fDeviceSerialNumber);
  text("InvoiceNumber", fInvoiceNumber);
  text("InvoiceDateTime", dateTime(fInvoiceDateTime));
  curr("TotalAmount", fTotalAmount);
  curr("TipAmount", fTipAmount);
  text("CountryCode", fCountryCode);
  text("FiscalAreaCode", fFiscalAreaCode);
  text("CompanyCode", fCompanyCode);
  text("CompanyTaxCode", fCompanyTaxCode);
  text("OperatorCode", fOperatorCode);
  text("ReceiptBarcode", fReceiptBarcode);
  text("CurrencyCode", fCurrencyCode);
  text("CustomerCode", fCustomerCode);
  text("CustomerCard", fCustomerCard);
  text("CustomerBusinessName", fCustomerBusinessName);
  text("CustomerName", fCustomerName);
  text("CustomerSurname", fCustomerSurname);
  text("CustomerAddress", fCustomerAddress);
  text("CustomerZIPCode", fCustomerZipCode);
  text("CustomerCity", fCustomerCity);
  text("CustomerProvince", fCustomerProvince);
  text("CustomerCountry", fCustomerCountry);
  text("CustomerCountryDescription", fCustomerCountryDescription);
  text("CustomerTaxCode", fCustomerTaxCode);
  text("CustomerFiscalCode", fCustomerFiscalCode);
  text("CustomerIdType", U::EncodeCustomerIdType(fCustomerIdType));
  text("CustomerIdNumber", fCustomerIdNumber);
  text("CustomerIdCountry", fCustomerIdCountry);
  text("CustomerDateOfBirth", DateToISO(fCustomerDateOfBirth));
  text("CustomerEmail", fCustomerEmail);
  text("CustomerMobileNumber", fCustomerMobileNumber);
  text("LotteryIdCode", fLotteryIdCode);
  boolean("ToBeInvoiced", fToBeInvoiced);
  boolean("SendByEmail", fSendByEmail);
  text("EmailReference", fEmailReference);
  text("EmailRecipients", fEmailRecipients);
  boolean("PrintReceipt", fPrintReceipt);
  boolean("IsReprint", fIsReprint);

  pugi::xml_node o = U::AddNode(U::AddNode(r, "References", ""), "OriginalReceipt", "");
  U::AddNode(o, "ReceiptDateTime", dateTime(fOriginalReceipt.ReceiptDateTime));
  U::AddNode(o, "ReceiptNumber", fOriginalReceipt.ReceiptNumber);
  U::AddNode(o, "DeviceSerialNumber", fOriginalReceipt.DeviceSerialNumber);
  U::AddNode(o, "ServerSerialNumber", fOriginalReceipt.ServerSerialNumber);
  U::AddNode(o, "EJNumber", fOriginalReceipt.EJNumber);
  U::AddNode(o, "EJClosingNumber", fOriginalReceipt.EJClosingNumber);
  U::AddNode(o, "ExcludeFPCheck", BoolToText(fOriginalReceipt.ExcludeFPCheck));
  U::AddNode(o, "ReferenceType", U::EncodeReferenceType(fOriginalReceipt.ReferenceType));
  U::AddNode(o, "InvoiceNumber", fOriginalReceipt.InvoiceNumber);
  U::AddNode(o, "InvoiceDateTime", dateTime(fOriginalReceipt.InvoiceDateTime));

  pugi::xml_node headers = U::AddNode(r, "Headers", "");
  for (const auto& h : fHeaders) U::AddNode(headers, "HeaderLine", h);

  pugi::xml_node lines = U::AddNode(r, "Lines", "");
  for (const auto& l : fLines) {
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

  WriteMessageLines(U::AddNode(r, "TrailerMessages", ""), fTrailerMessages);
  WriteMessageLines(U::AddNode(r, "LeaderLines", ""), fLeaderLines);
  return uqvreceipt_detail::SerializeDocument(doc);
}
