// Receipt lines: amounts, Build factories, and each class's children in the receipt XML.
#include "core/QvError.h"
#include "base/uQV_Base.h"
#include "receipt/uQvReceipt_Fields.h"
#include "receipt/uQvReceipt_Receipt.h"
#include "receipt/uQvReceipt_Util.h"

// Maps every qvReceiptLineType to its line class, each built with aOwner. A value that no case
// lists, such as an integer cast to the enumeration, leaves the switch and throws "LineType N is
// invalid".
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

// Text passes unchanged only when the line has an owner whose receipt sets fSupportSpecialChars; a
// line with no owner, or with an owner lacking the flag, gets krptUtil::NormalizeText.
std::string kReceiptLine::OwnerText(const std::string& aText) const {
  if (fOwner && fOwner->fSupportSpecialChars) return aText;
  return krptUtil::NormalizeText(aText);
}

// --- amounts --------------------------------------------------------------------------------

Currency kReceiptLineProductSale::GetAmount() const { return fFreeOfCharge ? Currency() : fAmount; }
// Sales count positive, and returns and redemptions count negative; a free-of-charge line counts
// zero. Example: a return with fAmount 12.50 gives -12.50, or 0 when fFreeOfCharge is set.
Currency kReceiptLineProductReturn::GetAmount() const { return fFreeOfCharge ? Currency() : Currency::Negate(fAmount); }
// Voucher and gift card lines take their amount from fPrice; they have no amount field in their
// tables.
Currency kReceiptLineVoucherSale::GetAmount() const { return fFreeOfCharge ? Currency() : fPrice; }
Currency kReceiptLineVoucherRedeem::GetAmount() const { return fFreeOfCharge ? Currency() : Currency::Negate(fPrice); }
Currency kReceiptLineGiftCardSale::GetAmount() const { return fFreeOfCharge ? Currency() : fPrice; }
Currency kReceiptLineGiftCardRedeem::GetAmount() const { return fFreeOfCharge ? Currency() : Currency::Negate(fPrice); }
Currency kReceiptLineDiscountAmount::GetAmount() const { return Currency::Negate(fAmount); }
// The percentage line likewise returns the negated fAmount; fPercentage plays no part in the
// amount.
Currency kReceiptLineDiscountPercentage::GetAmount() const { return Currency::Negate(fAmount); }

// --- Build factories ------------------------------------------------------------------------

std::unique_ptr<kReceiptLineProductSale> kReceiptLineProductSale::Build(
    kReceipt* aReceipt, std::string aCode, std::string aDescription, Currency aQuantity, std::string aUOM,
    std::string aDepartment, std::string aTaxCode, Currency aPrice, Currency aAmount, std::string aAdditionalInfo,
    std::string aVoucherCode) {
  // Copies the arguments into a new line owned by aReceipt; members with no parameter, such as
  // fFreeOfCharge and fAttribute, keep the values the constructor gives them.
  auto l = std::make_unique<kReceiptLineProductSale>(aReceipt);
  l->fCode = std::move(aCode);
  l->fDescription = std::move(aDescription);
  l->fQuantity = aQuantity;
  l->fUOM = std::move(aUOM);
  l->fDepartment = std::move(aDepartment);
  l->fTaxCode = std::move(aTaxCode);
  l->fPrice = aPrice;
  // fAmount is stored as passed, not derived from fQuantity and fPrice: quantity 2 at price 3.00
  // does not by itself give 6.00.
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
  // aAmount is stored as given; GetAmount negates it when the line is totalled.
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
  // Both aPercentage and aAmount are stored unchanged; no amount is computed from the percentage
  // here.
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
  // No free-of-charge parameter: fFreeOfCharge keeps its constructed value, and GetAmount returns
  // fPrice unless it is set.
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
  // Like the gift card sale's factory, plus fTaxMode, a text stored as passed.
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
// Each record's children are listed once, in document order; one table drives both directions.

namespace {

using uqvreceipt_detail::kXmlFields;
using uqvreceipt_detail::ReadFields;
using uqvreceipt_detail::WriteFields;

// Product sales and returns; the weighted sale adds its tare after the amount.
template <class T>
kXmlFields<T> ProductFields() {
  // Rows are in document order. ReadFields and WriteFields both walk them in that order. Moving a
  // row therefore changes the written element order and the order in which read errors surface.
  kXmlFields<T> f = {{"Code", &T::fCode},         {"Description", &T::fDescription}, {"Quantity", &T::fQuantity},
                     {"UOM", &T::fUOM},           {"Department", &T::fDepartment},   {"TaxCode", &T::fTaxCode},
                     {"Price", &T::fPrice},       {"Amount", &T::fAmount}};
  // The requires-expression adds Tare only for a T with an fTare member, after Amount and before
  // FreeOfCharge; kReceiptLineProductSale gets no Tare row.
  if constexpr (requires { &T::fTare; }) f.push_back({"Tare", &T::fTare});
  // FreeOfCharge keeps the row's default FlagDefault of false, so a missing element reads false.
  f.push_back({"FreeOfCharge", &T::fFreeOfCharge});
  // Attribute is written as the enumerator's integer and read by ReadLineAttribute, which accepts
  // "0", "1" or the names.
  f.push_back({"Attribute", &T::fAttribute});
  return f;
}

// Vouchers and gift cards. A voucher redemption has no free-of-charge flag in the document.
template <class T>
kXmlFields<T> ValueCardFields(bool aFreeOfCharge) {
  // Five shared rows in document order; the free-of-charge row, when present, comes last.
  kXmlFields<T> f = {{"Code", &T::fCode},
                     {"Description", &T::fDescription},
                     {"Department", &T::fDepartment},
                     {"TaxCode", &T::fTaxCode},
                     {"Price", &T::fPrice}};
  // Voucher sales and gift card sales pass true; the voucher redemption passes false, so its
  // fFreeOfCharge is neither read nor written.
  if (aFreeOfCharge) f.push_back({"FreeOfCharge", &T::fFreeOfCharge});
  return f;
}

// Namespace-scope tables, built once when this file's statics are initialised and shared by every
// line of each class.
const auto kProductFields = ProductFields<kReceiptLineProductSale>();
const auto kWeightedProductFields = ProductFields<kReceiptLineWeightedProductSale>();
const auto kVoucherSaleFields = ValueCardFields<kReceiptLineVoucherSale>(true);
const auto kVoucherRedeemFields = ValueCardFields<kReceiptLineVoucherRedeem>(false);
const auto kGiftCardFields = ValueCardFields<kReceiptLineGiftCardSale>(true);
// Single-row tables: a subtotal carries only its Amount, and a text line only its Description.
const kXmlFields<kReceiptLineSubtotal> kSubtotalFields = {{"Amount", &kReceiptLineSubtotal::fAmount}};
const kXmlFields<kReceiptLineText> kTextFields = {{"Description", &kReceiptLineText::fDescription}};
// Amount precedes Description here, and the percentage table puts Percentage before both; the rows
// follow the document's element order.
const kXmlFields<kReceiptLineDiscountAmount> kDiscountAmountFields = {
    {"Amount", &kReceiptLineDiscountAmount::fAmount}, {"Description", &kReceiptLineDiscountAmount::fDescription}};
const kXmlFields<kReceiptLineDiscountPercentage> kDiscountPercentageFields = {
    {"Percentage", &kReceiptLineDiscountPercentage::fPercentage},
    {"Amount", &kReceiptLineDiscountPercentage::fAmount},
    {"Description", &kReceiptLineDiscountPercentage::fDescription}};
// The collect-amount line lists Amount last, after Description, Department and TaxCode.
const kXmlFields<kReceiptLineCollectAmount> kCollectFields = {{"Description", &kReceiptLineCollectAmount::fDescription},
                                                              {"Department", &kReceiptLineCollectAmount::fDepartment},
                                                              {"TaxCode", &kReceiptLineCollectAmount::fTaxCode},
                                                              {"Amount", &kReceiptLineCollectAmount::fAmount}};

}  // namespace

// Defines a class's ReadXml and WriteXml from one table, so both directions use the same elements
// in the same order. A missing child leaves its member at the default ReadFields gives.
#define QV_RECEIPT_LINE_FIELDS(aClass, aTable)                                            \
  void aClass::ReadXml(pugi::xml_node aNode) { ReadFields(*this, aTable, aNode); }        \
  void aClass::WriteXml(pugi::xml_node aNode) const { WriteFields(*this, aTable, aNode); }

// Each line below gives its class both methods; the weighted sale has its own table so that its
// Tare row is read and written.
QV_RECEIPT_LINE_FIELDS(kReceiptLineProductSale, kProductFields)
QV_RECEIPT_LINE_FIELDS(kReceiptLineWeightedProductSale, kWeightedProductFields)
QV_RECEIPT_LINE_FIELDS(kReceiptLineVoucherSale, kVoucherSaleFields)
QV_RECEIPT_LINE_FIELDS(kReceiptLineVoucherRedeem, kVoucherRedeemFields)
QV_RECEIPT_LINE_FIELDS(kReceiptLineGiftCardSale, kGiftCardFields)
QV_RECEIPT_LINE_FIELDS(kReceiptLineSubtotal, kSubtotalFields)
QV_RECEIPT_LINE_FIELDS(kReceiptLineText, kTextFields)
QV_RECEIPT_LINE_FIELDS(kReceiptLineDiscountAmount, kDiscountAmountFields)
QV_RECEIPT_LINE_FIELDS(kReceiptLineDiscountPercentage, kDiscountPercentageFields)
QV_RECEIPT_LINE_FIELDS(kReceiptLineCollectAmount, kCollectFields)
