// The NFReceipt document: the two-level lookup, sections, line kinds, errors and the writer.
#include <gtest/gtest.h>

#include "core/QvError.h"
#include "receipt/uQvReceipt.h"

namespace {

// Parses the text, deserializes it into receipt, and keeps the EQvError message in error, which
// stays empty on success. The receipt keeps whatever was read before a throw, and doc stays alive
// so a test can deserialize it a second time.
struct Read {
  pugi::xml_document doc;
  kNFReceipt receipt;
  std::string error;
  explicit Read(const std::string& aXml) {
    EXPECT_TRUE(doc.load_string(aXml.c_str())) << aXml;
    try {
      receipt.Deserialize(doc);
    } catch (const EQvError& e) {
      error = e.what();
    }
  }
};

// The document mixes letter cases in enum values and holds a comment node and a Separator, neither
// of which becomes a line. It also has a QRCodeMinVersion below range and a footer image with no
// Source.
const char* kDoc = R"(<PrinterRequest><NFReceipt>
  <StoreCode>S</StoreCode><TillCode>T</TillCode><Number>N1</Number><DateTime>2024-03-05T14:07:09.250</DateTime>
  <CountryCode>IT</CountryCode><CompanyCode>C</CompanyCode><CompanyTaxCode>CT</CompanyTaxCode><OperatorCode>O</OperatorCode>
  <Header><Lines><Text><Value>Head</Value><Size>2</Size><Alignment>CENTER</Alignment><Effects>bold,underline</Effects></Text></Lines></Header>
  <Lines><!-- note --><Separator/><Text><Value>Body È</Value><Alignment>left</Alignment></Text>
    <Barcode><Value>123</Value><Type>Code128</Type><HRI>false</HRI><QRCodeMinVersion>-3</QRCodeMinVersion><Alignment>left</Alignment></Barcode>
    <Image><Alignment>right</Alignment><Value>logo.bmp</Value><Source>RESOURCE</Source></Image></Lines>
  <Footer><Lines><Image><Alignment>center</Alignment><Value>/tmp/f.bmp</Value></Image></Lines></Footer>
</NFReceipt></PrinterRequest>)";

TEST(NFReceiptXml, ReadsSectionsAndLines) {
  Read rd(kDoc);
  ASSERT_EQ(rd.error, "");
  const kNFReceipt& r = rd.receipt;
  // Without a Layout element the layout defaults to "DocumentLayout", and fDefaultLayout records
  // that it was defaulted.
  EXPECT_EQ(r.fLayout, "DocumentLayout");
  EXPECT_TRUE(r.fDefaultLayout);
  EXPECT_EQ(r.fReceiptNumber, "N1");
  EXPECT_EQ(r.fReceiptDateTime, *TryEncodeDateTime(2024, 3, 5, 14, 7, 9, 250));
  EXPECT_EQ(r.fOperatorCode, "O");

  ASSERT_EQ(r.fHeaderLines.Count(), 1u);
  auto* h = dynamic_cast<kReceiptMessageTextLine*>(r.fHeaderLines[0]);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->fSection, rs_lead);
  EXPECT_EQ(h->fAlignment, la_center);
  EXPECT_EQ(h->fSize, 2);
  EXPECT_EQ(h->fEffects, qvReceiptMessageLineEffectSet({le_bold, le_underline}));
  // Lines read into an NF receipt point to it through fNFOwner and leave fOwner null.
  EXPECT_EQ(h->fNFOwner, &r);
  EXPECT_EQ(h->fOwner, nullptr);

  ASSERT_EQ(r.fLines.Count(), 3u);
  auto* t = dynamic_cast<kReceiptMessageTextLine*>(r.fLines[0]);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->fSection, rs_body);
  EXPECT_TRUE(t->fEffects.Empty());
  EXPECT_EQ(t->fValue, "Body È");
  // fValue keeps the raw text. GetValue gives the plain form because the receipt's
  // fSupportSpecialChars is false.
  EXPECT_EQ(t->GetValue(), "Body E");
  auto* b = dynamic_cast<kReceiptMessageBarcodeLine*>(r.fLines[1]);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->fBarcodeType, bt_CODE128);
  EXPECT_FALSE(b->fHRI);
  // A minimum version of -3 is raised to 1.
  EXPECT_EQ(b->fQRCodeMinVersion, 1);
  // The barcode's Alignment element is not applied, so the line keeps la_none.
  EXPECT_EQ(b->fAlignment, la_none);
  auto* i = dynamic_cast<kReceiptMessageImageLine*>(r.fLines[2]);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->fSource, is_Resource);
  EXPECT_EQ(i->fValue, "logo.bmp");
  EXPECT_EQ(i->fAlignment, la_right);

  ASSERT_EQ(r.fFooterLines.Count(), 1u);
  auto* f = dynamic_cast<kReceiptMessageImageLine*>(r.fFooterLines[0]);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->fSection, rs_trail);
  // An image with no Source element reads as is_FileSystem.
  EXPECT_EQ(f->fSource, is_FileSystem);
  EXPECT_EQ(f->fValue, "/tmp/f.bmp");
}

// The NFReceipt element is looked for only among the root's children. It is found neither as the
// root itself nor two levels down.
TEST(NFReceiptXml, TheRootIsNeverTheReceipt) {
  EXPECT_EQ(Read("<NFReceipt><Number>1</Number></NFReceipt>").error, "NFReceipt node not found");
  EXPECT_EQ(Read("<A><B><NFReceipt/></B></A>").error, "NFReceipt node not found");
  Read wrapped("<A><NFReceipt><Number>1</Number></NFReceipt></A>");
  EXPECT_EQ(wrapped.error, "");
  EXPECT_EQ(wrapped.receipt.fReceiptNumber, "1");
  // Header lines directly under NFReceipt/Header are not where the format puts them.
  Read misplaced("<A><NFReceipt><Header><Text><Alignment>left</Alignment></Text></Header></NFReceipt></A>");
  EXPECT_EQ(misplaced.error, "");
  EXPECT_EQ(misplaced.receipt.fHeaderLines.Count(), 0u);
}

// The message quotes the offending value, which is empty when the element is missing or empty.
// Conversion errors name the node and the target type on a first line, then give the reason after
// a CRLF.
TEST(NFReceiptXml, Errors) {
  struct Case {
    const char* lines;
    const char* message;
  } cases[] = {
      {"<Text><Value>x</Value></Text>", "Alignment  is invalid"},
      {"<Text><Alignment>left</Alignment><Effects>bold;italic</Effects></Text>", "Effect bold;italic is invalid"},
      {"<Text><Alignment>left</Alignment><Size>big</Size></Text>",
       "Error in processing node Size as integer.\r\n'big' is not a valid integer value"},
      {"<Barcode><Type>aztec</Type></Barcode>", "BarcodeType aztec is invalid"},
      {"<Barcode><Type>ean8</Type><HRI/></Barcode>",
       "Error in processing node HRI as boolean.\r\n'' is not a valid boolean value"},
      {"<Barcode><Type>ean8</Type><QRCodeMinVersion>1.5</QRCodeMinVersion></Barcode>",
       "Error in processing node QRCodeMinVersion as integer.\r\n'1.5' is not a valid integer value"},
      {"<Image><Alignment>left</Alignment><Source>web</Source></Image>", "Image Source web is invalid"},
  };
  for (const auto& c : cases) {
    // A valid Text line comes first, so each case also shows how many lines survive the error.
    Read rd(std::string("<A><NFReceipt><Lines><Text><Alignment>left</Alignment></Text>") + c.lines +
            "</Lines></NFReceipt></A>");
    EXPECT_EQ(rd.error, c.message) << c.lines;
    EXPECT_EQ(rd.receipt.fLines.Count(), 1u) << c.lines;  // the line read before stays
  }
  EXPECT_EQ(Read("<A><NFReceipt><DateTime/></NFReceipt></A>").error,
            "Error in processing node DateTime as datetime.\r\nDateTime Format invalid: []");
}

// The writer puts NFReceipt at the root after an XML declaration and writes every header field,
// even when empty. A zero date comes out as 1899-12-30T00:00:00 and enum values in lower case.
// Effects follow a fixed order whatever the assignment order (bold before condensed). Barcode
// fields follow the order Value, HRI, QRCodeMinVersion, Type, with no Alignment.
TEST(NFReceiptXml, WritesAndReadsBackInsideAnotherRoot) {
  kNFReceipt r;
  r.fLayout = "Voucher";
  r.fReceiptNumber = "N";
  auto* t = static_cast<kReceiptMessageTextLine*>(r.fHeaderLines.Add(std::make_unique<kReceiptMessageTextLine>()));
  // The line has no owner, yet the writer emits the raw fValue, so CAFFÈ is written unchanged.
  t->fValue = "CAFFÈ";
  t->fAlignment = la_center;
  t->fEffects = {le_condensed, le_bold};
  auto* b = static_cast<kReceiptMessageBarcodeLine*>(r.fLines.Add(std::make_unique<kReceiptMessageBarcodeLine>()));
  b->fValue = "V1";
  b->fBarcodeType = bt_QRCODE;
  b->fHRI = true;
  b->fQRCodeMinVersion = 4;
  auto* i = static_cast<kReceiptMessageImageLine*>(r.fFooterLines.Add(std::make_unique<kReceiptMessageImageLine>()));
  i->fValue = "logo";
  i->fAlignment = la_left;
  i->fSource = is_Resource;

  const std::string xml = r.Serialize();
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><NFReceipt><Layout>Voucher</Layout><StoreCode/><TillCode/>"
            "<Number>N</Number><DateTime>1899-12-30T00:00:00</DateTime><CountryCode/><CompanyCode/><CompanyTaxCode/>"
            "<OperatorCode/><Header><Lines><Text><Value>CAFFÈ</Value><Size>0</Size><Alignment>center</Alignment>"
            "<Effects>bold,condensed</Effects></Text></Lines></Header><Lines><Barcode><Value>V1</Value><HRI>True</HRI>"
            "<QRCodeMinVersion>4</QRCodeMinVersion><Type>qrcode</Type></Barcode></Lines><Footer><Lines><Image>"
            "<Value>logo</Value><Alignment>left</Alignment><Source>resource</Source></Image></Lines></Footer>"
            "</NFReceipt>");

  // Reading the writer's own output fails because its root is the NFReceipt element; wrapping it
  // in another root makes it readable.
  EXPECT_EQ(Read(xml).error, "NFReceipt node not found");
  const std::string body = xml.substr(xml.find("<NFReceipt>"));
  Read back("<Wrap>" + body + "</Wrap>");
  ASSERT_EQ(back.error, "");
  EXPECT_EQ(back.receipt.fLayout, "Voucher");
  // Layout was present this time, so the default flag is false.
  EXPECT_FALSE(back.receipt.fDefaultLayout);
  EXPECT_EQ(back.receipt.fReceiptDateTime, *TryEncodeDate(1899, 12, 30));
  ASSERT_EQ(back.receipt.fHeaderLines.Count(), 1u);
  auto* t2 = dynamic_cast<kReceiptMessageTextLine*>(back.receipt.fHeaderLines[0]);
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(t2->fEffects, t->fEffects);
  EXPECT_EQ(t2->fValue, "CAFFÈ");
  auto* b2 = dynamic_cast<kReceiptMessageBarcodeLine*>(back.receipt.fLines[0]);
  ASSERT_NE(b2, nullptr);
  EXPECT_EQ(b2->fQRCodeMinVersion, 4);
  EXPECT_EQ(b2->fBarcodeType, bt_QRCODE);
  auto* i2 = dynamic_cast<kReceiptMessageImageLine*>(back.receipt.fFooterLines[0]);
  ASSERT_NE(i2, nullptr);
  EXPECT_EQ(i2->fSource, is_Resource);
  // The section comes from where the line was read, not from anything carried in the document.
  EXPECT_EQ(i2->fSection, rs_trail);
  EXPECT_EQ(i2->fValue, "logo");
  // Reading appends to the lists already there.
  back.receipt.Deserialize(back.doc);
  EXPECT_EQ(back.receipt.fLines.Count(), 2u);
}

}  // namespace
