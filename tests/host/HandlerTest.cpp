// The request documents read in process: configuration, parameters, connection, FP settings,
// the eligibility query, the I/O handler they create and the configuration written back.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/QvDate.h"
#include "core/QvError.h"
#include "host/uQvTaxFree.h"
#include "io/uQVIOHandler.h"
#include "receipt/uQvReceipt.h"

namespace {
// Wraps request elements in the ReceiptPrinterManager root that Deserialize expects, so each test
// passes only the inner elements.
std::string Doc(const std::string& aInner) { return "<ReceiptPrinterManager>" + aInner + "</ReceiptPrinterManager>"; }

// Returns the folder with a trailing slash, because the expected log file names below are built by
// appending directly to it; the folder is created on each call and left in place between tests.
std::string TempLogDir() {
  const std::string dir = (std::filesystem::temp_directory_path() / "qv_host_handler_test").string() + "/";
  std::filesystem::create_directories(dir);
  return dir;
}
}  // namespace

TEST(DeviceHandler, ReadsTheConfiguration) {
  kTaxFreeHandler h;
  // Parameter names are stored lower-cased as name=value pairs in document order, so the two
  // MerchantId spellings become two entries with the same name rather than one replacing the
  // other.
  h.Deserialize(Doc("<Type>TF</Type><Driver>D</Driver><Method>Print</Method><Handle>12</Handle><LogId>L</LogId>"
                    "<Parameters><MerchantId>first</MerchantId><merchantid>second</merchantid>"
                    "<DeviceName>dev</DeviceName><FPType>Epson</FPType><FPPort>9100</FPPort></Parameters>"),
                {dt_Open});
  // kTaxFreeHandler has an fType of its own that hides the base one: the base field holds the Type
  // element, while h.fType, checked further down, holds the FPType parameter.
  EXPECT_EQ(h.kDeviceHandler::fType, "TF");
  EXPECT_EQ(h.fDriver, "D");
  EXPECT_EQ(h.fMethod, "Print");
  EXPECT_EQ(h.fDeviceHandle, 12);
  EXPECT_EQ(h.fLogId, "L");
  EXPECT_EQ(h.fParameters, (std::vector<std::string>{"merchantid=first", "merchantid=second", "devicename=dev",
                                                      "fptype=Epson", "fpport=9100"}));
  // Lookups ignore case and return the first matching entry, so merchantid=second is never
  // reached; a missing name gives an empty string rather than an error.
  EXPECT_EQ(h.GetParameter("MerchantId"), "first");
  EXPECT_EQ(h.GetParameter("MERCHANTID"), "first");
  EXPECT_TRUE(h.ParameterExists("DeviceName"));
  EXPECT_FALSE(h.ParameterExists("Missing"));
  EXPECT_EQ(h.GetParameter("Missing"), "");
  // Without a Connection block: OPOS, 1000 ms, the device name from the parameter.
  EXPECT_EQ(h.fConnection->fConnectionType, qvConnectionType::OPOS);
  EXPECT_EQ(h.fConnection->fConnectTimeout, 1000);
  EXPECT_EQ(h.fConnection->fReadTimeout, 1000);
  EXPECT_EQ(h.fConnection->fDeviceName, "dev");
  EXPECT_EQ(h.fType, "Epson");
  EXPECT_EQ(h.fPort, "9100");
  EXPECT_EQ(h.fPrinterName, "");
  EXPECT_TRUE(h.fReceipt->fSupportSpecialChars);
}

TEST(DeviceHandler, ConnectionByType) {
  const std::string tcp = "<Connection><Type>tcp</Type><Address>127.0.0.1</Address><Port>9100</Port>"
                          "<PrinterName>P</PrinterName><ConnectTimeout>0</ConnectTimeout><ReadTimeout>250</ReadTimeout>"
                          "</Connection>";
  kTaxFreeHandler a;
  a.Deserialize(Doc(tcp + "<Parameters/>"), {});
  EXPECT_EQ(a.fConnection->fConnectionType, qvConnectionType::TCP);
  EXPECT_EQ(a.fConnection->fPort, 9100);
  EXPECT_EQ(a.fConnection->fAddress, "127.0.0.1");
  // For TCP the PrinterName element is not kept, while for Spool (checked with b) the printer name
  // is kept and the port stays 0.
  EXPECT_EQ(a.fConnection->fPrinterName, "");
  // A ConnectTimeout of 0 in the Connection block is not taken: the 1000 ms default stays, while
  // the ReadTimeout of 250 is kept.
  EXPECT_EQ(a.fConnection->fConnectTimeout, 1000);
  EXPECT_EQ(a.fConnection->fReadTimeout, 250);

  std::string spool = tcp;
  // The same block with only the type changed, so every difference between a and b comes from the
  // type alone.
  spool.replace(spool.find("tcp"), 3, "Spool");
  kTaxFreeHandler b;
  b.Deserialize(Doc(spool + "<Parameters/>"), {});
  EXPECT_EQ(b.fConnection->fConnectionType, qvConnectionType::Spool);
  EXPECT_EQ(b.fConnection->fPort, 0);
  EXPECT_EQ(b.fConnection->fPrinterName, "P");

  kTaxFreeHandler c;
  c.Deserialize(Doc("<Connection><Type>SERIAL</Type><SerialPort>/dev/ttyS0</SerialPort><Speed>9600</Speed>"
                    "<Parity>ODD</Parity><StopBits>2</StopBits></Connection><Parameters/>"),
                {});
  EXPECT_EQ(c.fConnection->fParity, qvParity::Odd);
  EXPECT_EQ(c.fConnection->fSpeed, 9600);
  EXPECT_EQ(c.fConnection->fStopBits, 2);
  EXPECT_EQ(c.fConnection->fSerialPort, "/dev/ttyS0");
}

TEST(DeviceHandler, ConnectTimeoutParameter) {
  const std::string connection = "<Connection><Type>HTTP</Type><ConnectTimeout>3000</ConnectTimeout></Connection>";
  // The ConnectTimeout parameter overrides the Connection block only when positive: 2500 replaces
  // 3000, while 0 and -4 leave the block's 3000 in place.
  const std::pair<const char*, int> cases[] = {{"2500", 2500}, {"0", 3000}, {"-4", 3000}};
  for (const auto& [value, expected] : cases) {
    kTaxFreeHandler h;
    h.Deserialize(Doc(connection + "<Parameters><ConnectTimeout>" + value + "</ConnectTimeout></Parameters>"), {});
    EXPECT_EQ(h.fConnection->fConnectTimeout, expected) << value;
  }
  kTaxFreeHandler bad;
  // The inner try checks the message text and rethrows, so EXPECT_THROW still sees the EQvError
  // type.
  EXPECT_THROW(
      {
        try {
          bad.Deserialize(Doc("<Parameters><ConnectTimeout>abc</ConnectTimeout></Parameters>"), {});
        } catch (const EQvError& e) {
          EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
          throw;
        }
      },
      EQvError);
}

TEST(DeviceHandler, BusinessDocumentsByType) {
  kTaxFreeHandler h;
  h.Deserialize(Doc("<Parameters/><Eligibility><CountryISOAlphaCode>DE</CountryISOAlphaCode>"
                    "<GrossAmount>154.50</GrossAmount><CreditCard>VISA</CreditCard></Eligibility>"),
                {dt_Eligibility});
  EXPECT_EQ(h.fEligibility->fCountryISOAlphaCode, "DE");
  // The amount is compared as a Currency value, so the document's 154.50 equals the parsed 154.5.
  EXPECT_EQ(h.fEligibility->fGrossAmount, Currency::Parse("154.5"));
  EXPECT_EQ(h.fEligibility->fCreditCard, "VISA");

  // The receipt is read only for the operations that carry one.
  kTaxFreeHandler open;
  EXPECT_NO_THROW(open.Deserialize(Doc("<Parameters/>"), {dt_Open}));
  kTaxFreeHandler check;
  // With no Receipt element, Open reads fine but CheckStatus fails, which shows the receipt is
  // required only by operations that use one.
  EXPECT_THROW(check.Deserialize(Doc("<Parameters/>"), {dt_CheckStatus}), EQvError);
  kTaxFreeHandler noParameters;
  // A document without a Parameters element is refused even when no operation is listed.
  EXPECT_THROW(noParameters.Deserialize(Doc("<Driver>D</Driver>"), {}), EQvError);
}

// A support request takes its till and operator from its receipt when it has one, and no part of
// that receipt can fail it; without one the codes stay empty.
TEST(DeviceHandler, SupportRequestReadsTheCodesOfItsReceiptOnly) {
  const struct {
    const char* Inner;
    const char* Store;
    const char* Till;
    const char* Operator;
  } cases[] = {
      {"<Receipt><StoreCode>S1</StoreCode><TillCode>T/2</TillCode><OperatorCode>OP7</OperatorCode></Receipt>", "S1",
       "T/2", "OP7"},
      // A receipt that a full read would refuse (unknown type, a date that is none).
      {"<Receipt><Type>Gift</Type><DateTime>soon</DateTime><TillCode>T9</TillCode></Receipt>", "", "T9", ""},
      {"<Receipt/>", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    kTaxFreeHandler h;
    ASSERT_NO_THROW(h.Deserialize(Doc(std::string("<Parameters/>") + c.Inner), {dt_GetSupport})) << c.Inner;
    EXPECT_EQ(h.fReceipt->fStoreCode, c.Store) << c.Inner;
    EXPECT_EQ(h.fReceipt->fTillCode, c.Till) << c.Inner;
    EXPECT_EQ(h.fReceipt->fOperatorCode, c.Operator) << c.Inner;
  }
}

TEST(DeviceHandler, SetParameterAndSerialize) {
  kTaxFreeHandler h;
  // The method is written in mixed case and still counts as Open, which is why Serialize writes no
  // Handle element below.
  h.Deserialize(Doc("<Method>oPeN</Method><Driver>D</Driver><Parameters><A>1</A><B>2</B></Parameters>"), {});
  h.SetParameter("a", "");         // removes
  h.SetParameter("Extra", "x&y");  // adds, name as given
  h.SetParameter("b", "3");        // replaces
  // Removing a drops a=1, replacing b keeps its position, and the new name is appended with its
  // casing as given, giving b=3 then Extra=x&y.
  EXPECT_EQ(h.fParameters, (std::vector<std::string>{"b=3", "Extra=x&y"}));
  std::string xml = h.Serialize();
  // rfind from position 0 tests that the XML declaration is a prefix of the output.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << xml;
  EXPECT_EQ(xml.find("<Handle>"), std::string::npos);
  EXPECT_NE(xml.find("<ReceiptPrinterManager Version=\"1.0\">"), std::string::npos);
  // Parameter values are escaped on output, so & is written as &amp; and decoded again on the
  // read-back below.
  EXPECT_NE(xml.find("<Extra>x&amp;y</Extra>"), std::string::npos);
  // A handler read without a Connection block still writes one, with the OPOS type and parity
  // NONE.
  EXPECT_NE(xml.find("<Type>OPOS</Type>"), std::string::npos);
  EXPECT_NE(xml.find("<Parity>NONE</Parity>"), std::string::npos);

  // Any other method writes the handle, 0 when none was set; the document reads back alike.
  h.fMethod = "Print";
  xml = h.Serialize();
  EXPECT_NE(xml.find("<Handle>0</Handle>"), std::string::npos);
  kTaxFreeHandler back;
  back.Deserialize(xml, {});
  EXPECT_EQ(back.fDriver, "D");
  EXPECT_EQ(back.GetParameter("extra"), "x&y");
  EXPECT_EQ(back.fConnection->fConnectionType, qvConnectionType::OPOS);
}

TEST(DeviceHandler, CreateIOHandlerNamesTheLogAndSetsHexLog) {
  const std::string dir = TempLogDir();
  // The log name ends with today's local date in compact form, so the expected name is computed on
  // each run.
  const std::string today = DateToCompact(TodayLocal());
  // Of these values only the text TRUE switches hex logging on; 1 and an empty value leave it off.
  const std::pair<const char*, bool> cases[] = {{"TRUE", true}, {"1", false}, {"", false}};
  for (const auto& [hexLog, expected] : cases) {
    kTaxFreeHandler h;
    h.Deserialize(Doc("<Driver>DRV</Driver><Connection><Type>http</Type></Connection><Parameters><HexLog>" +
                      std::string(hexLog) + "</HexLog></Parameters>"),
                  {});
    std::unique_ptr<kIOHandler> io = h.CreateIOHandler(dir);
    EXPECT_EQ(io->HexLog(), expected) << hexLog;
    // An empty LogId gives two underscores in a row.
    EXPECT_EQ(io->GetLogFileName(), dir + "DRV__" + today + ".log");
  }
}

TEST(DeviceHandler, LogNamePartsCannotLeaveTheLogFolder) {
  const std::string dir = TempLogDir();
  // Path separators of either kind, a bare .. and a control character each make CreateIOHandler
  // throw.
  for (const char* logId : {"../up", "a/b", "a\\b", "..", "x\x01y"}) {
    kTaxFreeHandler h;
    h.fDriver = "DRV";
    h.fLogId = logId;
    // The fields are set directly, without Deserialize, so only the name checks are exercised.
    h.fConnection->fConnectionType = qvConnectionType::HTTP;
    EXPECT_THROW(h.CreateIOHandler(dir), EQvError) << logId;
  }
  kTaxFreeHandler h;
  // The driver name is checked the same way as the LogId.
  h.fDriver = "../DRV";
  h.fConnection->fConnectionType = qvConnectionType::HTTP;
  EXPECT_THROW(h.CreateIOHandler(dir), EQvError);
  // Dots and spaces inside a name part are accepted.
  h.fDriver = "DRV.v1";
  h.fLogId = "store 7.a";
  EXPECT_NO_THROW(h.CreateIOHandler(dir));
}
