// A receipt written and read back is the receipt that was written, field by field. Not compared:
// what the document does not carry (AdditionalInfo, net amounts, VoucherCode, TaxMode, message
// line sections, effects and image sources, SupportSpecialChars, the original receipt's
// ExternalReference) and DefaultLayout, which says how Layout was read.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "core/QvError.h"
#include "receipt/uQvReceipt.h"

namespace {

// Shorthand for Currency::Parse, so expected amounts are written as decimal text.
Currency C(const char* aText) { return Currency::Parse(aText); }

// Compares the count, then each "name=value" text in order, so both the order and the spelling of
// attribute names must survive the round trip.
void ExpectSameAttributes(const kReceiptCustomAttributes& a, const kReceiptCustomAttributes& b) {
  ASSERT_EQ(a.Count(), b.Count());
  for (size_t i = 0; i < a.Count(); ++i) EXPECT_EQ(a.Text(i), b.Text(i)) << "custom attribute " << i;
}

// Null when the line is neither a T nor a class derived from it.
template <class T>
const T* As(const kReceiptLine* aLine) {
  return dynamic_cast<const T*>(aLine);
}

// Both lines must have the same dynamic class before any field is read, so y is never null in the
// branches below. Derived classes are caught by their base's branch: returns and weighted sales by
// the product branch, and the on-subtotal and markup variants by the discount branches. A weighted
// sale also compares fTare. A class that no branch catches fails the test instead of passing
// unchecked.
void ExpectSameLine(const kReceiptLine& a, const kReceiptLine& b) {
  ASSERT_EQ(typeid(a), typeid(b));
  EXPECT_EQ(a.fLineType, b.fLineType);
  ExpectSameAttributes(a.CustomAttributes(), b.CustomAttributes());
  if (auto* x = As<kReceiptLineProductSale>(&a)) {
    auto* y = As<kReceiptLineProductSale>(&b);
    EXPECT_EQ(x->fCode, y->fCode);
    EXPECT_EQ(x->fDescription, y->fDescription);
    EXPECT_EQ(x->fQuantity, y->fQuantity);
    EXPECT_EQ(x->fUOM, y->fUOM);
    EXPECT_EQ(x->fDepartment, y->fDepartment);
    EXPECT_EQ(x->fTaxCode, y->fTaxCode);
    EXPECT_EQ(x->fPrice, y->fPrice);
    EXPECT_EQ(x->fAmount, y->fAmount);
    EXPECT_EQ(x->fFreeOfCharge, y->fFreeOfCharge);
    EXPECT_EQ(x->fAttribute, y->fAttribute);
    if (auto* w = As<kReceiptLineWeightedProductSale>(&a)) {
      EXPECT_EQ(w->fTare, As<kReceiptLineWeightedProductSale>(&b)->fTare);
    }
  } else if (auto* x = As<kReceiptLineVoucherSale>(&a)) {
    auto* y = As<kReceiptLineVoucherSale>(&b);
    EXPECT_EQ(x->fCode, y->fCode);
    EXPECT_EQ(x->fDescription, y->fDescription);
    EXPECT_EQ(x->fPrice, y->fPrice);
    EXPECT_EQ(x->fDepartment, y->fDepartment);
    EXPECT_EQ(x->fTaxCode, y->fTaxCode);
    EXPECT_EQ(x->fFreeOfCharge, y->fFreeOfCharge);
  } else if (auto* x = As<kReceiptLineGiftCardSale>(&a)) {
    auto* y = As<kReceiptLineGiftCardSale>(&b);
    EXPECT_EQ(x->fCode, y->fCode);
    EXPECT_EQ(x->fDescription, y->fDescription);
    EXPECT_EQ(x->fPrice, y->fPrice);
    EXPECT_EQ(x->fDepartment, y->fDepartment);
    EXPECT_EQ(x->fTaxCode, y->fTaxCode);
    EXPECT_EQ(x->fFreeOfCharge, y->fFreeOfCharge);
  } else if (auto* x = As<kReceiptLineSubtotal>(&a)) {
    EXPECT_EQ(x->fAmount, As<kReceiptLineSubtotal>(&b)->fAmount);
  } else if (auto* x = As<kReceiptLineText>(&a)) {
    EXPECT_EQ(x->fDescription, As<kReceiptLineText>(&b)->fDescription);
  } else if (auto* x = As<kReceiptLineDiscountAmount>(&a)) {
    auto* y = As<kReceiptLineDiscountAmount>(&b);
    EXPECT_EQ(x->fDescription, y->fDescription);
    EXPECT_EQ(x->fAmount, y->fAmount);
  } else if (auto* x = As<kReceiptLineDiscountPercentage>(&a)) {
    auto* y = As<kReceiptLineDiscountPercentage>(&b);
    EXPECT_EQ(x->fDescription, y->fDescription);
    EXPECT_EQ(x->fPercentage, y->fPercentage);
    EXPECT_EQ(x->fAmount, y->fAmount);
  } else if (auto* x = As<kReceiptLineCollectAmount>(&a)) {
    auto* y = As<kReceiptLineCollectAmount>(&b);
    EXPECT_EQ(x->fDescription, y->fDescription);
    EXPECT_EQ(x->fDepartment, y->fDepartment);
    EXPECT_EQ(x->fTaxCode, y->fTaxCode);
    EXPECT_EQ(x->fAmount, y->fAmount);
  } else {
    ADD_FAILURE() << "line class not compared: " << typeid(a).name();
  }
}

// Checks class and alignment for every message line. Text lines also compare value and size, and
// barcode lines value, type, HRI and minimum version. Image lines are compared on alignment alone.
void ExpectSameMessages(const kReceiptMessageLines& a, const kReceiptMessageLines& b) {
  ASSERT_EQ(a.Count(), b.Count());
  for (size_t i = 0; i < a.Count(); ++i) {
    SCOPED_TRACE("message line " + std::to_string(i));
    ASSERT_EQ(typeid(*a[i]), typeid(*b[i]));
    EXPECT_EQ(a[i]->fAlignment, b[i]->fAlignment);
    if (auto* x = dynamic_cast<const kReceiptMessageTextLine*>(a[i])) {
      auto* y = dynamic_cast<const kReceiptMessageTextLine*>(b[i]);
      EXPECT_EQ(x->fValue, y->fValue);
      EXPECT_EQ(x->fSize, y->fSize);
    } else if (auto* x = dynamic_cast<const kReceiptMessageBarcodeLine*>(a[i])) {
      auto* y = dynamic_cast<const kReceiptMessageBarcodeLine*>(b[i]);
      EXPECT_EQ(x->fValue, y->fValue);
      EXPECT_EQ(x->fBarcodeType, y->fBarcodeType);
      EXPECT_EQ(x->fHRI, y->fHRI);
      EXPECT_EQ(x->fQRCodeMinVersion, y->fQRCodeMinVersion);
    }
  }
}

// Compares every header field the document carries and the original-receipt block. It then walks
// lines, taxes, payments, trailer messages and leader lines index by index. Each count is asserted
// first, so a shorter list stops this helper before it indexes past the end.
void ExpectSameReceipt(const kReceipt& a, const kReceipt& b) {
  EXPECT_EQ(a.fLayout, b.fLayout);
  EXPECT_EQ(a.fBusinessDate, b.fBusinessDate);
  EXPECT_EQ(a.fReceiptType, b.fReceiptType);
  EXPECT_EQ(a.fReceiptSubType, b.fReceiptSubType);
  EXPECT_EQ(a.fReceiptTypeDescription, b.fReceiptTypeDescription);
  EXPECT_EQ(a.fExternalReference, b.fExternalReference);
  EXPECT_EQ(a.fStoreCode, b.fStoreCode);
  EXPECT_EQ(a.fStoreAddress, b.fStoreAddress);
  EXPECT_EQ(a.fStoreZipCode, b.fStoreZipCode);
  EXPECT_EQ(a.fStoreCity, b.fStoreCity);
  EXPECT_EQ(a.fTillCode, b.fTillCode);
  EXPECT_EQ(a.fReceiptNumber, b.fReceiptNumber);
  EXPECT_EQ(a.fReceiptDateTime, b.fReceiptDateTime);
  EXPECT_EQ(a.fReceiptZReportNumber, b.fReceiptZReportNumber);
  EXPECT_EQ(a.fDeviceSerialNumber, b.fDeviceSerialNumber);
  EXPECT_EQ(a.fInvoiceNumber, b.fInvoiceNumber);
  EXPECT_EQ(a.fInvoiceDateTime, b.fInvoiceDateTime);
  EXPECT_EQ(a.fTotalAmount, b.fTotalAmount);
  EXPECT_EQ(a.fTipAmount, b.fTipAmount);
  EXPECT_EQ(a.fCountryCode, b.fCountryCode);
  EXPECT_EQ(a.fFiscalAreaCode, b.fFiscalAreaCode);
  EXPECT_EQ(a.fCompanyCode, b.fCompanyCode);
  EXPECT_EQ(a.fCompanyTaxCode, b.fCompanyTaxCode);
  EXPECT_EQ(a.fOperatorCode, b.fOperatorCode);
  EXPECT_EQ(a.fReceiptBarcode, b.fReceiptBarcode);
  EXPECT_EQ(a.fCurrencyCode, b.fCurrencyCode);
  EXPECT_EQ(a.fCustomerCode, b.fCustomerCode);
  EXPECT_EQ(a.fCustomerCard, b.fCustomerCard);
  EXPECT_EQ(a.fCustomerBusinessName, b.fCustomerBusinessName);
  EXPECT_EQ(a.fCustomerName, b.fCustomerName);
  EXPECT_EQ(a.fCustomerSurname, b.fCustomerSurname);
  EXPECT_EQ(a.fCustomerAddress, b.fCustomerAddress);
  EXPECT_EQ(a.fCustomerZipCode, b.fCustomerZipCode);
  EXPECT_EQ(a.fCustomerCity, b.fCustomerCity);
  EXPECT_EQ(a.fCustomerProvince, b.fCustomerProvince);
  EXPECT_EQ(a.fCustomerCountry, b.fCustomerCountry);
  EXPECT_EQ(a.fCustomerCountryDescription, b.fCustomerCountryDescription);
  EXPECT_EQ(a.fCustomerTaxCode, b.fCustomerTaxCode);
  EXPECT_EQ(a.fCustomerFiscalCode, b.fCustomerFiscalCode);
  EXPECT_EQ(a.fCustomerIdType, b.fCustomerIdType);
  EXPECT_EQ(a.fCustomerIdNumber, b.fCustomerIdNumber);
  EXPECT_EQ(a.fCustomerIdCountry, b.fCustomerIdCountry);
  EXPECT_EQ(a.fCustomerDateOfBirth, b.fCustomerDateOfBirth);
  EXPECT_EQ(a.fCustomerEmail, b.fCustomerEmail);
  EXPECT_EQ(a.fCustomerMobileNumber, b.fCustomerMobileNumber);
  EXPECT_EQ(a.fLotteryIdCode, b.fLotteryIdCode);
  EXPECT_EQ(a.fToBeInvoiced, b.fToBeInvoiced);
  EXPECT_EQ(a.fSendByEmail, b.fSendByEmail);
  EXPECT_EQ(a.fEmailReference, b.fEmailReference);
  EXPECT_EQ(a.fEmailRecipients, b.fEmailRecipients);
  EXPECT_EQ(a.fPrintReceipt, b.fPrintReceipt);
  EXPECT_EQ(a.fIsReprint, b.fIsReprint);
  const qvOriginalReceipt &o = a.fOriginalReceipt, &p = b.fOriginalReceipt;
  EXPECT_EQ(o.ReceiptDateTime, p.ReceiptDateTime);
  EXPECT_EQ(o.ReceiptNumber, p.ReceiptNumber);
  EXPECT_EQ(o.DeviceSerialNumber, p.DeviceSerialNumber);
  EXPECT_EQ(o.ServerSerialNumber, p.ServerSerialNumber);
  EXPECT_EQ(o.EJNumber, p.EJNumber);
  EXPECT_EQ(o.EJClosingNumber, p.EJClosingNumber);
  EXPECT_EQ(o.ExcludeFPCheck, p.ExcludeFPCheck);
  EXPECT_EQ(o.ReferenceType, p.ReferenceType);
  EXPECT_EQ(o.InvoiceNumber, p.InvoiceNumber);
  EXPECT_EQ(o.InvoiceDateTime, p.InvoiceDateTime);
  EXPECT_EQ(a.fHeaders, b.fHeaders);
  ASSERT_EQ(a.fLines.Count(), b.fLines.Count());
  for (size_t i = 0; i < a.fLines.Count(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i));
    ExpectSameLine(*a.fLines[i], *b.fLines[i]);
  }
  ASSERT_EQ(a.fTaxes.Count(), b.fTaxes.Count());
  for (size_t i = 0; i < a.fTaxes.Count(); ++i) {
    SCOPED_TRACE("tax " + std::to_string(i));
    const kReceiptTaxLine &x = *a.fTaxes[i], &y = *b.fTaxes[i];
    EXPECT_EQ(x.fTaxType, y.fTaxType);
    EXPECT_EQ(x.fTaxCode, y.fTaxCode);
    EXPECT_EQ(x.fTaxDescription, y.fTaxDescription);
    EXPECT_EQ(x.fTaxRate, y.fTaxRate);
    EXPECT_EQ(x.fTaxableAmount, y.fTaxableAmount);
    EXPECT_EQ(x.fTaxAmount, y.fTaxAmount);
    EXPECT_EQ(x.fTotalAmount, y.fTotalAmount);
    ExpectSameAttributes(x.CustomAttributes(), y.CustomAttributes());
  }
  ASSERT_EQ(a.fPayments.Count(), b.fPayments.Count());
  for (size_t i = 0; i < a.fPayments.Count(); ++i) {
    SCOPED_TRACE("payment " + std::to_string(i));
    const kReceiptPaymentLine &x = *a.fPayments[i], &y = *b.fPayments[i];
    EXPECT_EQ(x.fPaymentType, y.fPaymentType);
    EXPECT_EQ(x.fDescription, y.fDescription);
    EXPECT_EQ(x.fAmount, y.fAmount);
    EXPECT_EQ(x.fCurrency, y.fCurrency);
    EXPECT_EQ(x.fQuantity, y.fQuantity);
    EXPECT_EQ(x.fUnitPrice, y.fUnitPrice);
    ExpectSameAttributes(x.CustomAttributes(), y.CustomAttributes());
  }
  ExpectSameMessages(a.fTrailerMessages, b.fTrailerMessages);
  ExpectSameMessages(a.fLeaderLines, b.fLeaderLines);
}

// The receipt's fLines owns the line; the returned raw pointer is only for filling in its fields.
template <class T>
T* AddLine(kReceipt& r) {
  return static_cast<T*>(r.fLines.Add(std::make_unique<T>(&r)));
}

// Every field of the document set to a value other than its default.
void EveryField(kReceipt& r) {
  r.fLayout = "Tax";
  r.fBusinessDate = *TryEncodeDate(2024, 3, 4);
  r.fReceiptType = rt_InvoiceSaleFromReceipt;
  r.fReceiptSubType = "S";
  r.fReceiptTypeDescription = "RTD";
  r.fExternalReference = "EXT-1";
  r.fStoreCode = "ST";
  r.fStoreAddress = "Via Roma 1";
  r.fStoreZipCode = "20100";
  r.fStoreCity = "Milano";
  r.fTillCode = "T1";
  r.fReceiptNumber = "R-42";
  r.fReceiptDateTime = *TryEncodeDateTime(2024, 3, 5, 14, 7, 9, 0);  // whole seconds: the format has none
  r.fReceiptZReportNumber = "Z9";
  r.fDeviceSerialNumber = "DSN";
  r.fInvoiceNumber = "INV";
  r.fInvoiceDateTime = *TryEncodeDateTime(2024, 3, 6, 10, 0, 0, 0);
  r.fTotalAmount = C("58.5");
  // The smallest negative step, -0.0001, checks that both the sign and the fourth decimal survive
  // writing.
  r.fTipAmount = C("-0.0001");
  r.fCountryCode = "IT";
  r.fFiscalAreaCode = "FA";
  r.fCompanyCode = "CC";
  r.fCompanyTaxCode = "IT123";
  r.fOperatorCode = "OP";
  r.fReceiptBarcode = "BC";
  r.fCurrencyCode = "EUR";
  r.fCustomerCode = "CU";
  r.fCustomerCard = "CARD";
  // The ampersand and the angle brackets must be escaped on writing and restored on reading.
  r.fCustomerBusinessName = "B & N <ltd>";
  r.fCustomerName = "Anna";
  r.fCustomerSurname = "Rossi";
  r.fCustomerAddress = "Addr";
  r.fCustomerZipCode = "00100";
  r.fCustomerCity = "Roma";
  r.fCustomerProvince = "RM";
  r.fCustomerCountry = "CH";
  r.fCustomerCountryDescription = "Switzerland";
  r.fCustomerTaxCode = "CTC";
  r.fCustomerFiscalCode = "CFC";
  r.fCustomerIdType = cid_NationalId;
  r.fCustomerIdNumber = "X123";
  r.fCustomerIdCountry = "CH";
  r.fCustomerDateOfBirth = *TryEncodeDate(1980, 7, 1);
  r.fCustomerEmail = "anna@example.org";
  r.fCustomerMobileNumber = "+41";
  r.fLotteryIdCode = "LOT";
  r.fToBeInvoiced = true;
  r.fSendByEmail = true;
  r.fEmailReference = "ER";
  r.fEmailRecipients = "a@b";
  r.fPrintReceipt = true;
  r.fIsReprint = true;
  r.fOriginalReceipt.ReceiptDateTime = *TryEncodeDateTime(2024, 1, 2, 3, 4, 5, 0);
  r.fOriginalReceipt.ReceiptNumber = "V-1";
  r.fOriginalReceipt.DeviceSerialNumber = "OD";
  r.fOriginalReceipt.ServerSerialNumber = "OS";
  r.fOriginalReceipt.EJNumber = "EJ";
  r.fOriginalReceipt.EJClosingNumber = "EJC";
  r.fOriginalReceipt.ExcludeFPCheck = true;
  r.fOriginalReceipt.ReferenceType = rrt_NotAvailable;
  r.fOriginalReceipt.InvoiceNumber = "OI";
  r.fOriginalReceipt.InvoiceDateTime = *TryEncodeDate(2024, 1, 3);
  // The blank middle entry checks that header positions and their whitespace are kept.
  r.fHeaders = {"First", "  ", "Third"};
  auto* tax = r.fTaxes.Add(std::make_unique<kReceiptTaxLine>(&r));
  tax->fTaxType = tt_SalesTax;
  tax->fTaxCode = "A";
  tax->fTaxDescription = "22%";
  tax->fTaxRate = C("22");
  tax->fTaxableAmount = C("40.98");
  tax->fTaxAmount = C("9.02");
  tax->fTotalAmount = C("50");
  tax->SetCustomAttribute("Kind", "v");
  auto* pay = r.fPayments.Add(std::make_unique<kReceiptPaymentLine>(&r));
  pay->fPaymentType = Rpt_MealVoucher;
  pay->fDescription = "Meal";
  pay->fAmount = C("60");
  pay->fCurrency = "EUR";
  pay->fQuantity = C("2");
  pay->fUnitPrice = C("30");
  pay->SetCustomAttribute("Terminal", "T-9");
  auto* text = static_cast<kReceiptMessageTextLine*>(r.fTrailerMessages.Add(std::make_unique<kReceiptMessageTextLine>(&r)));
  text->fValue = "Bye";
  text->fSize = 2;
  text->fAlignment = la_center;
  auto* code = static_cast<kReceiptMessageBarcodeLine*>(r.fLeaderLines.Add(std::make_unique<kReceiptMessageBarcodeLine>(&r)));
  code->fValue = "123";
  code->fBarcodeType = bt_Interleaved2Of5;
  code->fHRI = false;
  code->fQRCodeMinVersion = 5;
  // An image line with only its alignment set; its source is not compared.
  r.fLeaderLines.Add(std::make_unique<kReceiptMessageImageLine>(&r))->fAlignment = la_right;
}

// Every line class with every field set; a product line is the product attribute's case.
void EveryLine(kReceipt& r) {
  r.fLayout = "L";
  // Sets every product field, including two custom attributes. Returns and weighted sales are
  // filled through it too, which compiles only because they derive from kReceiptLineProductSale.
  auto product = [](kReceiptLineProductSale* l, qvReceiptLineAttribute aAttribute) {
    l->fCode = "P1";
    l->fDescription = "CAFFÈ";
    l->fQuantity = C("2.5");
    l->fUOM = "KG";
    l->fDepartment = "D1";
    l->fTaxCode = "A";
    l->fPrice = C("25");
    l->fAmount = C("62.5");
    l->fFreeOfCharge = true;
    l->fAttribute = aAttribute;
    l->SetCustomAttribute("TxfStoreCode", "12");
    l->SetCustomAttribute("Extra", "x");
  };
  product(AddLine<kReceiptLineProductSale>(r), rla_Product);
  // The same product with the service attribute, the other attribute value tested.
  product(AddLine<kReceiptLineProductSale>(r), rla_Service);
  product(AddLine<kReceiptLineProductReturn>(r), rla_Product);
  auto* w = AddLine<kReceiptLineWeightedProductSale>(r);
  product(w, rla_Product);
  w->fTare = C("0.01");
  // A generic lambda, because the voucher and gift-card classes are filled through their own
  // types.
  auto card = [](auto* l, bool aFree) {
    l->fCode = "G";
    l->fDescription = "Card";
    l->fPrice = C("10");
    l->fDepartment = "D";
    l->fTaxCode = "E";
    l->fFreeOfCharge = aFree;
  };
  card(AddLine<kReceiptLineVoucherSale>(r), true);
  card(AddLine<kReceiptLineVoucherRedeem>(r), false);  // the document has no flag for it
  card(AddLine<kReceiptLineGiftCardSale>(r), true);
  card(AddLine<kReceiptLineGiftCardRedeem>(r), true);
  AddLine<kReceiptLineSubtotal>(r)->fAmount = C("51.5");
  AddLine<kReceiptLineText>(r)->fDescription = "Thanks";
  // Takes the amount base class, so the on-subtotal and markup amount lines are filled through it
  // too.
  auto discount = [](kReceiptLineDiscountAmount* l) {
    l->fDescription = "Promo";
    l->fAmount = C("1.5");
  };
  discount(AddLine<kReceiptLineDiscountAmount>(r));
  discount(AddLine<kReceiptLineDiscountAmountOnSubTotal>(r));
  discount(AddLine<kReceiptLineMarkupAmount>(r));
  discount(AddLine<kReceiptLineMarkupAmountOnSubTotal>(r));
  // Likewise for the four percentage classes, which share kReceiptLineDiscountPercentage as their
  // base.
  auto percentage = [](kReceiptLineDiscountPercentage* l) {
    l->fDescription = "Ten";
    l->fPercentage = C("10");
    l->fAmount = C("5.15");
  };
  percentage(AddLine<kReceiptLineDiscountPercentage>(r));
  percentage(AddLine<kReceiptLineDiscountPercentageOnSubTotal>(r));
  percentage(AddLine<kReceiptLineMarkupPercentage>(r));
  percentage(AddLine<kReceiptLineMarkupPercentageOnSubTotal>(r));
  auto* collect = AddLine<kReceiptLineCollectAmount>(r);
  collect->fDescription = "Deposit";
  collect->fDepartment = "D";
  collect->fTaxCode = "B";
  collect->fAmount = C("2");
}

// One parameter: a name for the test listing and the function that fills the receipt to be
// written.
struct RoundTripCase {
  const char* Name;
  std::function<void(kReceipt&)> Fill;
};
// Test listings show the case's name rather than the bytes of the object.
void PrintTo(const RoundTripCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class ReceiptRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Writes the filled receipt, parses it with krptUtil::kParseOptions, reads it into a fresh receipt
// and compares field by field. Writing the read receipt must then give the same text, which also
// covers anything the document carries that the comparison leaves out.
TEST_P(ReceiptRoundTrip, ReadsBackWhatWasWritten) {
  kReceipt written;
  GetParam().Fill(written);
  const std::string xml = written.Serialize();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str(), krptUtil::kParseOptions)) << xml;
  kReceipt read;
  ASSERT_NO_THROW(read.Deserialize(doc)) << xml;
  ExpectSameReceipt(written, read);
  EXPECT_EQ(read.Serialize(), xml);
}

// The last argument names each instance after its Name, so the names must be unique and valid as
// test names.
INSTANTIATE_TEST_SUITE_P(
    Receipts, ReceiptRoundTrip,
    testing::Values(
        RoundTripCase{"EveryField", EveryField},
        RoundTripCase{"EveryLineClass", EveryLine},
        RoundTripCase{"BlankTexts",
                      [](kReceipt& r) {
                        // Whitespace-only texts in a header field, a description and a custom
                        // attribute value must come back as they were, neither trimmed nor
                        // dropped.
                        r.fLayout = "L";
                        r.fCustomerName = " ";
                        AddLine<kReceiptLineText>(r)->fDescription = "   ";
                        AddLine<kReceiptLineProductSale>(r)->fDescription = "\t ";
                        AddLine<kReceiptLineDiscountAmount>(r)->SetCustomAttribute("Note", "  ");
                      }},
        RoundTripCase{"CustomAttributeNamesKeepTheirCase",
                      [](kReceipt& r) {
                        r.fLayout = "L";
                        auto* l = AddLine<kReceiptLineProductSale>(r);
                        // These names differ in more than case, so they stay two attributes, each
                        // written and read back with its own spelling.
                        l->SetCustomAttribute("TXFStoreCode", "12");
                        l->SetCustomAttribute("txfStoreCodeB", "13");
                        l->fAttribute = rla_Product;
                      }},
        RoundTripCase{"ExtremeAmounts",
                      [](kReceipt& r) {
                        r.fLayout = "L";
                        // The raw extremes must be written and read back exactly, with no rounding
                        // at either end of the range.
                        r.fTotalAmount = Currency::FromRaw(INT64_MAX);
                        r.fTipAmount = Currency::FromRaw(INT64_MIN);
                        AddLine<kReceiptLineSubtotal>(r)->fAmount = C("-0.0001");
                      }}),
    [](const testing::TestParamInfo<RoundTripCase>& aInfo) { return std::string(aInfo.param.Name); });

// Amounts in the document are read with the same rounding as everywhere: a vanishing amount is 0,
// an exponent beyond every amount a clear error.
TEST(ReceiptAmounts, TinyAndHugeExponents) {
  // Builds a minimal receipt with the same amount text in TotalAmount and in a SubTotal line's
  // Amount, so both places that read amounts see it.
  auto read = [](const std::string& aAmount, kReceipt& aReceipt) {
    pugi::xml_document doc;
    const std::string xml = "<Receipt><Type>Sale</Type><TotalAmount>" + aAmount +
                            "</TotalAmount><Lines><SubTotal><Amount>" + aAmount +
                            "</Amount></SubTotal></Lines><Taxes/><Payments/></Receipt>";
    EXPECT_TRUE(doc.load_string(xml.c_str(), krptUtil::kParseOptions));
    aReceipt.Deserialize(doc);
  };
  // Each of these rounds to 0. The cases run down to an exponent at the 32-bit minimum and include
  // a value just below 0.00005, half of the smallest step.
  for (const char* tiny : {"1e-43", "-1e-43", "0.00004999999999999999999999", "1E-2147483648"}) {
    kReceipt r;
    ASSERT_NO_THROW(read(tiny, r)) << tiny;
    EXPECT_TRUE(r.fTotalAmount.IsZero()) << tiny;
    EXPECT_TRUE(static_cast<kReceiptLineSubtotal*>(r.fLines[0])->fAmount.IsZero()) << tiny;
  }
  // The error names TotalAmount, the first amount in the document.
  kReceipt huge;
  try {
    read("1e400", huge);
    // Reached only when reading threw nothing.
    FAIL() << "1e400 was read";
  } catch (const EQvError& e) {
    EXPECT_STREQ(e.what(), "Error in processing node TotalAmount as currency.\r\n'1e400' is not a valid floating point value");
  }
}

}  // namespace
