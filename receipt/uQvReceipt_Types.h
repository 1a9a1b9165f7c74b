/*
 * Enumerations for receipt lines, sections, references, receipt and payment kinds, taxes, message
 * lines and customer identifiers, each stored in one byte, plus a one-byte set of message-line
 * effects. Since values are kept by ordinal, a new enumerator can only be appended; inserting one
 * would shift every later stored value.
 */
#pragma once
// Enumerations of the receipt vocabulary. Ordinals are the stored values, so the order of every
// list below is fixed.
#include <cstdint>
#include <initializer_list>

// Ordinals run 0 to 17: for example, rlt_SubTotal is 7 and rlt_Text is 8. Receipt line elements
// are decoded into these values from their lowercased names.
enum qvReceiptLineType : uint8_t {
  rlt_ProductSale,
  rlt_ProductReturn,
  rlt_WeightedProductSale,
  rlt_VoucherSale,
  rlt_VoucherRedeem,
  rlt_GiftCardSale,
  rlt_GiftCardRedeem,
  rlt_SubTotal,
  rlt_Text,
  rlt_DiscountAmount,
  rlt_DiscountPercentage,
  rlt_DiscountAmountOnSubtotal,
  rlt_DiscountPercentageOnSubTotal,
  rlt_MarkupAmount,
  rlt_MarkupPercentage,
  rlt_MarkupAmountOnSubtotal,
  rlt_MarkupPercentageOnSubTotal,
  rlt_CollectAmount
};

enum qvReceiptSection : uint8_t { rs_lead, rs_body, rs_trail };

enum qvReceiptLineAttribute : uint8_t { rla_Product, rla_Service };

enum qvReceiptReferenceType : uint8_t { rrt_OriginalReceipt, rrt_EFTReceipt, rrt_NotAvailable, rrt_Empties };

enum qvReceiptType : uint8_t { rt_Sale, rt_Refund, rt_Void, rt_InvoiceSale, rt_InvoiceSaleFromReceipt };

// The last five carry a capital R: that is how the vocabulary spells them.
enum qvReceiptPaymentType : uint8_t {
  rpt_Cash,
  rpt_Cheque,
  rpt_CreditCard,
  rpt_DebitCard,
  rpt_Credit,
  rpt_CreditOnProducts,
  rpt_CreditOnServices,
  Rpt_GiftCard,
  Rpt_Voucher,
  Rpt_MealVoucher,
  Rpt_NHSCard,
  // Ordinal 11; this is the kind kReceiptPaymentLines::TotalAmount leaves out of its sum.
  Rpt_Change
};

enum qvReceiptTaxType : uint8_t { tt_VAT, tt_SalesTax };

enum qvReceiptMessageLineAlignment : uint8_t { la_none, la_right, la_center, la_left };

enum qvReceiptMessageBarcodeType : uint8_t {
  bt_EAN13,
  bt_EAN8,
  bt_CODE39,
  bt_CODE128,
  bt_QRCODE,
  bt_UPCA,
  bt_UPCE,
  bt_Interleaved2Of5
};

// Exactly eight effects, ordinals 0 to 7, one for each bit of the set's byte.
enum qvReceiptMessageLineEffect : uint8_t {
  le_bold,
  le_italic,
  le_underline,
  le_doubleheight,
  le_doublewidth,
  le_doublesize,
  le_invertcolors,
  le_condensed
};

// A set of effects in one byte: bit n stands for the effect of ordinal n.
class qvReceiptMessageLineEffectSet {
public:
  constexpr qvReceiptMessageLineEffectSet() = default;
  // For example, {le_bold, le_underline} sets bits 0 and 2, giving Bits() == 0x05.
  constexpr qvReceiptMessageLineEffectSet(std::initializer_list<qvReceiptMessageLineEffect> aEffects) {
    for (auto e : aEffects) Include(e);
  }
  // Any byte is accepted as is; all eight bits stand for a defined effect.
  static constexpr qvReceiptMessageLineEffectSet FromBits(uint8_t aBits) {
    qvReceiptMessageLineEffectSet s;
    s.fBits = aBits;
    return s;
  }
  constexpr uint8_t Bits() const { return fBits; }
  constexpr bool Empty() const { return fBits == 0; }
  // For example, le_doubleheight has ordinal 3, so this tests (fBits >> 3) & 1.
  constexpr bool Contains(qvReceiptMessageLineEffect aEffect) const { return (fBits >> aEffect) & 1u; }
  // The shift yields an unsigned int, hence the cast back to the byte; Exclude clears the same bit
  // through its complement.
  constexpr void Include(qvReceiptMessageLineEffect aEffect) { fBits = static_cast<uint8_t>(fBits | (1u << aEffect)); }
  constexpr void Exclude(qvReceiptMessageLineEffect aEffect) { fBits = static_cast<uint8_t>(fBits & ~(1u << aEffect)); }
  // Two sets are equal exactly when their bytes are equal.
  constexpr bool operator==(const qvReceiptMessageLineEffectSet&) const = default;

private:
  uint8_t fBits = 0;
};

enum qvReceiptMessageImageSource : uint8_t { is_Resource, is_FileSystem };

enum qvReceiptCustomerIdType : uint8_t { cid_NA, cid_Passport, cid_NationalId };

// Electronic-journal vocabulary: decoded only.
enum qvEJReportType : uint8_t { ejrt_ZReport, ejrt_FiscalReceipt, ejrt_NonFiscalReceipt, ejrt_CreditNote, ejrt_Invoice };
enum qvEJReportDestination : uint8_t { rd_Printer, rd_Memory };
enum qvEJFilesRequestType : uint8_t { ej_xml };
