// Codecs of the receipt vocabulary: spellings, fallbacks, error texts and round trips.
#include <gtest/gtest.h>

#include <functional>

#include "core/QvError.h"
#include "receipt/uQvReceipt.h"

namespace {

using U = krptUtil;

// Returns the thrown EQvError's text, or "<no error>" when the call returns normally, so a row
// that unexpectedly succeeds still shows up as a mismatch.
std::string ErrorOf(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const EQvError& e) {
    return e.what();
  }
  return "<no error>";
}

// Each loop runs from 0 up to the named member, so it assumes each enum is contiguous up to that
// member. Alignment instead starts at la_right. la_none encodes to "" and "" fails to decode, so
// la_none cannot round trip.
TEST(KrptUtilCodecs, RoundTripsEveryValue) {
  for (int i = 0; i <= rlt_CollectAmount; ++i) {
    auto v = static_cast<qvReceiptLineType>(i);
    EXPECT_EQ(U::DecodeLineType(U::EncodeLineType(v)), v) << i;
  }
  for (int i = 0; i <= rt_InvoiceSaleFromReceipt; ++i) {
    auto v = static_cast<qvReceiptType>(i);
    EXPECT_EQ(U::DecodeReceiptType(U::EncodeReceiptType(v)), v) << i;
  }
  for (int i = 0; i <= Rpt_Change; ++i) {
    auto v = static_cast<qvReceiptPaymentType>(i);
    EXPECT_EQ(U::DecodePaymentType(U::EncodePaymentType(v)), v) << i;
  }
  for (int i = 0; i <= tt_SalesTax; ++i) {
    auto v = static_cast<qvReceiptTaxType>(i);
    EXPECT_EQ(U::DecodeTaxType(U::EncodeTaxType(v)), v) << i;
  }
  // cid_NA encodes to "" and "" decodes back to cid_NA, so the empty spelling round trips for this
  // type.
  for (int i = 0; i <= cid_NationalId; ++i) {
    auto v = static_cast<qvReceiptCustomerIdType>(i);
    EXPECT_EQ(U::DecodeCustomerIdType(U::EncodeCustomerIdType(v)), v) << i;
  }
  for (int i = 0; i <= rrt_Empties; ++i) {
    auto v = static_cast<qvReceiptReferenceType>(i);
    EXPECT_EQ(U::DecodeReferenceType(U::EncodeReferenceType(v)), v) << i;
  }
  for (int i = la_right; i <= la_left; ++i) {
    auto v = static_cast<qvReceiptMessageLineAlignment>(i);
    EXPECT_EQ(U::DecodeAlignment(U::EncodeAlignment(v)), v) << i;
  }
  for (int i = 0; i <= bt_Interleaved2Of5; ++i) {
    auto v = static_cast<qvReceiptMessageBarcodeType>(i);
    EXPECT_EQ(U::DecodeBarcodeType(U::EncodeBarcodeType(v)), v) << i;
  }
  for (int i = 0; i <= le_condensed; ++i) {
    auto v = static_cast<qvReceiptMessageLineEffect>(i);
    EXPECT_EQ(U::DecodeEffect(U::EncodeEffect(v)), v) << i;
  }
  for (int i = 0; i <= is_FileSystem; ++i) {
    auto v = static_cast<qvReceiptMessageImageSource>(i);
    EXPECT_EQ(U::DecodeImageSource(U::EncodeImageSource(v)), v) << i;
  }
  // Tries all 256 bit patterns, so an encode/decode mismatch in any combination of effects shows
  // up.
  for (unsigned bits = 0; bits < 256; ++bits) {
    auto set = qvReceiptMessageLineEffectSet::FromBits(static_cast<uint8_t>(bits));
    EXPECT_EQ(U::DecodeEffects(U::EncodeEffects(set)), set) << bits;
  }
}

// Line, payment, barcode and image source spellings are lowercase, while receipt, tax and
// reference types keep mixed case. Effects are written comma-separated in a fixed order, whatever
// the order used to build the set: {condensed, bold} gives "bold,condensed".
TEST(KrptUtilCodecs, SpellingsAsWritten) {
  EXPECT_EQ(U::EncodeLineType(rlt_DiscountPercentageOnSubTotal), "discountpercentageonsubtotal");
  EXPECT_EQ(U::EncodeReceiptType(rt_InvoiceSaleFromReceipt), "InvoiceSaleFromReceipt");
  EXPECT_EQ(U::EncodePaymentType(Rpt_NHSCard), "nhscard");
  EXPECT_EQ(U::EncodePaymentType(rpt_CreditCard), "creditcard");
  EXPECT_EQ(U::EncodeTaxType(tt_SalesTax), "SalesTax");
  EXPECT_EQ(U::EncodeCustomerIdType(cid_NA), "");
  EXPECT_EQ(U::EncodeReferenceType(rrt_EFTReceipt), "EFTReceipt");
  EXPECT_EQ(U::EncodeAlignment(la_none), "");
  EXPECT_EQ(U::EncodeBarcodeType(bt_Interleaved2Of5), "interleaved2of5");
  EXPECT_EQ(U::EncodeImageSource(is_Resource), "resource");
  EXPECT_EQ(U::EncodeEffects({}), "");
  EXPECT_EQ(U::EncodeEffects({le_condensed, le_bold}), "bold,condensed");
  // bold is bit value 1, underline 4 and doublewidth 16, so the set's bits total 21.
  EXPECT_EQ(qvReceiptMessageLineEffectSet({le_bold, le_underline, le_doublewidth}).Bits(), 1 + 4 + 16);
}

// Decoding ignores case. Some types fall back instead of failing. An empty customer id gives NA.
// Any line attribute other than Product, including "0" and "1", gives rla_Service. An unknown
// reference type gives rla_OriginalReceipt's counterpart rrt_OriginalReceipt. An empty image
// source gives is_FileSystem.
TEST(KrptUtilCodecs, DecodingIsCaseInsensitiveWithFallbacks) {
  EXPECT_EQ(U::DecodeReceiptType("SALE"), rt_Sale);
  EXPECT_EQ(U::DecodeLineType("productSALE"), rlt_ProductSale);
  EXPECT_EQ(U::DecodePaymentType("Credit"), rpt_Credit);
  EXPECT_EQ(U::DecodeCustomerIdType(""), cid_NA);
  EXPECT_EQ(U::DecodeCustomerIdType("NA"), cid_NA);
  EXPECT_EQ(U::DecodeLineAttribute("Product"), rla_Product);
  EXPECT_EQ(U::DecodeLineAttribute(""), rla_Service);
  EXPECT_EQ(U::DecodeLineAttribute("0"), rla_Service);
  EXPECT_EQ(U::DecodeLineAttribute("1"), rla_Service);
  EXPECT_EQ(U::DecodeReferenceType(""), rrt_OriginalReceipt);
  EXPECT_EQ(U::DecodeReferenceType("whatever"), rrt_OriginalReceipt);
  EXPECT_EQ(U::DecodeReferenceType("NotAvailable"), rrt_NotAvailable);
  EXPECT_EQ(U::DecodeImageSource(""), is_FileSystem);
  EXPECT_EQ(U::DecodeImageSource("RESOURCE"), is_Resource);
  EXPECT_EQ(U::DecodeEJReportType("CreditNote"), ejrt_CreditNote);
  EXPECT_EQ(U::DecodeEJReportDestination("Memory"), rd_Memory);
  EXPECT_EQ(U::DecodeEJRequestType("XML"), ej_xml);
  EXPECT_EQ(U::DecodeEffects(""), qvReceiptMessageLineEffectSet());
  EXPECT_EQ(U::DecodeEffects("Bold,DoubleWidth"), qvReceiptMessageLineEffectSet({le_bold, le_doublewidth}));
  EXPECT_EQ(U::DecodeEffects("bold,,italic"), qvReceiptMessageLineEffectSet({le_bold}));
  EXPECT_EQ(U::DecodeEffects("bold,"), qvReceiptMessageLineEffectSet({le_bold}));
}

// The message is "<Kind> <spelling> is invalid", with the spelling lowercased, so an empty
// spelling leaves two blanks. Effect items are not trimmed: " italic" keeps its leading blank. A
// separator other than ',' leaves the whole text as one item.
TEST(KrptUtilCodecs, InvalidSpellings) {
  struct Case {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[] { U::DecodeReceiptType(""); }, "ReceiptType  is invalid"},
      {[] { U::DecodeReceiptType("Return"); }, "ReceiptType return is invalid"},
      {[] { U::DecodeLineType("Coupon"); }, "LineType coupon is invalid"},
      {[] { U::DecodePaymentType("Bitcoin"); }, "PaymentType bitcoin is invalid"},
      {[] { U::DecodeTaxType(""); }, "TaxType  is invalid"},
      {[] { U::DecodeCustomerIdType("Licence"); }, "CustomerIdType licence is invalid"},
      {[] { U::DecodeAlignment(""); }, "Alignment  is invalid"},
      {[] { U::DecodeAlignment("none"); }, "Alignment none is invalid"},
      {[] { U::DecodeBarcodeType("PDF417"); }, "BarcodeType pdf417 is invalid"},
      {[] { U::DecodeEffect("Blink"); }, "Effect blink is invalid"},
      {[] { U::DecodeEffects("bold, italic"); }, "Effect  italic is invalid"},
      {[] { U::DecodeEffects("bold;italic"); }, "Effect bold;italic is invalid"},
      {[] { U::DecodeImageSource("http"); }, "Image Source http is invalid"},
      {[] { U::DecodeEJReportType("x"); }, "ReportType x is invalid"},
      {[] { U::DecodeEJReportDestination("x"); }, "ReportDestination x is invalid"},
      {[] { U::DecodeEJRequestType("json"); }, "ReferenceType json is invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.call), c.message);
}

// The input is 200000 copies of "bold,italic," (2.4 million characters, 400000 items). The test
// has no timer of its own, so a decoder that rescans or copies the rest of the text for each item
// shows up as a run that takes far too long.
TEST(KrptUtilCodecs, LongEffectListsDecodeInLinearTime) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "bold,italic,";
  EXPECT_EQ(U::DecodeEffects(text), qvReceiptMessageLineEffectSet({le_bold, le_italic}));
}

}  // namespace
