// Receipt lines: amounts, Build factories, and each class's children in the receipt XML.
#include "base/QvError.h"
#include "base/uQV_Base.h"
#include "receipt/uQvReceipt_Receipt.h"
#include "receipt/uQvReceipt_Util.h"

namespace {

using U = krptUtil;

void AddCurrency(pugi::xml_node aNode, const char* aName, Currency aValue) { U::AddNode(aNode, aName, CurrToDotStr(aValue)); }
void AddBool(pugi::xml_node aNode, const char* aName, bool aValue) { U::AddNode(aNode, aName, BoolToText(aValue)); }

}  // namespace

std::unique_ptr<kReceiptLine> kReceiptLine::CreateLine(qvReceiptLineType aLineType, kReceipt* aOwner) {
  switch (aLineType) {
    case rlt_ProductSale: return std::make_unique<kReceiptLineProductSale>(aOwner);
    case rlt_ProductReturn: return std::make_unique<kReceiptLineProductReturn>(aOwner);
    case rlt_WeightedProductSale: return std::make_unique<kReceiptLineWeightedProductSale>(aOwner);
    case rlt_VoucherSale: return std::make_unique<kReceiptLineVoucherSale>(aOwner);
    case rlt_VoucherRedeem: return std::make_unique<kReceiptLineVoucherRedeem>(aOwner);
    case rlt_GiftCardSale: return std::make_unique<kReceiptLineGiftCardSale>(aOwner);
    case rlt_GiftCardRedeem: return std::make_unique<kReceiptLineGiftCardRedeem>(aOwner);
    case rlt_SubTotal: return std::make_unique<kReceiptLineSubtotal>(aOwner);
    case rlt_Text: return std::make_unique<kReceiptLineText>(aOwner);
    case rlt_DiscountAmount: return std::make_unique<kReceiptLineDiscountAmount>(aOwner);
    case rlt_DiscountPercentage: return std::make_unique<kReceiptLineDiscountPercentage>(aOwner);
    case rlt_DiscountAmountOnSubtotal: return std::make_unique<kReceiptLineDiscountAmountOnSubTotal>(aOwner);
    case rlt_DiscountPercentageOnSubTotal: return std::make_unique<kReceiptLineDiscountPercentageOnSubTotal>(aOwner);
    case rlt_MarkupAmount: return std::make_unique<kReceiptLineMarkupAmount>(aOwner);
    case rlt_MarkupPercentage: return std::make_unique<kReceiptLineMarkupPercentage>(aOwner);
    case rlt_MarkupAmountOnSubtotal: return std::make_unique<kReceiptLineMarkupAmountOnSubTotal>(aOwner);
    case rlt_MarkupPercentageOnSubTotal: return std::make_unique<kReceiptLineMarkupPercentageOnSubTotal>(aOwner);
    case rlt_CollectAmount: return std::make_unique<kReceiptLineCollectAmount>(aOwner);
  }
  throw EQvError("LineType " + std::to_string(static_cast<int>(aLineType)) + " is invalid");
}

std::string kReceiptLine::OwnerText(const std::string& aText) const {
  if (fOwner && fOwner->fSupportSpecialChars) return aText;
  return krptUtil::NormalizeText(aText);
}

// --- amounts --------------------------------------------------------------------------------

Currency kReceiptLineProductSale::GetAmount() const { return fFreeOfCharge ? Currency() : fAmount; }
Currency kReceiptLineProductReturn::GetAmount() const { return fFreeOfCharge ? Currency() : Currency::Negate(fAmount); }
Currency kReceiptLineVoucherSale::GetAmount() const { return fFreeOfCharge ? Currency() : fPrice; }
Currency kReceiptLineVoucherRedeem::GetAmount() const { return fFreeOfCharge ? Currency() : Currency::Negate(fPrice); }
Currency kReceiptLineGiftCardSale::GetAmount() const { return fFreeOfCharge ? Currency() : fPrice; }
Currency kReceiptLineGiftCardRedeem::GetAmount() const { return fFreeOfCharge ? Currency() : Currency::Negate(fPrice); }
Currency kReceiptLineDiscountAmount::GetAmount() const { return Currency::Negate(fAmount); }
Currency kReceiptLineDiscountPercentage::GetAmount() const { return Currency::Negate(fAmount); }

// --- Build factories ------------------------------------------------------------------------

std::unique_ptr<kReceiptLineProductSale> kReceiptLineProductSale::Build(
    kReceipt* aReceipt, std::string aCode, std::string aDescription, Currency aQuantity, std::string aUOM,
    std::string aDepartment, std::string aTaxCode, Currency aPrice, Currency aAmount, std::string aAdditionalInfo,
    std::string aVoucherCode) {
  auto l = std::make_unique<kReceiptLineProductSale>(aReceipt);
  l->fCode = std::move(aCode);
  l->fDescription = std::move(aDescription);
  l->fQuantity = aQuantity;
  l->fUOM = std::move(aUOM);
  l->fDepartment = std::move(aDepartment);
  l->fTaxCode = std::move(aTaxCode);
  l->fPrice = aPrice;
  l->fAmount = aAmount;
  l->fAdditionalInfo = std::move(aAdditionalInfo);
  l->fVoucherCode = std::move(aVoucherCode);
  return l;
}

std::unique_ptr<kReceiptLineDiscountAmount> kReceiptLineDiscountAmount::Build(kReceipt* aReceipt,
                                                                              std::string aDescription, Currency aAmount,
                                                                              std::string aReasonCode,
                                                                              std::string aReasonNote,
                                                                              std::string aAdditionalInfo) {
  auto l = std::make_unique<kReceiptLineDiscountAmount>(aReceipt);
  l->fDescription = std::move(aDescription);
  l->fAmount = aAmount;
  l->fReasonCode = std::move(aReasonCode);
  l->fReasonNote = std::move(aReasonNote);
  l->fAdditionalInfo = std::move(aAdditionalInfo);
  return l;
}

std::unique_ptr<kReceiptLineDiscountPercentage> kReceiptLineDiscountPercentage::Build(
    kReceipt* aReceipt, std::string aDescription, Currency aPercentage, Currency aAmount, std::string aReasonCode,
    std::string aReasonNote, std::string aAdditionalInfo) {
  auto l = std::make_unique<kReceiptLineDiscountPercentage>(aReceipt);
  l->fDescription = std::move(aDescription);
  l->fPercentage = aPercentage;
  l->fAmount = aAmount;
  l->fReasonCode = std::move(aReasonCode);
  l->fReasonNote = std::move(aReasonNote);
  l->fAdditionalInfo = std::move(aAdditionalInfo);
  return l;
}

std::unique_ptr<kReceiptLineGiftCardSale> kReceiptLineGiftCardSale::Build(kReceipt* aReceipt, std::string aCode,
                                                                          std::string aDescription,
                                                                          std::string aDepartment, std::string aTaxCode,
                                                                          Currency aPrice, std::string aAdditionalInfo) {
  auto l = std::make_unique<kReceiptLineGiftCardSale>(aReceipt);
  l->fCode = std::move(aCode);
  l->fDescription = std::move(aDescription);
  l->fDepartment = std::move(aDepartment);
  l->fTaxCode = std::move(aTaxCode);
  l->fPrice = aPrice;
  l->fAdditionalInfo = std::move(aAdditionalInfo);
  return l;
}

std::unique_ptr<kReceiptLineGiftCardRedeem> kReceiptLineGiftCardRedeem::Build(
    kReceipt* aReceipt, std::string aCode, std::string aDescription, std::string aDepartment, std::string aTaxCode,
    Currency aPrice, std::string aTaxMode, std::string aAdditionalInfo) {
  auto l = std::make_unique<kReceiptLineGiftCardRedeem>(aReceipt);
  l->fCode = std::move(aCode);
  l->fDescription = std::move(aDescription);
  l->fDepartment = std::move(aDepartment);
  l->fTaxCode = std::move(aTaxCode);
  l->fPrice = aPrice;
  l->fTaxMode = std::move(aTaxMode);
  l->fAdditionalInfo = std::move(aAdditionalInfo);
  return l;
}

// --- XML children ---------------------------------------------------------------------------

void kReceiptLineProductSale::ReadXml(pugi::xml_node n) {
  fCode = U::GetNodeValueAsString(n, "Code");
  fDescription = U::GetNodeValueAsString(n, "Description");
  fQuantity = U::GetNodeValueAsCurrency(n, "Quantity");
  fUOM = U::GetNodeValueAsString(n, "UOM");
  fDepartment = U::GetNodeValueAsString(n, "Department");
  fTaxCode = U::GetNodeValueAsString(n, "TaxCode");
  fPrice = U::GetNodeValueAsCurrency(n, "Price");
  fAmount = U::GetNodeValueAsCurrency(n, "Amount");
  fFreeOfCharge = U::GetNodeValueAsBoolean(n, "FreeOfCharge", false);
  fAttribute = U::DecodeLineAttribute(U::GetNodeValueAsString(n, "Attribute"));
}

void kReceiptLineProductSale::WriteXml(pugi::xml_node n) const {
  U::AddNode(n, "Code", fCode);
  U::AddNode(n, "Description", fDescription);
  AddCurrency(n, "Quantity", fQuantity);
  U::AddNode(n, "UOM", fUOM);
  U::AddNode(n, "Department", fDepartment);
  U::AddNode(n, "TaxCode", fTaxCode);
  AddCurrency(n, "Price", fPrice);
  AddCurrency(n, "Amount", fAmount);
  AddBool(n, "FreeOfCharge", fFreeOfCharge);
  // The attribute has no spelling of its own in the vocabulary: its ordinal is written.
  U::AddNode(n, "Attribute", std::to_string(static_cast<int>(fAttribute)));
}

void kReceiptLineWeightedProductSale::ReadXml(pugi::xml_node n) {
  fCode = U::GetNodeValueAsString(n, "Code");
  fDescription = U::GetNodeValueAsString(n, "Description");
  fQuantity = U::GetNodeValueAsCurrency(n, "Quantity");
  fUOM = U::GetNodeValueAsString(n, "UOM");
  fDepartment = U::GetNodeValueAsString(n, "Department");
  fTaxCode = U::GetNodeValueAsString(n, "TaxCode");
  fPrice = U::GetNodeValueAsCurrency(n, "Price");
  fAmount = U::GetNodeValueAsCurrency(n, "Amount");
  fTare = U::GetNodeValueAsCurrency(n, "Tare");
  fFreeOfCharge = U::GetNodeValueAsBoolean(n, "FreeOfCharge", false);
  fAttribute = U::DecodeLineAttribute(U::GetNodeValueAsString(n, "Attribute"));
}

void kReceiptLineWeightedProductSale::WriteXml(pugi::xml_node n) const {
  U::AddNode(n, "Code", fCode);
  U::AddNode(n, "Description", fDescription);
  AddCurrency(n, "Quantity", fQuantity);
  U::AddNode(n, "UOM", fUOM);
  U::AddNode(n, "Department", fDepartment);
  U::AddNode(n, "TaxCode", fTaxCode);
  AddCurrency(n, "Price", fPrice);
  AddCurrency(n, "Amount", fAmount);
  AddCurrency(n, "Tare", fTare);
  AddBool(n, "FreeOfCharge", fFreeOfCharge);
  U::AddNode(n, "Attribute", std::to_string(static_cast<int>(fAttribute)));
}

void kReceiptLineVoucherSale::ReadXml(pugi::xml_node n) {
  fCode = U::GetNodeValueAsString(n, "Code");
  fDescription = U::GetNodeValueAsString(n, "Description");
  fDepartment = U::GetNodeValueAsString(n, "Department");
  fTaxCode = U::GetNodeValueAsString(n, "TaxCode");
  fPrice = U::GetNodeValueAsCurrency(n, "Price");
  fFreeOfCharge = U::GetNodeValueAsBoolean(n, "FreeOfCharge", false);
}

void kReceiptLineVoucherSale::WriteXml(pugi::xml_node n) const {
  U::AddNode(n, "Code", fCode);
  U::AddNode(n, "Description", fDescription);
  U::AddNode(n, "Department", fDepartment);
  U::AddNode(n, "TaxCode", fTaxCode);
  AddCurrency(n, "Price", fPrice);
  AddBool(n, "FreeOfCharge", fFreeOfCharge);
}

// Redemptions carry no free-of-charge flag in the document.
void kReceiptLineVoucherRedeem::ReadXml(pugi::xml_node n) {
  fCode = U::GetNodeValueAsString(n, "Code");
  fDescription = U::GetNodeValueAsString(n, "Description");
  fDepartment = U::GetNodeValueAsString(n, "Department");
  fTaxCode = U::GetNodeValueAsString(n, "TaxCode");
  fPrice = U::GetNodeValueAsCurrency(n, "Price");
}

void kReceiptLineVoucherRedeem::WriteXml(pugi::xml_node n) const {
  U::AddNode(n, "Code", fCode);
  U::AddNode(n, "Description", fDescription);
  U::AddNode(n, "Department", fDepartment);
  U::AddNode(n, "TaxCode", fTaxCode);
  AddCurrency(n, "Price", fPrice);
}

void kReceiptLineGiftCardSale::ReadXml(pugi::xml_node n) {
  fCode = U::GetNodeValueAsString(n, "Code");
  fDescription = U::GetNodeValueAsString(n, "Description");
  fDepartment = U::GetNodeValueAsString(n, "Department");
  fTaxCode = U::GetNodeValueAsString(n, "TaxCode");
  fPrice = U::GetNodeValueAsCurrency(n, "Price");
  fFreeOfCharge = U::GetNodeValueAsBoolean(n, "FreeOfCharge", false);
}

void kReceiptLineGiftCardSale::WriteXml(pugi::xml_node n) const {
  U::AddNode(n, "Code", fCode);
  U::AddNode(n, "Description", fDescription);
  U::AddNode(n, "Department", fDepartment);
  U::AddNode(n, "TaxCode", fTaxCode);
  AddCurrency(n, "Price", fPrice);
  AddBool(n, "FreeOfCharge", fFreeOfCharge);
}

void kReceiptLineGiftCardRedeem::ReadXml(pugi::xml_node n) {
  fCode = U::GetNodeValueAsString(n, "Code");
  fDescription = U::GetNodeValueAsString(n, "Description");
  fDepartment = U::GetNodeValueAsString(n, "Department");
  fTaxCode = U::GetNodeValueAsString(n, "TaxCode");
  fPrice = U::GetNodeValueAsCurrency(n, "Price");
}

void kReceiptLineSubtotal::ReadXml(pugi::xml_node n) { fAmount = U::GetNodeValueAsCurrency(n, "Amount"); }
void kReceiptLineSubtotal::WriteXml(pugi::xml_node n) const { AddCurrency(n, "Amount", fAmount); }

void kReceiptLineText::ReadXml(pugi::xml_node n) { fDescription = U::GetNodeValueAsString(n, "Description"); }
void kReceiptLineText::WriteXml(pugi::xml_node n) const { U::AddNode(n, "Description", fDescription); }

void kReceiptLineDiscountAmount::ReadXml(pugi::xml_node n) {
  fAmount = U::GetNodeValueAsCurrency(n, "Amount");
  fDescription = U::GetNodeValueAsString(n, "Description");
}

void kReceiptLineDiscountAmount::WriteXml(pugi::xml_node n) const {
  AddCurrency(n, "Amount", fAmount);
  U::AddNode(n, "Description", fDescription);
}

void kReceiptLineDiscountPercentage::ReadXml(pugi::xml_node n) {
  fPercentage = U::GetNodeValueAsCurrency(n, "Percentage");
  fAmount = U::GetNodeValueAsCurrency(n, "Amount");
  fDescription = U::GetNodeValueAsString(n, "Description");
}

void kReceiptLineDiscountPercentage::WriteXml(pugi::xml_node n) const {
  AddCurrency(n, "Percentage", fPercentage);
  AddCurrency(n, "Amount", fAmount);
  U::AddNode(n, "Description", fDescription);
}

void kReceiptLineCollectAmount::ReadXml(pugi::xml_node n) {
  fDescription = U::GetNodeValueAsString(n, "Description");
  fDepartment = U::GetNodeValueAsString(n, "Department");
  fTaxCode = U::GetNodeValueAsString(n, "TaxCode");
  fAmount = U::GetNodeValueAsCurrency(n, "Amount");
}

void kReceiptLineCollectAmount::WriteXml(pugi::xml_node n) const {
  U::AddNode(n, "Description", fDescription);
  U::AddNode(n, "Department", fDepartment);
  U::AddNode(n, "TaxCode", fTaxCode);
  AddCurrency(n, "Amount", fAmount);
}
