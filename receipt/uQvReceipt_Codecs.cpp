// krptUtil: codecs between the receipt vocabulary's enumerations and their XML spellings.
#include <array>
#include <utility>

#include "core/QvError.h"
#include "core/QvUtf.h"
#include "receipt/uQvReceipt_Util.h"

namespace {

// A braced list of (spelling, enumerator) pairs written at each Decode call; its pairs live to the
// end of that call's full expression, which covers the whole lookup.
template <class E>
using Spellings = std::initializer_list<std::pair<std::string_view, E>>;

// First spelling equal to the lower-cased text wins.
template <class E>
bool Lookup(std::string_view aLower, Spellings<E> aTable, E& aOut) {
  // Linear scan in table order, so a later duplicate spelling is never reached. aOut is left
  // untouched when nothing matches, which lets a caller preset a fallback value.
  for (const auto& [text, value] : aTable)
    if (text == aLower) {
      aOut = value;
      return true;
    }
  return false;
}

// Blanks alone count as the empty text (documents are parsed keeping blanks-only text).
std::string_view Unblank(std::string_view aText) {
  // Text with any non-blank character comes back whole, blanks around it included, so " bold"
  // stays unmatched; only empty text or text made of spaces, tabs, CR and LF becomes empty.
  return aText.find_first_not_of(" \t\r\n") == std::string_view::npos ? std::string_view() : aText;
}

template <class E>
E Decode(std::string_view aText, Spellings<E> aTable, std::string_view aKind) {
  // Matching ignores ASCII case: "ProductSale" and "PRODUCTSALE" both lower to "productsale".
  // Blanks-only text becomes the empty text, which matches only in tables that list "" (customer
  // id type, image source).
  std::string lower = AsciiLower(Unblank(aText));
  E value{};
  if (Lookup(lower, aTable, value)) return value;
  // Unknown text throws with its lowered spelling: "Sale " with a trailing blank stays unmatched
  // and gives "ReceiptType sale  is invalid".
  throw EQvError(std::string(aKind) + " " + lower + " is invalid");
}

template <class E, size_t N>
std::string Encode(E aValue, const std::array<const char*, N>& aSpellings, std::string_view aKind) {
  // The enumerator's ordinal indexes the spelling array, so every array below must list its
  // spellings in the enumeration's declaration order. Example: ordinal 2 against the two-entry tax
  // array fails the bound and throws "TaxType 2 is invalid".
  auto i = static_cast<size_t>(aValue);
  if (i >= N) throw EQvError(std::string(aKind) + " " + std::to_string(i) + " is invalid");
  return aSpellings[i];
}

// Indexed by qvReceiptLineType ordinal, unlike the decode table further down, which is searched by
// text, so its order matters only for duplicate spellings.
constexpr std::array<const char*, 18> kLineTypes = {
    "productsale",  "productreturn",        "weightedproductsale",     "vouchersale",
    "voucherredeem", "giftcardsale",        "giftcardredeem",          "subtotal",
    "text",          "discountamount",      "discountpercentage",      "discountamountonsubtotal",
    "discountpercentageonsubtotal", "markupamount", "markuppercentage", "markupamountonsubtotal",
    "markuppercentageonsubtotal", "collectamount"};
// Same ordinal indexing for payment types; these lower-case spellings read back unchanged through
// DecodePaymentType.
constexpr std::array<const char*, 12> kPaymentTypes = {
    "cash", "cheque", "creditcard", "debitcard", "credit", "creditonproducts", "creditonservices",
    "giftcard", "voucher", "mealvoucher", "nhscard", "change"};
constexpr std::array<const char*, 8> kBarcodeTypes = {"ean13", "ean8", "code39", "code128",
                                                      "qrcode", "upca", "upce", "interleaved2of5"};
constexpr std::array<const char*, 8> kEffects = {"bold", "italic", "underline", "doubleheight",
                                                 "doublewidth", "doublesize", "invertcolors", "condensed"};

}  // namespace

// Takes any ASCII case and throws on an unknown spelling; no spelling repeats here, so the order
// of the pairs does not change the result.
qvReceiptLineType krptUtil::DecodeLineType(std::string_view aText) {
  return Decode<qvReceiptLineType>(
      aText,
      {{"productsale", rlt_ProductSale},
       {"productreturn", rlt_ProductReturn},
       {"weightedproductsale", rlt_WeightedProductSale},
       {"collectamount", rlt_CollectAmount},
       {"vouchersale", rlt_VoucherSale},
       {"voucherredeem", rlt_VoucherRedeem},
       {"giftcardsale", rlt_GiftCardSale},
       {"giftcardredeem", rlt_GiftCardRedeem},
       {"subtotal", rlt_SubTotal},
       {"text", rlt_Text},
       {"discountamount", rlt_DiscountAmount},
       {"discountpercentage", rlt_DiscountPercentage},
       {"discountamountonsubtotal", rlt_DiscountAmountOnSubtotal},
       {"discountpercentageonsubtotal", rlt_DiscountPercentageOnSubTotal},
       {"markupamount", rlt_MarkupAmount},
       {"markuppercentage", rlt_MarkupPercentage},
       {"markupamountonsubtotal", rlt_MarkupAmountOnSubtotal},
       {"markuppercentageonsubtotal", rlt_MarkupPercentageOnSubTotal}},
      "LineType");
}

// EncodeReceiptType writes these capitalised ("InvoiceSale"); they read back here after
// lower-casing.
qvReceiptType krptUtil::DecodeReceiptType(std::string_view aText) {
  return Decode<qvReceiptType>(aText,
                               {{"sale", rt_Sale},
                                {"refund", rt_Refund},
                                {"void", rt_Void},
                                {"invoicesale", rt_InvoiceSale},
                                {"invoicesalefromreceipt", rt_InvoiceSaleFromReceipt}},
                               "ReceiptType");
}

// Matching is exact after lower-casing, so "credit", "creditcard" and "creditonproducts" never
// match one another.
qvReceiptPaymentType krptUtil::DecodePaymentType(std::string_view aText) {
  return Decode<qvReceiptPaymentType>(aText,
                                      {{"cash", rpt_Cash},
                                       {"cheque", rpt_Cheque},
                                       {"credit", rpt_Credit},
                                       {"creditonproducts", rpt_CreditOnProducts},
                                       {"creditonservices", rpt_CreditOnServices},
                                       {"creditcard", rpt_CreditCard},
                                       {"debitcard", rpt_DebitCard},
                                       {"giftcard", Rpt_GiftCard},
                                       {"voucher", Rpt_Voucher},
                                       {"mealvoucher", Rpt_MealVoucher},
                                       {"nhscard", Rpt_NHSCard},
                                       {"change", Rpt_Change}},
                                      "PaymentType");
}

qvReceiptTaxType krptUtil::DecodeTaxType(std::string_view aText) {
  return Decode<qvReceiptTaxType>(aText, {{"vat", tt_VAT}, {"salestax", tt_SalesTax}}, "TaxType");
}

// Both "na" and empty or blanks-only text read as cid_NA; any other unknown text throws.
qvReceiptCustomerIdType krptUtil::DecodeCustomerIdType(std::string_view aText) {
  return Decode<qvReceiptCustomerIdType>(
      aText, {{"passport", cid_Passport}, {"nationalid", cid_NationalId}, {"na", cid_NA}, {"", cid_NA}},
      "CustomerIdType");
}

qvReceiptReferenceType krptUtil::DecodeReferenceType(std::string_view aText) {
  // Unlike Decode, this never throws and does not unblank. Any text outside the table falls back
  // to rrt_OriginalReceipt. That includes "OriginalReceipt" as EncodeReferenceType writes it,
  // blanks, and empty text.
  qvReceiptReferenceType v = rrt_OriginalReceipt;
  Lookup<qvReceiptReferenceType>(
      AsciiLower(aText), {{"eftreceipt", rrt_EFTReceipt}, {"empties", rrt_Empties}, {"notavailable", rrt_NotAvailable}},
      v);
  return v;
}

qvReceiptLineAttribute krptUtil::DecodeLineAttribute(std::string_view aText) {
  // Never throws: any text other than "product" or "service", in any case, reads as rla_Service.
  qvReceiptLineAttribute v = rla_Service;
  Lookup<qvReceiptLineAttribute>(AsciiLower(aText), {{"product", rla_Product}, {"service", rla_Service}}, v);
  return v;
}

qvReceiptMessageLineAlignment krptUtil::DecodeAlignment(std::string_view aText) {
  return Decode<qvReceiptMessageLineAlignment>(
      aText, {{"left", la_left}, {"right", la_right}, {"center", la_center}}, "Alignment");
}

qvReceiptMessageBarcodeType krptUtil::DecodeBarcodeType(std::string_view aText) {
  return Decode<qvReceiptMessageBarcodeType>(aText,
                                             {{"ean13", bt_EAN13},
                                              {"ean8", bt_EAN8},
                                              {"code39", bt_CODE39},
                                              {"code128", bt_CODE128},
                                              {"interleaved2of5", bt_Interleaved2Of5},
                                              {"qrcode", bt_QRCODE},
                                              {"upca", bt_UPCA},
                                              {"upce", bt_UPCE}},
                                             "BarcodeType");
}

qvReceiptMessageLineEffect krptUtil::DecodeEffect(std::string_view aText) {
  return Decode<qvReceiptMessageLineEffect>(aText,
                                            {{"bold", le_bold},
                                             {"italic", le_italic},
                                             {"underline", le_underline},
                                             {"doubleheight", le_doubleheight},
                                             {"doublewidth", le_doublewidth},
                                             {"doublesize", le_doublesize},
                                             {"invertcolors", le_invertcolors},
                                             {"condensed", le_condensed}},
                                            "Effect");
}

qvReceiptMessageLineEffectSet krptUtil::DecodeEffects(std::string_view aText) {
  // Fields split at ",", as GetToken gives them, up to the first empty one; blanks are part of a
  // field. One pass, so a long list costs linear time.
  qvReceiptMessageLineEffectSet set;
  // Only blanks-only text is cleared here, so a field such as " bold" keeps its blank and
  // DecodeEffect throws "Effect  bold is invalid".
  aText = Unblank(aText);
  size_t start = 0;
  // Trace for "bold,italic,": "bold" and "italic" are included; start then equals the size, substr
  // gives an empty field, and the loop stops.
  while (start <= aText.size()) {
    size_t end = aText.find(',', start);
    std::string_view field = aText.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // An empty field ends the list: "bold,,italic" yields only bold, and empty text yields the
    // empty set.
    if (field.empty()) break;
    // An unknown effect throws from DecodeEffect and no set is returned.
    set.Include(DecodeEffect(field));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return set;
}

qvReceiptMessageImageSource krptUtil::DecodeImageSource(std::string_view aText) {
  // Empty or blanks-only text reads as is_FileSystem.
  return Decode<qvReceiptMessageImageSource>(
      aText, {{"filesystem", is_FileSystem}, {"", is_FileSystem}, {"resource", is_Resource}}, "Image Source");
}

qvEJReportType krptUtil::DecodeEJReportType(std::string_view aText) {
  return Decode<qvEJReportType>(aText,
                                {{"zreport", ejrt_ZReport},
                                 {"fiscalreceipt", ejrt_FiscalReceipt},
                                 {"nonfiscalreceipt", ejrt_NonFiscalReceipt},
                                 {"invoice", ejrt_Invoice},
                                 {"creditnote", ejrt_CreditNote}},
                                "ReportType");
}

qvEJReportDestination krptUtil::DecodeEJReportDestination(std::string_view aText) {
  return Decode<qvEJReportDestination>(aText, {{"printer", rd_Printer}, {"memory", rd_Memory}}, "ReportDestination");
}

qvEJFilesRequestType krptUtil::DecodeEJRequestType(std::string_view aText) {
  return Decode<qvEJFilesRequestType>(aText, {{"xml", ej_xml}}, "ReferenceType");
}

// Writes the lower-case spelling from kLineTypes; an ordinal past the array throws.
std::string krptUtil::EncodeLineType(qvReceiptLineType aValue) { return Encode(aValue, kLineTypes, "LineType"); }

std::string krptUtil::EncodeReceiptType(qvReceiptType aValue) {
  // Capitalised spellings in ordinal order; DecodeReceiptType lower-cases before matching, so each
  // reads back.
  static constexpr std::array<const char*, 5> k = {"Sale", "Refund", "Void", "InvoiceSale", "InvoiceSaleFromReceipt"};
  return Encode(aValue, k, "ReceiptType");
}

std::string krptUtil::EncodePaymentType(qvReceiptPaymentType aValue) {
  return Encode(aValue, kPaymentTypes, "PaymentType");
}

std::string krptUtil::EncodeTaxType(qvReceiptTaxType aValue) {
  static constexpr std::array<const char*, 2> k = {"VAT", "SalesTax"};
  return Encode(aValue, k, "TaxType");
}

std::string krptUtil::EncodeCustomerIdType(qvReceiptCustomerIdType aValue) {
  // The first ordinal is written as the empty text, which DecodeCustomerIdType reads as cid_NA.
  static constexpr std::array<const char*, 3> k = {"", "passport", "nationalid"};
  return Encode(aValue, k, "CustomerIdType");
}

std::string krptUtil::EncodeReferenceType(qvReceiptReferenceType aValue) {
  // The order here follows the ordinals, not the decode table's listing, which matches by text.
  // "OriginalReceipt" reads back only through DecodeReferenceType's fallback.
  static constexpr std::array<const char*, 4> k = {"OriginalReceipt", "EFTReceipt", "NotAvailable", "Empties"};
  return Encode(aValue, k, "ReferenceType");
}

std::string krptUtil::EncodeAlignment(qvReceiptMessageLineAlignment aValue) {
  static constexpr std::array<const char*, 4> k = {"", "right", "center", "left"};
  return Encode(aValue, k, "Alignment");
}

std::string krptUtil::EncodeBarcodeType(qvReceiptMessageBarcodeType aValue) {
  return Encode(aValue, kBarcodeTypes, "BarcodeType");
}

std::string krptUtil::EncodeEffect(qvReceiptMessageLineEffect aValue) { return Encode(aValue, kEffects, "Effect"); }

std::string krptUtil::EncodeEffects(qvReceiptMessageLineEffectSet aValue) {
  std::string out;
  // Walks ordinals in kEffects order, so the output order does not depend on how the set was
  // filled: {italic, bold} writes "bold,italic". No blanks are added, so DecodeEffects reads the
  // text back. The empty set writes "".
  for (size_t i = 0; i < kEffects.size(); ++i)
    if (aValue.Contains(static_cast<qvReceiptMessageLineEffect>(i))) {
      if (!out.empty()) out += ',';
      out += kEffects[i];
    }
  return out;
}

std::string krptUtil::EncodeImageSource(qvReceiptMessageImageSource aValue) {
  static constexpr std::array<const char*, 2> k = {"resource", "filesystem"};
  return Encode(aValue, k, "Image Source");
}
