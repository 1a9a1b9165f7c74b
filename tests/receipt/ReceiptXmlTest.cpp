// The Receipt document: reading (defaults, asymmetries, errors) and writing (order and formats).
#include <gtest/gtest.h>

#include <functional>

#include "core/QvError.h"
#include "receipt/uQvReceipt.h"

namespace {

// Tests how kReceipt reads and writes its XML document. The Read helper parses a string with
// pugixml, passes the document to Deserialize and stores any EQvError message, so each test can
// check both the fields filled in and the exact error text. The reading tests cover defaults, name
// variants, which element wins over another, the order fields are read in, and what stays after a
// failure. The writing tests fix the exact element order and value formats, then check that
// written output reads back to the same text. The last test mutates a full document at random and
// requires every failure to carry one of the listed message prefixes.
Currency C(const char* aText) { return Currency::Parse(aText); }

// A minimal valid receipt with the given extra children.
std::string ReceiptXml(const std::string& aInner, bool aGroups = true) {
  // aInner goes right after Type and before the three groups, so a test adds only the fields it
  // checks. Passing aGroups = false leaves the groups out, which the error cases use to reach the
  // missing Lines, Taxes and Payments messages.
  return "<Receipt><Type>Sale</Type>" + aInner +
         (aGroups ? "<Lines/><Taxes/><Payments/>" : "") + "</Receipt>";
}

// Holds the document, the receipt and the error text together, so a test can read the receipt
// after construction. An empty error means Deserialize returned normally.
struct Read {
  pugi::xml_document doc;
  kReceipt receipt;
  std::string error;
  explicit Read(const std::string& aXml) {
    // EXPECT_TRUE does not stop the test, so a parse failure is reported and Deserialize still
    // runs on whatever pugixml loaded.
    EXPECT_TRUE(doc.load_string(aXml.c_str())) << aXml;
    try {
      // Only EQvError is caught. Any other exception leaves the constructor and fails the test, so
      // the error tests also check that bad input fails only in this way.
      receipt.Deserialize(doc);
    } catch (const EQvError& e) {
      error = e.what();
    }
  }
};

// The Receipt sits inside a Request root, which tests the root-child lookup. The data mixes
// element-name case, repeats a custom attribute, adds a Rate child to Taxes and an Unknown child
// to TrailerMessages, and gives both CustomerIdEmail and CustomerEmail.
const char* kFull = R"(<Request><Receipt>
  <Layout>Tax</Layout><BusinessDate>2024-03-04T00:00:00</BusinessDate><Type>refund</Type><SubType>S</SubType>
  <ReceiptTypeDescription>RTD</ReceiptTypeDescription><ExternalReference>EXT-1</ExternalReference>
  <StoreCode>ST</StoreCode><StoreAddress>Via Roma 1</StoreAddress><StoreZipCode>20100</StoreZipCode>
  <StoreCity>Milano</StoreCity><TillCode>T1</TillCode><Number>R-42</Number>
  <DateTime>2024-03-05T14:07:09.250</DateTime><ZReportNumber>Z9</ZReportNumber>
  <DeviceSerialNumber>DSN</DeviceSerialNumber><InvoiceNumber>INV</InvoiceNumber>
  <InvoiceDateTime>2024-03-06T10:00:00</InvoiceDateTime><TotalAmount>58.5</TotalAmount><TipAmount>1</TipAmount>
  <CountryCode>IT</CountryCode><FiscalAreaCode>FA</FiscalAreaCode><CompanyCode>CC</CompanyCode>
  <CompanyTaxCode>IT123</CompanyTaxCode><OperatorCode>OP</OperatorCode><ReceiptBarcode>BC</ReceiptBarcode>
  <CurrencyCode>EUR</CurrencyCode><CustomerCode>CU</CustomerCode><CustomerCard>CARD</CustomerCard>
  <CustomerBusinessName>BN</CustomerBusinessName><CustomerName>Anna</CustomerName><CustomerSurname>Rossi</CustomerSurname>
  <CustomerAddress>Addr</CustomerAddress><CustomerZipCode>00100</CustomerZipCode><CustomerCity>Roma</CustomerCity>
  <CustomerProvince>RM</CustomerProvince><CustomerCountry>CH</CustomerCountry>
  <CustomerCountryDescription>Switzerland</CustomerCountryDescription><CustomerTaxCode>CTC</CustomerTaxCode>
  <CustomerFiscalCode>CFC</CustomerFiscalCode><CustomerIdType>Passport</CustomerIdType>
  <CustomerIdNumber>X123</CustomerIdNumber><CustomerIdCountry>CH</CustomerIdCountry>
  <CustomerIdEmail>anna@example.org</CustomerIdEmail><CustomerEmail>ignored@example.org</CustomerEmail>
  <CustomerMobileNumber>+41</CustomerMobileNumber><CustomerDateOfBirth>1980-07-01</CustomerDateOfBirth>
  <LotteryIdCode>LOT</LotteryIdCode><ToBeInvoiced>true</ToBeInvoiced><SendByEmail>1</SendByEmail>
  <EmailReference>ER</EmailReference><EmailRecipients>a@b</EmailRecipients><PrintReceipt>false</PrintReceipt>
  <IsReprint>TRUE</IsReprint>
  <References><OriginalReceipt><ReceiptDateTime>2024-01-02T03:04:05</ReceiptDateTime><ReceiptNumber>V-1</ReceiptNumber>
    <DeviceSerialNumber>OD</DeviceSerialNumber><ServerSerialNumber>OS</ServerSerialNumber><EJNumber>EJ</EJNumber>
    <EJClosingNumber>EJC</EJClosingNumber><ExcludeFPCheck>true</ExcludeFPCheck><ReferenceType>Empties</ReferenceType>
    <InvoiceNumber>OI</InvoiceNumber><InvoiceDateTime>2024-01-03T00:00:00</InvoiceDateTime></OriginalReceipt></References>
  <Headers><HeaderLine>First</HeaderLine><Other>Second</Other><HeaderLine>Third</HeaderLine></Headers>
  <Lines>
    <ProductSale><Code>P1</Code><Description>CAFFÈ</Description><Quantity>2</Quantity><UOM>PCS</UOM>
      <Department>D1</Department><TaxCode>A</TaxCode><Price>25</Price><Amount>50</Amount>
      <FreeOfCharge>false</FreeOfCharge><Attribute>Product</Attribute>
      <CustomAttributes><TXFStoreCode>12</TXFStoreCode><Extra>x</Extra><TXFStoreCode>13</TXFStoreCode></CustomAttributes>
    </ProductSale>
    <WEIGHTEDPRODUCTSALE><Code>W</Code><Quantity>0.5</Quantity><Amount>3</Amount><Tare>0.01</Tare></WEIGHTEDPRODUCTSALE>
    <discountAmount><Amount>1.5</Amount><Description>Promo</Description></discountAmount>
    <GiftCardRedeem><Code>G</Code><Price>10</Price><FreeOfCharge>true</FreeOfCharge></GiftCardRedeem>
    <VoucherSale><Price>7</Price><FreeOfCharge>true</FreeOfCharge></VoucherSale>
    <SubTotal><Amount>51.5</Amount></SubTotal>
    <Text><Description>Thanks</Description></Text>
    <MarkupPercentageOnSubTotal><Percentage>10</Percentage><Amount>5.15</Amount></MarkupPercentageOnSubTotal>
    <CollectAmount><Description>Deposit</Description><Department>D</Department><TaxCode>B</TaxCode><Amount>2</Amount></CollectAmount>
  </Lines>
  <Taxes><Rate>5</Rate><Tax><Type>VAT</Type><Code>A</Code><Description>22%</Description><Rate>22</Rate>
    <TaxableAmount>40.98</TaxableAmount><TaxAmount>9.02</TaxAmount><TotalAmount>50</TotalAmount>
    <CustomAttributes><K>v</K></CustomAttributes></Tax></Taxes>
  <Payments><Payment><Type>Cash</Type><Description>Cash</Description><Amount>60</Amount><Currency>EUR</Currency>
    <Quantity>1</Quantity><UnitPrice>60</UnitPrice></Payment>
    <Payment><Type>change</Type><Amount>1.5</Amount></Payment></Payments>
  <TrailerMessages><Text><Value>Bye</Value><Size>2</Size><Alignment>Center</Alignment></Text>
    <Barcode><Value>123</Value><Type>QRCode</Type><QRCodeMinVersion>5</QRCodeMinVersion></Barcode>
    <Image><Alignment>left</Alignment></Image><Unknown/></TrailerMessages>
  <LeaderLines><Barcode><Value>9</Value><Type>ean13</Type><HRI>false</HRI><QRCodeMinVersion>0</QRCodeMinVersion></Barcode></LeaderLines>
</Receipt></Request>)";

TEST(ReceiptXml, ReadsEveryField) {
  Read rd(kFull);
  ASSERT_EQ(rd.error, "");
  const kReceipt& r = rd.receipt;
  // Layout is present here, so fDefaultLayout stays false. DefaultsAndAlternatives shows the case
  // where it is missing.
  EXPECT_EQ(r.fLayout, "Tax");
  EXPECT_FALSE(r.fDefaultLayout);
  EXPECT_EQ(r.fBusinessDate, *TryEncodeDate(2024, 3, 4));
  // The text "refund" maps to rt_Refund, so receipt type names are matched without regard to case.
  EXPECT_EQ(r.fReceiptType, rt_Refund);
  EXPECT_EQ(r.fReceiptSubType, "S");
  EXPECT_EQ(r.fReceiptTypeDescription, "RTD");
  EXPECT_EQ(r.fExternalReference, "EXT-1");
  EXPECT_EQ(r.fStoreAddress, "Via Roma 1");
  EXPECT_EQ(r.fReceiptNumber, "R-42");
  // The .250 fraction is kept as 250 milliseconds on read. The round-trip test shows it is not
  // written back.
  EXPECT_EQ(r.fReceiptDateTime, *TryEncodeDateTime(2024, 3, 5, 14, 7, 9, 250));
  EXPECT_EQ(r.fReceiptZReportNumber, "Z9");
  EXPECT_EQ(r.fInvoiceDateTime, *TryEncodeDateTime(2024, 3, 6, 10, 0, 0, 0));
  EXPECT_EQ(r.fTotalAmount, C("58.5"));
  EXPECT_EQ(r.fTipAmount, C("1"));
  EXPECT_EQ(r.fCompanyTaxCode, "IT123");
  EXPECT_EQ(r.fCurrencyCode, "EUR");
  EXPECT_EQ(r.fCustomerZipCode, "00100");
  EXPECT_EQ(r.fCustomerCountryDescription, "Switzerland");
  EXPECT_EQ(r.fCustomerIdType, cid_Passport);
  // CustomerIdEmail takes priority, so the CustomerEmail value in the same document is ignored.
  EXPECT_EQ(r.fCustomerEmail, "anna@example.org");
  EXPECT_EQ(r.fCustomerDateOfBirth, *TryEncodeDate(1980, 7, 1));
  // Booleans accept "true", "1", "false" and "TRUE" in this document.
  EXPECT_TRUE(r.fToBeInvoiced);
  EXPECT_TRUE(r.fSendByEmail);
  EXPECT_FALSE(r.fPrintReceipt);
  EXPECT_TRUE(r.fIsReprint);
  EXPECT_EQ(r.fOriginalReceipt.ReceiptNumber, "V-1");
  EXPECT_EQ(r.fOriginalReceipt.ReceiptDateTime, *TryEncodeDateTime(2024, 1, 2, 3, 4, 5, 0));
  EXPECT_EQ(r.fOriginalReceipt.EJClosingNumber, "EJC");
  EXPECT_TRUE(r.fOriginalReceipt.ExcludeFPCheck);
  EXPECT_EQ(r.fOriginalReceipt.ReferenceType, rrt_Empties);
  // A date-time that falls at midnight equals the plain date value.
  EXPECT_EQ(r.fOriginalReceipt.InvoiceDateTime, *TryEncodeDate(2024, 1, 3));
  // Every child of Headers is read in document order, whatever its name: HeaderLine, Other,
  // HeaderLine.
  EXPECT_EQ(r.fHeaders, (std::vector<std::string>{"First", "Second", "Third"}));

  // Nine line elements give nine lines. WEIGHTEDPRODUCTSALE and discountAmount show that line
  // element names are matched without regard to case.
  ASSERT_EQ(r.fLines.Count(), 9u);
  auto* p = dynamic_cast<kReceiptLineProductSale*>(r.fLines[0]);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->fOwner, &r);
  EXPECT_EQ(p->fDescription, "CAFFÈ");
  EXPECT_EQ(p->fQuantity, C("2"));
  EXPECT_EQ(p->fPrice, C("25"));
  EXPECT_EQ(p->fAttribute, rla_Product);
  // Custom attributes keep duplicates and their document order, so three entries come from three
  // elements, with TXFStoreCode appearing twice.
  ASSERT_EQ(p->CustomAttributes().Count(), 3u);
  // Each entry as its element stands: name as written, its own value.
  EXPECT_EQ(p->CustomAttributes().Text(0), "TXFStoreCode=12");
  EXPECT_EQ(p->CustomAttributes().Text(1), "Extra=x");
  EXPECT_EQ(p->CustomAttributes().Text(2), "TXFStoreCode=13");
  // The lookup ignores case and returns the first matching entry, "12", and not the later "13".
  EXPECT_EQ(p->GetCustomAttribute("txfstorecode"), "12");
  auto* w = dynamic_cast<kReceiptLineWeightedProductSale*>(r.fLines[1]);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->fTare, C("0.01"));
  // The weighted line has no Attribute element and reads as rla_Service, unlike the product sale,
  // which gives Product.
  EXPECT_EQ(w->fAttribute, rla_Service);
  EXPECT_EQ(r.fLines[2]->fLineType, rlt_DiscountAmount);
  // A discount written as 1.5 reports an amount of -1.5, so the sign comes from the line type.
  EXPECT_EQ(r.fLines[2]->GetAmount(), C("-1.5"));
  auto* g = dynamic_cast<kReceiptLineGiftCardRedeem*>(r.fLines[3]);
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->fFreeOfCharge);
  // Price is 7, but FreeOfCharge true makes GetAmount return 0.
  EXPECT_EQ(r.fLines[4]->GetAmount(), C("0"));  // voucher sale free of charge
  EXPECT_EQ(r.fLines[5]->fLineType, rlt_SubTotal);
  EXPECT_EQ(r.fLines[6]->fLineType, rlt_Text);
  auto* m = dynamic_cast<kReceiptLineMarkupPercentageOnSubTotal*>(r.fLines[7]);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->fPercentage, C("10"));
  EXPECT_EQ(m->GetAmount(), C("5.15"));
  EXPECT_EQ(r.fLines[8]->fLineType, rlt_CollectAmount);

  // Taxes holds a Rate and a Tax, but only the Tax becomes an entry.
  ASSERT_EQ(r.fTaxes.Count(), 1u);
  EXPECT_EQ(r.fTaxes[0]->fTaxRate, C("22"));
  EXPECT_EQ(r.fTaxes[0]->fTaxDescription, "22%");
  EXPECT_EQ(r.fTaxes[0]->GetCustomAttribute("k"), "v");
  ASSERT_EQ(r.fPayments.Count(), 2u);
  EXPECT_EQ(r.fPayments[0]->fPaymentType, rpt_Cash);
  EXPECT_EQ(r.fPayments[0]->fUnitPrice, C("60"));
  // The payments are 60 cash and 1.5 change, and the total is 60. The change payment is left out
  // of TotalAmount, not subtracted from it.
  EXPECT_EQ(r.fPayments.TotalAmount(), C("60"));

  // Four children but three messages: the Unknown element is dropped without an error.
  ASSERT_EQ(r.fTrailerMessages.Count(), 3u);
  auto* t = dynamic_cast<kReceiptMessageTextLine*>(r.fTrailerMessages[0]);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->fAlignment, la_center);
  EXPECT_EQ(t->fSize, 2);
  EXPECT_EQ(t->fOwner, &r);
  auto* b = dynamic_cast<kReceiptMessageBarcodeLine*>(r.fTrailerMessages[1]);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->fBarcodeType, bt_QRCODE);
  // HRI is absent on this barcode and reads as true.
  EXPECT_TRUE(b->fHRI);
  EXPECT_EQ(b->fQRCodeMinVersion, 5);
  EXPECT_EQ(dynamic_cast<kReceiptMessageImageLine*>(r.fTrailerMessages[2])->fAlignment, la_left);
  auto* lb = dynamic_cast<kReceiptMessageBarcodeLine*>(r.fLeaderLines[0]);
  ASSERT_NE(lb, nullptr);
  EXPECT_FALSE(lb->fHRI);
  // A QRCodeMinVersion of 0 reads back as 1, while the trailer barcode's 5 stays 5.
  EXPECT_EQ(lb->fQRCodeMinVersion, 1);
}

TEST(ReceiptXml, DefaultsAndAlternatives) {
  Read rd(ReceiptXml("<DateTime>2024-03-05T14:07:09</DateTime><CustomerZIPCode>20100</CustomerZIPCode>"
                     "<CustomerZipCode>00100</CustomerZipCode><CustomerEmail>x@y</CustomerEmail>"
                     "<CustomerIdType/>"));
  ASSERT_EQ(rd.error, "");
  const kReceipt& r = rd.receipt;
  // A missing Layout gives the "DocumentLayout" name and sets fDefaultLayout.
  EXPECT_EQ(r.fLayout, "DocumentLayout");
  EXPECT_TRUE(r.fDefaultLayout);
  // With no BusinessDate, the business date copies the receipt date-time. The next check shows
  // that this value is not zero.
  EXPECT_EQ(r.fBusinessDate, r.fReceiptDateTime);
  EXPECT_NE(r.fBusinessDate, 0);
  // Both spellings are present and the non-empty CustomerZIPCode wins over CustomerZipCode, even
  // though it comes first.
  EXPECT_EQ(r.fCustomerZipCode, "20100");
  EXPECT_EQ(r.fCustomerEmail, "x@y");  // as this system writes it, when CustomerIdEmail is absent
  // An empty CustomerIdType element reads as cid_NA, not as an error.
  EXPECT_EQ(r.fCustomerIdType, cid_NA);
  // An absent PrintReceipt reads as true, while a fresh kReceipt writes False, as the writing test
  // shows.
  EXPECT_TRUE(r.fPrintReceipt);
  EXPECT_FALSE(r.fIsReprint);
  EXPECT_EQ(r.fCustomerDateOfBirth, 0);

  // An empty CustomerZIPCode falls back to CustomerZipCode, and an empty Layout counts as missing.
  Read empty(ReceiptXml("<CustomerZIPCode/><CustomerZipCode>00100</CustomerZipCode><Layout/>"));
  EXPECT_EQ(empty.receipt.fCustomerZipCode, "00100");
  EXPECT_TRUE(empty.receipt.fDefaultLayout);
}

TEST(ReceiptXml, WhereTheReceiptElementIs) {
  // The Receipt is found as the root, or as a direct child of the root. It is not found two levels
  // down, and the name must match case exactly.
  EXPECT_EQ(Read(ReceiptXml("")).error, "");
  EXPECT_EQ(Read("<Request>" + ReceiptXml("") + "</Request>").error, "");
  EXPECT_EQ(Read("<Request><Inner>" + ReceiptXml("") + "</Inner></Request>").error, "Receipt node not found");
  EXPECT_EQ(Read("<receipt/>").error, "Receipt node not found");

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(("<Request>" + ReceiptXml("<Number>7</Number>") + "</Request>").c_str()));
  kReceipt fromElement;
  // Given the Request element, Deserialize still finds its Receipt child.
  fromElement.Deserialize(doc.document_element());
  EXPECT_EQ(fromElement.fReceiptNumber, "7");
  kReceipt fromReceipt;
  // Given the Receipt element itself, Deserialize reads it directly.
  fromReceipt.Deserialize(doc.document_element().first_child());
  EXPECT_EQ(fromReceipt.fReceiptNumber, "7");
}

TEST(ReceiptXml, Errors) {
  // Each message below is matched exactly, including any doubled or trailing space. A missing
  // value prints as empty between two spaces. Enum values appear lowercased, as "return",
  // "licence", "coupon". Conversion errors name the node and the target type, then give the cause
  // after CR LF. The groups are checked in the order Lines, Taxes, Payments.
  struct Case {
    std::string xml;
    std::string message;
  } cases[] = {
      {"<Receipt><Lines/><Taxes/><Payments/></Receipt>", "ReceiptType  is invalid"},
      {"<Receipt><Type>Return</Type></Receipt>", "ReceiptType return is invalid"},
      {ReceiptXml("", false), "Unable to find Lines node "},
      {ReceiptXml("<Lines/>", false), "Unable to find Taxes node "},
      {ReceiptXml("<Lines/><Taxes/>", false), "Unable to find Payments node "},
      {ReceiptXml("<TotalAmount>12,50</TotalAmount>"),
       "Error in processing node TotalAmount as currency.\r\n'12,50' is not a valid floating point value"},
      {ReceiptXml("<DateTime/>"), "Error in processing node DateTime as datetime.\r\nDateTime Format invalid: []"},
      {ReceiptXml("<CustomerDateOfBirth>1980-13-01</CustomerDateOfBirth>"),
       "Error in processing node CustomerDateOfBirth as date.\r\nDate Format invalid: [1980-13-01]"},
      {ReceiptXml("<PrintReceipt>maybe</PrintReceipt>"),
       "Error in processing node PrintReceipt as boolean.\r\n'maybe' is not a valid boolean value"},
      {ReceiptXml("<CustomerIdType>Licence</CustomerIdType>"), "CustomerIdType licence is invalid"},
      {"<Receipt><Type>Sale</Type><Lines><Coupon/></Lines><Taxes/><Payments/></Receipt>", "LineType coupon is invalid"},
      {"<Receipt><Type>Sale</Type><Lines><ProductSale><Amount>x</Amount></ProductSale></Lines></Receipt>",
       "Error in processing node Amount as currency.\r\n'x' is not a valid floating point value"},
      {"<Receipt><Type>Sale</Type><Lines/><Taxes><Tax/></Taxes><Payments/></Receipt>", "TaxType  is invalid"},
      {"<Receipt><Type>Sale</Type><Lines/><Taxes/><Payments><Payment><Type>gold</Type></Payment></Payments></Receipt>",
       "PaymentType gold is invalid"},
      {ReceiptXml("<TrailerMessages><Text><Value>x</Value></Text></TrailerMessages>"), "Alignment  is invalid"},
      {ReceiptXml("<LeaderLines><Barcode><Value>x</Value></Barcode></LeaderLines>"), "BarcodeType  is invalid"},
      {ReceiptXml("<Headers><H><b>x</b></H></Headers>"),
       "Error in processing node H as string.\r\nElement \"H\" does not contain a single text node"},
      // The first malformed element in reading order is the one reported.
      {"<Receipt><TotalAmount>x</TotalAmount><DateTime>y</DateTime><Type>Sale</Type></Receipt>",
       "Error in processing node DateTime as datetime.\r\nDateTime Format invalid: [y]"},
      {"<Receipt><DateTime>y</DateTime><Type>bad</Type></Receipt>", "ReceiptType bad is invalid"},
      // The date of birth is written before the e-mail address but read after the mobile number.
      {ReceiptXml("<CustomerDateOfBirth>x</CustomerDateOfBirth><CustomerMobileNumber><b/></CustomerMobileNumber>"),
       "Error in processing node CustomerMobileNumber as string.\r\nElement \"CustomerMobileNumber\" does not contain "
       "a single text node"},
  };
  // Some cases show the order fields are read in. Type comes before DateTime, DateTime before
  // TotalAmount, and CustomerMobileNumber before CustomerDateOfBirth, so the first failure in that
  // order is the one reported. A bad line Amount is reported before the missing Taxes group is
  // noticed.
  for (const auto& c : cases) EXPECT_EQ(Read(c.xml).error, c.message) << c.xml;
}

TEST(ReceiptXml, WhatWasReadBeforeAFailureStays) {
  Read rd("<Receipt><Type>Sale</Type><Number>9</Number><Lines><ProductSale><Amount>1</Amount></ProductSale>"
          "<Text/><ProductSale><Amount>bad</Amount></ProductSale></Lines></Receipt>");
  EXPECT_NE(rd.error, "");
  EXPECT_EQ(rd.receipt.fReceiptNumber, "9");
  // The first product sale and the empty Text line stay in the list. The failing product sale is
  // not added, so the count is 2, not 3.
  EXPECT_EQ(rd.receipt.fLines.Count(), 2u);
}

TEST(ReceiptXml, GroupsSkipWhatIsNotTheirs) {
  Read rd("<Receipt><Type>Sale</Type><Lines><!-- c --></Lines><Taxes><Rate>5</Rate></Taxes>"
          "<Payments><Note>x</Note></Payments></Receipt>");
  ASSERT_EQ(rd.error, "");
  // A comment in Lines, a Rate in Taxes and a Note in Payments are all skipped. An unknown element
  // inside Lines is an error, as the Coupon case shows.
  EXPECT_EQ(rd.receipt.fLines.Count(), 0u);
  EXPECT_EQ(rd.receipt.fTaxes.Count(), 0u);
  EXPECT_EQ(rd.receipt.fPayments.Count(), 0u);
}

TEST(ReceiptXml, WritesTheDocumentInOrder) {
  kReceipt r;
  r.fLayout = "L";
  r.fTotalAmount = C("22");
  r.fTipAmount = C("0.5");
  r.fCustomerEmail = "e@x";
  r.fHeaders = {"H1"};
  auto* p = static_cast<kReceiptLineProductSale*>(r.fLines.Add(std::make_unique<kReceiptLineProductSale>(&r)));
  p->fDescription = "CAFFÈ";
  p->fAmount = C("-1.25");
  p->SetCustomAttribute("TxfStoreCode", "12");
  r.fLines.Add(std::make_unique<kReceiptLineVoucherRedeem>(&r));
  auto* t = static_cast<kReceiptMessageTextLine*>(r.fTrailerMessages.Add(std::make_unique<kReceiptMessageTextLine>(&r)));
  t->fValue = "Bye";
  r.fLeaderLines.Add(std::make_unique<kReceiptMessageImageLine>(&r));
  // Only a few fields are set, so the rest show the default output. A zero date is written as
  // 1899-12-30, the Type is Sale, empty strings become self-closing elements and false is written
  // as "False".
  const std::string xml = r.Serialize();

  // The output has no whitespace between elements. The zip code is written as CustomerZIPCode, and
  // CustomerEmail comes after CustomerDateOfBirth. Line element names are lowercase, Attribute is
  // written as the number 0, and the custom attribute keeps the case it was set with. The voucher
  // redeem line writes fewer fields than the product sale.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><Receipt><Layout>L</Layout>"
      "<BusinessDate>1899-12-30T00:00:00</BusinessDate><Type>Sale</Type><SubType/><ReceiptTypeDescription/>"
      "<ExternalReference/><StoreCode/><StoreAddress/><StoreZipCode/><StoreCity/><TillCode/><Number/>"
      "<DateTime>1899-12-30T00:00:00</DateTime><ZReportNumber/><DeviceSerialNumber/><InvoiceNumber/>"
      "<InvoiceDateTime>1899-12-30T00:00:00</InvoiceDateTime><TotalAmount>22</TotalAmount><TipAmount>0.5</TipAmount>"
      "<CountryCode/><FiscalAreaCode/><CompanyCode/><CompanyTaxCode/><OperatorCode/><ReceiptBarcode/><CurrencyCode/>"
      "<CustomerCode/><CustomerCard/><CustomerBusinessName/><CustomerName/><CustomerSurname/><CustomerAddress/>"
      "<CustomerZIPCode/><CustomerCity/><CustomerProvince/><CustomerCountry/><CustomerCountryDescription/>"
      "<CustomerTaxCode/><CustomerFiscalCode/><CustomerIdType/><CustomerIdNumber/><CustomerIdCountry/>"
      "<CustomerDateOfBirth>1899-12-30</CustomerDateOfBirth><CustomerEmail>e@x</CustomerEmail>"
      "<CustomerMobileNumber/><LotteryIdCode/><ToBeInvoiced>False</ToBeInvoiced><SendByEmail>False</SendByEmail>"
      "<EmailReference/><EmailRecipients/><PrintReceipt>False</PrintReceipt><IsReprint>False</IsReprint>"
      "<References><OriginalReceipt><ReceiptDateTime>1899-12-30T00:00:00</ReceiptDateTime><ReceiptNumber/>"
      "<DeviceSerialNumber/><ServerSerialNumber/><EJNumber/><EJClosingNumber/><ExcludeFPCheck>False</ExcludeFPCheck>"
      "<ReferenceType>OriginalReceipt</ReferenceType><InvoiceNumber/>"
      "<InvoiceDateTime>1899-12-30T00:00:00</InvoiceDateTime></OriginalReceipt></References>"
      "<Headers><HeaderLine>H1</HeaderLine></Headers>"
      "<Lines><productsale><Code/><Description>CAFFÈ</Description><Quantity>0</Quantity><UOM/><Department/>"
      "<TaxCode/><Price>0</Price><Amount>-1.25</Amount><FreeOfCharge>False</FreeOfCharge><Attribute>0</Attribute>"
      "<CustomAttributes><TxfStoreCode>12</TxfStoreCode></CustomAttributes></productsale>"
      "<voucherredeem><Code/><Description/><Department/><TaxCode/><Price>0</Price><CustomAttributes/></voucherredeem>"
      "</Lines><Taxes/><Payments/>"
      "<TrailerMessages><Text><Value>Bye</Value><Size>0</Size><Alignment/></Text></TrailerMessages>"
      "<LeaderLines><Image><Alignment/></Image></LeaderLines></Receipt>";
  EXPECT_EQ(xml, expected);
}

TEST(ReceiptXml, AHostDocumentWrittenBackReadsTheSame) {
  Read first(kFull);
  ASSERT_EQ(first.error, "");
  // The written text must read without error. Only the fields whose written form differs from the
  // source are checked, and the final comparison pins the rest.
  const std::string text = first.receipt.Serialize();
  Read second(text);
  ASSERT_EQ(second.error, "");
  const kReceipt& b = second.receipt;
  EXPECT_EQ(b.fCustomerEmail, "anna@example.org");  // written as CustomerEmail
  auto* p = dynamic_cast<kReceiptLineProductSale*>(b.fLines[0]);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->fAttribute, rla_Product);  // written "0"
  EXPECT_TRUE(dynamic_cast<kReceiptLineGiftCardRedeem*>(b.fLines[3])->fFreeOfCharge);
  // The duplicate custom attribute and its order survive writing and reading back.
  EXPECT_EQ(p->CustomAttributes().Text(2), "TXFStoreCode=13");
  EXPECT_EQ(b.fReceiptDateTime, *TryEncodeDateTime(2024, 3, 5, 14, 7, 9, 0));  // the format has no milliseconds
  // A second write must match the first byte for byte, so writing after one round trip is stable.
  EXPECT_EQ(b.Serialize(), text);
}

TEST(ReceiptXml, AnEmptyAlignmentStaysAnError) {
  kReceipt none;
  none.fTrailerMessages.Add(std::make_unique<kReceiptMessageTextLine>(&none));
  // A default text line writes an empty Alignment, and reading rejects an empty Alignment. This
  // receipt can therefore be written but not read back.
  EXPECT_EQ(Read(none.Serialize()).error, "Alignment  is invalid");
}

TEST(ReceiptXml, HugeAndDeepDocumentsEndInAnErrorOrAResult) {
  // Many lines with many custom attributes read in linear time.
  std::string xml = "<Receipt><Type>Sale</Type><Lines>";
  // 2000 product sales of amount 1 are followed by one Text line carrying 50000 custom attributes,
  // repeating 1000 distinct names.
  for (int i = 0; i < 2000; ++i) xml += "<ProductSale><Amount>1</Amount></ProductSale>";
  xml += "<Text><CustomAttributes>";
  for (int i = 0; i < 50000; ++i) xml += "<a" + std::to_string(i % 1000) + ">v</a" + std::to_string(i % 1000) + ">";
  xml += "</CustomAttributes></Text></Lines><Taxes/><Payments/></Receipt>";
  Read big(xml);
  ASSERT_EQ(big.error, "");
  EXPECT_EQ(big.receipt.fLines.Count(), 2001u);
  // Only the 2000 product sales add to the calculated amount. The Text line adds nothing.
  EXPECT_EQ(big.receipt.GetCalculatedAmount(), C("2000"));

  // A deep nest inside an element read as text is an error, not a stack overflow.
  std::string deep = "<Receipt><Type>Sale</Type><Number>";
  // The nesting is 100000 levels deep inside Number, which is read as a string, and it must end in
  // the single-text-node error.
  for (int i = 0; i < 100000; ++i) deep += "<x>";
  for (int i = 0; i < 100000; ++i) deep += "</x>";
  deep += "</Number><Lines/><Taxes/><Payments/></Receipt>";
  EXPECT_EQ(Read(deep).error,
            "Error in processing node Number as string.\r\nElement \"Number\" does not contain a single text node");
}

}  // namespace

namespace {

// Every reading failure is one of the documented messages.
bool IsListedMessage(const std::string& aMessage) {
  // Only the start of each message is fixed here, because the rest holds the offending value or
  // node name.
  static const char* kPrefixes[] = {"Receipt node not found", "Unable to find Lines node ",
                                    "Unable to find Taxes node ", "Unable to find Payments node ",
                                    "ReceiptType ", "CustomerIdType ", "LineType ", "TaxType ", "PaymentType ",
                                    "BarcodeType ", "Alignment ", "Error in processing node "};
  // rfind with position 0 can only match at the start, so this is a prefix test.
  for (const char* p : kPrefixes)
    if (aMessage.rfind(p, 0) == 0) return true;
  return false;
}

TEST(ReceiptXml, MutatedDocumentsEndInAListedMessage) {
  const std::string base = kFull;
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed, so every run makes the same mutations.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  // sizeof minus 1 leaves out the terminating NUL when a byte is picked.
  const char kBytes[] = "<>/x0.,-:T&;\xC3\x88 a";
  int read = 0, failed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string xml = base;
    // Each round applies one to four edits: a byte replaced, up to eight bytes erased, or a byte
    // inserted.
    for (int k = 0, n = 1 + next() % 4; k < n; ++k) {
      size_t at = next() % xml.size();
      switch (next() % 3) {
        case 0: xml[at] = kBytes[next() % (sizeof kBytes - 1)]; break;
        case 1: xml.erase(at, 1 + next() % 8); break;
        default: xml.insert(at, 1, kBytes[next() % (sizeof kBytes - 1)]); break;
      }
    }
    pugi::xml_document doc;
    // Mutations that pugixml cannot parse are skipped, so only well-formed XML reaches
    // Deserialize.
    if (!doc.load_string(xml.c_str())) continue;
    kReceipt r;
    try {
      r.Deserialize(doc);
      // read is counted before Serialize runs. If Serialize throws EQvError, that round is counted
      // in failed as well, and its message is checked like any reading error.
      ++read;
      (void)r.Serialize();
    } catch (const EQvError& e) {
      ++failed;
      EXPECT_TRUE(IsListedMessage(e.what())) << e.what();
    }
  }
  // Both counts must be above zero, so the mutations are checked to produce both readable and
  // rejected receipts.
  EXPECT_GT(read, 0);
  EXPECT_GT(failed, 0);
}

}  // namespace
