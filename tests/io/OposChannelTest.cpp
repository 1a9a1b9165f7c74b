#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "io/uQVIOHandler.h"
#include "platform/QvEnvironment.h"
#include "tests/io/LogFile.h"
#include "tools/opos-simulator/QvSimulatedFiscalPrinter.h"

namespace {

Currency Amount(const char* aText) { return Currency::Parse(aText); }

std::string ErrorOf(const std::function<void()>& aAction) {
  try {
    aAction();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// The log entries written between two entries (both excluded).
std::vector<std::string> Between(const std::vector<std::string>& aTexts, const std::string& aFrom, const std::string& aTo) {
  auto from = std::find(aTexts.begin(), aTexts.end(), aFrom);
  if (from == aTexts.end()) return {"<missing " + aFrom + ">"};
  auto to = std::find(from + 1, aTexts.end(), aTo);
  return std::vector<std::string>(from + 1, to);
}

// The channel's control is the simulator's control library, named as a store would name its own.
void UseSimulatorAsControl() { ASSERT_TRUE(QvSetEnvironmentValue("QV_OPOS_CONTROL", QV_OPOS_SIMULATOR)); }

// A simulated printer registered under its own name, and a handler on it with a log.
class OposChannel : public ::testing::Test {
protected:
  OposChannel() : fPrinter(QvAddSimulatedFiscalPrinter(kDevice)) { UseSimulatorAsControl(); }
  ~OposChannel() override { QvRemoveSimulatedFiscalPrinter(kDevice); }

  std::unique_ptr<kIOHandler_OPOS> Handler(const std::string& aDevice = kDevice) {
    kConnection c;
    c.SetDeviceName(aDevice);
    auto h = std::make_unique<kIOHandler_OPOS>(c, "DRV_1", fTmp.Path());
    fLogName = h->GetLogFileName();
    return h;
  }
  std::vector<std::string> LogTexts() const { return EntryTexts(ReadLogEntries(fLogName)); }

  static constexpr const char* kDevice = "QvTestFiscalPrinter";
  std::shared_ptr<QvSimulatedFiscalPrinter> fPrinter;
  TempFolder fTmp;
  std::string fLogName;
};

TEST_F(OposChannel, AWholeFiscalReceiptReachesThePrinterAndTheLog) {
  {
    auto h = Handler();
    ASSERT_TRUE(h->Connect());
    EXPECT_TRUE(h->Connected());
    EXPECT_TRUE(fPrinter->Claimed());
    EXPECT_TRUE(fPrinter->Enabled());
    EXPECT_TRUE(h->SetFiscalReceiptType(4));
    EXPECT_TRUE(h->BeginFiscalReceipt());
    EXPECT_TRUE(h->SetPreLine("Promo"));
    EXPECT_TRUE(h->PrintRecItem("A1", "Tom's", Amount("2.5"), "pcs", 1, Amount("5"), Amount("12.5")));
    EXPECT_TRUE(h->PrintRecItem("A2", "Tea", Amount("1"), "", 2, Amount("3.2"), Amount("3.2")));
    EXPECT_TRUE(h->PrintRecItemVoid("A2", "Tea", Amount("1"), "", 2, Amount("3.2"), Amount("3.2")));
    EXPECT_TRUE(h->PrintRecItemAdjustment(1, "Disc", Amount("1"), 1));
    EXPECT_TRUE(h->PrintRecRefund("A3", "Bottle", Amount("1"), "", 1, Amount("0.25"), Amount("0.25")));
    EXPECT_TRUE(h->PrintRecSubtotal(Amount("11.25")));
    EXPECT_TRUE(h->PrintRecTaxid("DE123"));
    EXPECT_TRUE(h->PrintRecTotal(Amount("11.25"), Amount("10"), "Card"));
    EXPECT_TRUE(h->PrintRecNotPaid(Amount("5"), "Voucher"));
    EXPECT_TRUE(h->PrintRecMessage("Thank you"));
    EXPECT_TRUE(h->SetAdditionalTrailerLine("A", true));
    EXPECT_TRUE(h->SetAdditionalTrailerLine("B", false));
    EXPECT_EQ(h->Control().AdditionalTrailer(), "AB\r\n");
    EXPECT_TRUE(h->EndFiscalReceipt());
    EXPECT_FALSE(h->ErrorFound());
    EXPECT_EQ(h->ErrorCode(), 0);
    EXPECT_TRUE(h->Disconnect());
    EXPECT_FALSE(h->Connected());
  }
  EXPECT_FALSE(fPrinter->Claimed());
  EXPECT_EQ(fPrinter->Journal(),
            (std::vector<std::string>{"HEADER", "FISCAL RECEIPT", "PRELINE Promo", "ITEM Tom's 2.5 pcs x 5 = 12.5 VAT1",
                                      "ITEM Tea 1  x 3.2 = 3.2 VAT2", "VOID Tea -3.2 VAT2", "ITEM ADJUSTMENT Disc -1",
                                      "REFUND Bottle -0.25 VAT1", "SUBTOTAL 11.25", "TAX ID DE123", "TOTAL 11.25",
                                      "PAYMENT Card 10", "NOT PAID Voucher 5", "CHANGE 3.75", "MESSAGE Thank you",
                                      "TRAILER AB", "END FISCAL RECEIPT 1"}));
  // Quantities reach the control in thousandths, amounts in ten-thousandths.
  const auto calls = fPrinter->Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "PrintRecItem(Tom's,125000,2500,1,50000,pcs)"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "PrintRecRefund(Bottle,2500,1)"), calls.end());

  const auto texts = LogTexts();
  EXPECT_EQ(Between(texts, "kIOHandler_OPOS", "[Connect]->DeviceEnabled:=true"),
            (std::vector<std::string>{"", "ConnectTimeout=1000", "ReadTimeout=1000", "DeviceName=QvTestFiscalPrinter",
                                      "[Connect]->Open(QvTestFiscalPrinter)", "[Connect]->ClaimDevice(1000)"}));
  EXPECT_EQ(Between(texts, "[Connect]->DeviceEnabled:=true", "[Disconnect]->DeviceEnabled:=false"),
            (std::vector<std::string>{
                "[SetFiscalReceiptType]->FiscalReceiptType=4",
                "[BeginFiscalReceipt]->BeginFiscalReceipt(true)",
                "[SetPreLine]->PreLine='Promo'",
                "[PrintRecItem]->PrintRecItem('Tom''s',12.5,2,1,5,'pcs')",
                "[PrintRecItem]->PrintRecItem('Tea',3.2,1,2,3.2,'')",
                "[PrintRecItemVoid]->PrintRecItemVoid('Tea',3.2,2,3.2,'')",
                "[PrintRecItemAdjustment]->PrintRecItemAdjustment(1,'Disc',1,1)",
                "[PrintRecRefund]->PrintRecRefund('Bottle',0.25,1)",
                "[PrintRecSubtotal]->PrintRecSubTotal(11.25)",
                "[PrintRecTaxid]->PrintRecTaxid('DE123')",
                "[PrintRecTotal]->PrintRecTotal(11.25,10,'Card')",
                "[PrintRecNotPaid]->PrintRecNotPaid('Voucher',5)",
                "[PrintRecMessage]->PrintRecMessage('Thank you')",
                "[SetAdditionalTrailerLine]->AdditionalTrailer='A'",
                "[SetAdditionalTrailerLine]->AdditionalTrailer=+'B'",
                "[EndFiscalReceipt]->EndFiscalReceipt(false)",
            }));
  EXPECT_EQ(Between(texts, "[Disconnect]->DeviceEnabled:=false", "*************************** STOP ****************************"),
            (std::vector<std::string>{"[Disconnect]->ReleaseDevice", "[Disconnect]->Close"}));
}

TEST_F(OposChannel, AnUnknownDeviceFailsTheConnectButStillCountsAsConnected) {
  {
    auto h = Handler("NoSuchPrinter");
    EXPECT_FALSE(h->Connect());
    EXPECT_TRUE(h->Connected());
    EXPECT_TRUE(h->ErrorFound());
    EXPECT_EQ(h->ErrorCode(), 109);
    EXPECT_EQ(h->ErrorMessage(), "[109] OPOS_E_NOEXIST - No service object for device NoSuchPrinter");
  }
  // Destroying it disconnects: disable, release (refused on a control that never opened).
  const auto texts = LogTexts();
  const auto tail = Between(texts, "[Connect]->Open(NoSuchPrinter)", "*************************** STOP ****************************");
  EXPECT_EQ(tail, (std::vector<std::string>{"[109] OPOS_E_NOEXIST - No service object for device NoSuchPrinter",
                                            "[Disconnect]->DeviceEnabled:=false", "[Disconnect]->ReleaseDevice",
                                            "[101] OPOS_E_CLOSED - Control not opened"}));
  const auto entries = ReadLogEntries(fLogName);
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const LogEntry& e) { return e.Error && e.Text.starts_with("[109]"); }));
}

TEST_F(OposChannel, ErrorPathsAreDescribedAndRecordedAndASuccessClearsThem) {
  auto h = Handler();
  ASSERT_TRUE(h->Connect());
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::function<bool()> act;
    int32_t code;
    std::string message;
  } cases[] = {
      {"paper out", [&] { fPrinter->SetRecEmpty(true); }, [&] { return h->BeginFiscalReceipt(); }, 114,
       "[114] OPOS_E_EXTENDED [203] OPOS_EFPTR_REC_EMPTY - Receipt paper is empty"},
      {"cover open", [&] { fPrinter->SetCoverOpen(true); }, [&] { return h->PrintXReport(); }, 114,
       "[114] OPOS_E_EXTENDED [201] OPOS_EFPTR_COVER_OPEN - Cover is open"},
      {"wrong state", [] {}, [&] { return h->EndFiscalReceipt(); }, 114,
       "[114] OPOS_E_EXTENDED [207] OPOS_EFPTR_WRONG_STATE - Wrong printer state"},
      {"bad quantity", [&] { ASSERT_TRUE(h->BeginFiscalReceipt()); },
       [&] { return h->PrintRecItem("", "X", Amount("0.0009"), "", 1, Amount("1"), Amount("1")); }, 114,
       "[114] OPOS_E_EXTENDED [213] OPOS_EFPTR_BAD_ITEM_QUANTITY - Bad item quantity"},
      {"unlisted codes", [&] { fPrinter->FailNext("PrintRecMessage", {199, 299, "odd"}); },
       [&] { return h->PrintRecMessage("x"); }, 199, "[199] UNKNOWN - odd"},
      {"unlisted extended", [&] { fPrinter->FailNext("PrintRecMessage", {114, 299, "odd"}); },
       [&] { return h->PrintRecMessage("x"); }, 114, "[114] OPOS_E_EXTENDED [299] UNKNOWN - odd"},
      {"plain failure", [&] { fPrinter->FailNext("ResetPrinter", {111, 203, "jammed"}); },
       [&] { return h->ResetPrinter(); }, 111, "[111] OPOS_E_FAILURE - jammed"},
      {"illegal station data", [&] { fPrinter->FailNext("PrintNormal", {106, 0, "no"}); },
       [&] { return h->PrintNormal("x"); }, 106, "[106] OPOS_E_ILLEGAL - no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_FALSE(c.act());
    EXPECT_TRUE(h->ErrorFound());
    EXPECT_EQ(h->ErrorCode(), c.code);
    EXPECT_EQ(h->ErrorMessage(), c.message);
    fPrinter->SetRecEmpty(false);
    fPrinter->SetCoverOpen(false);
    ASSERT_TRUE(h->ResetPrinter());  // a success leaves a clean error state
    EXPECT_FALSE(h->ErrorFound());
    EXPECT_EQ(h->ErrorCode(), 0);
    EXPECT_EQ(h->ErrorMessage(), "");
  }
  h.reset();
  const auto entries = ReadLogEntries(fLogName);
  const auto errors = std::count_if(entries.begin(), entries.end(), [](const LogEntry& e) { return e.Error; });
  EXPECT_EQ(errors, 8);
}

TEST_F(OposChannel, APrinterClaimedByAnotherChannelCannotBeClaimed) {
  auto first = Handler();
  ASSERT_TRUE(first->Connect());
  auto second = Handler();
  EXPECT_FALSE(second->Connect());
  EXPECT_EQ(second->ErrorMessage(), "[112] OPOS_E_TIMEOUT - Device claimed by another control");
  second.reset();  // releasing fails (never claimed), the control is still closed with the object
  EXPECT_TRUE(fPrinter->Claimed());
  EXPECT_TRUE(first->Disconnect());
  EXPECT_FALSE(fPrinter->Claimed());
  // A second Connect while connected disconnects first, then connects again.
  ASSERT_TRUE(first->Connect());
  ASSERT_TRUE(first->Connect());
  EXPECT_TRUE(fPrinter->Enabled());
}

TEST_F(OposChannel, OperationsOnADisabledOrClosedControlFail) {
  auto h = Handler();
  EXPECT_FALSE(h->BeginFiscalReceipt());
  EXPECT_EQ(h->ErrorMessage(), "[101] OPOS_E_CLOSED - Control not opened");
  ASSERT_TRUE(h->Connect());
  h->Control().SetDeviceEnabled(false);
  EXPECT_FALSE(h->PrintZReport());
  EXPECT_EQ(h->ErrorMessage(), "[105] OPOS_E_DISABLED - Device disabled");
}

TEST_F(OposChannel, ErrorsRaisedByTheControlAreTrappedOnlyByConnectAndDisconnect) {
  {
    auto h = Handler();
    fPrinter->RaiseNext("ClaimDevice", "control broke down");
    EXPECT_FALSE(h->Connect());
    EXPECT_FALSE(h->Connected());  // unchanged by a trapped error
    EXPECT_FALSE(fPrinter->Claimed());
    ASSERT_TRUE(h->Connect());  // the failed attempt left the control closed: a retry starts clean
    fPrinter->RaiseNext("PrintXReport", "paper jam handler crashed");
    EXPECT_EQ(ErrorOf([&] { h->PrintXReport(); }), "paper jam handler crashed");
    fPrinter->RaiseNext("ReleaseDevice", "release broke down");
    EXPECT_FALSE(h->Disconnect());
    EXPECT_TRUE(h->Connected());
  }
  const auto entries = ReadLogEntries(fLogName);
  const auto has = [&](const std::string& aText) {
    return std::any_of(entries.begin(), entries.end(), [&](const LogEntry& e) { return e.Error && e.Text == aText; });
  };
  EXPECT_TRUE(has("[Connect]:control broke down"));
  EXPECT_TRUE(has("[Disconnect]:release broke down"));
}

TEST_F(OposChannel, DatesGoOutAndComeBackAsDdMmYyyyHhNn) {
  auto h = Handler();
  ASSERT_TRUE(h->Connect());
  const TDateTime when = *TryEncodeDateTime(2023, 12, 31, 17, 45, 59, 0);
  EXPECT_TRUE(h->SetDate(when));
  TDateTime read = 0;
  EXPECT_TRUE(h->GetDate(read));
  EXPECT_EQ(DateTimeToISO(false, read), "2023-12-31T17:45:00");

  fPrinter->SetDateText("01022024xx30");
  EXPECT_EQ(ErrorOf([&] { h->GetDate(read); }), "'xx' is not a valid integer value");
  fPrinter->SetDateText("310220240930");
  EXPECT_EQ(ErrorOf([&] { h->GetDate(read); }), "'310220240930' is not a valid date and time");

  // The day is open after a receipt: the printer refuses a new date.
  ASSERT_TRUE(h->BeginFiscalReceipt());
  ASSERT_TRUE(h->ResetPrinter());
  EXPECT_FALSE(h->SetDate(when));
  EXPECT_EQ(h->ErrorMessage(), "[114] OPOS_E_EXTENDED [224] OPOS_EFPTR_DAY_END_REQUIRED - Day end required");

  fPrinter->FailNext("GetDate", {111, 0, "clock"});
  read = 0;
  EXPECT_FALSE(h->GetDate(read));
  EXPECT_LT(std::fabs(read - NowLocal()), 1.0 / 24);  // the current date and time instead
  h.reset();
  const auto texts = LogTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "[SetDate]->SetDate('311220231745')"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "[GetDate]->aDate=311220231745"), texts.end());
}

TEST_F(OposChannel, GetDataAndDirectIOPassValuesBothWays) {
  fPrinter->SetDataItem(8, "0042");
  auto h = Handler();
  ASSERT_TRUE(h->Connect());
  std::string out = "old";
  EXPECT_TRUE(h->GetData(8, 3, out));
  EXPECT_EQ(out, "0042");
  EXPECT_FALSE(h->GetData(9, 0, out));
  EXPECT_EQ(out, "");
  int32_t data = 7;
  std::string text = "it's";
  EXPECT_TRUE(h->DirectIO(1, data, text));
  EXPECT_EQ(data, 4);
  EXPECT_EQ(text, "OK:it's");
  EXPECT_FALSE(h->DirectIO(5, data, text));
  h.reset();
  const auto texts = LogTexts();
  EXPECT_EQ(Between(texts, "[Connect]->DeviceEnabled:=true", "[Disconnect]->DeviceEnabled:=false"),
            (std::vector<std::string>{"[GetData]->GetData(8,3,aOutput)", "[GetData]->aOutput=0042",
                                      "[GetData]->GetData(9,0,aOutput)",
                                      "[106] OPOS_E_ILLEGAL - Data item not supported",
                                      "[DirectIO]->DirectIO(1,7,'it''s')", "[DirectIO]->Output(Data:=4, Obj:='OK:it''s')",
                                      "[DirectIO]->DirectIO(5,4,'OK:it''s')",
                                      "[106] OPOS_E_ILLEGAL - Command not supported",
                                      "[DirectIO]->Output(Data:=4, Obj:='OK:it''s')"}));
}

TEST_F(OposChannel, PropertiesReadTheirValuesAndLogTwoLines) {
  fPrinter->SetRecNearEnd(true);
  fPrinter->SetRemainingFiscalMemory(2);
  auto h = Handler();
  ASSERT_TRUE(h->Connect());
  bool flag = false;
  int32_t number = 0;
  EXPECT_TRUE(h->BeginTraining());
  EXPECT_TRUE(h->GetTrainingModeActive(flag) && flag);
  EXPECT_TRUE(h->EndTraining());
  EXPECT_TRUE(h->BeginNonFiscal());
  EXPECT_TRUE(h->PrinterState(number));
  EXPECT_EQ(number, 9);
  EXPECT_TRUE(h->PrintNormal("Hello"));
  EXPECT_TRUE(h->EndNonFiscal());
  EXPECT_TRUE(h->PrintXReport());
  EXPECT_TRUE(h->PrintZReport());
  EXPECT_TRUE(h->RemainingFiscalMemory(number));
  EXPECT_EQ(number, 1);
  EXPECT_TRUE(h->GetCoverOpen(flag) && !flag);
  EXPECT_TRUE(h->GetDayOpened(flag) && !flag);
  EXPECT_TRUE(h->GetRecEmpty(flag) && !flag);
  EXPECT_TRUE(h->GetRecNearEnd(flag) && flag);
  h.reset();
  EXPECT_EQ(fPrinter->Journal(), (std::vector<std::string>{"NON-FISCAL", "NORMAL Hello", "END NON-FISCAL", "X-REPORT", "Z-REPORT"}));
  const auto texts = LogTexts();
  const auto lines = Between(texts, "[RemainingFiscalMemory]->RemainingFiscalMemory(aRemainingFiscalMemory)",
                             "[Disconnect]->DeviceEnabled:=false");
  EXPECT_EQ(lines, (std::vector<std::string>{"[RemainingFiscalMemory]->aRemainingFiscalMemory=1",
                                             "[GetCoverOpen]->CoverOpen(aResult)", "[GetCoverOpen]->CoverOpen=False",
                                             "[GetDayOpened]->DayOpened(aResult)", "[GetDayOpened]->aResult=False",
                                             "[GetRecEmpty]->RecEmpty(aResult)", "[GetRecEmpty]->aResult=False",
                                             "[GetRecNearEmpty]->RecNearEmpty(aResult)", "[GetRecNearEmpty]->aResult=True"}));
  EXPECT_NE(std::find(texts.begin(), texts.end(), "[PrintNormal]->PrintNormal(2,'Hello')"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "[GetTrainingModeActive]->aResult=True"), texts.end());
}

// The control library is found by name: QV_OPOS_CONTROL (a path or a bare name looked up beside
// the driver first), else OPOS.FiscalPrinter.so, which no test build has. Without a usable one the
// channel cannot be made, as on a till without the control installed.
TEST(OposControl, TheChannelIsMadeOnlyWithAControlLibrary) {
  const struct {
    const char* name;
    const char* control;  // nullptr: unset
    bool made;
  } cases[] = {
      {"simulator by path", QV_OPOS_SIMULATOR, true},
      {"simulator by bare name, beside the driver", "QvOposSimulator.so", true},
      {"none named, none installed", nullptr, false},
      {"named file missing", "/nonexistent/OPOS.FiscalPrinter.so", false},
      {"a library that is no control", QV_NOT_A_CONTROL, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.control)
      ASSERT_TRUE(QvSetEnvironmentValue("QV_OPOS_CONTROL", c.control));
    else
      ASSERT_TRUE(QvUnsetEnvironmentValue("QV_OPOS_CONTROL"));
    kConnection connection;
    connection.SetDeviceName("NoSuchPrinter");
    std::unique_ptr<kIOHandler> handler;
    const std::string error = ErrorOf([&] { handler = CreateIOHandlerForConnection(connection, "", ""); });
    if (c.made) {
      ASSERT_NE(handler, nullptr) << error;
      // A working control: it answers, here that the device has no service object.
      EXPECT_FALSE(handler->Connect());
      EXPECT_EQ(handler->ErrorCode(), 109);
    } else {
      EXPECT_EQ(handler, nullptr);
      EXPECT_EQ(error, "The OPOS Fiscal Printer control object cannot be created");
    }
  }
}

TEST_F(OposChannel, ByteChannelOperationsAreUnsupported) {
  auto h = Handler();
  EXPECT_EQ(ErrorOf([&] { h->Write("x"); }), "Write Unsupported");
  EXPECT_EQ(ErrorOf([&] { h->ReadAll(); }), "ReadAll Unsupported");
  EXPECT_EQ(ErrorOf([&] { h->ReadChars(1); }), "ReadChars Unsupported");
  EXPECT_EQ(ErrorOf([&] { h->ReadUpTo({13}); }), "ReadUpto Unsupported");
  EXPECT_EQ(ErrorOf([&] { h->InputBufferContainsData(); }), "InputBufferContainsData Unsupported");
  EXPECT_EQ(h->DecodeError(114), "");
  EXPECT_FALSE(h->Connected());
  EXPECT_EQ(kIOHandler_OPOS::ResultCodeName(115), "OPOS_E_DEPRECATED");
  EXPECT_EQ(kIOHandler_OPOS::ExtendedCodeName(224), "OPOS_EFPTR_DAY_END_REQUIRED");
  EXPECT_EQ(kIOHandler_OPOS::ExtendedCodeName(200), "UNKNOWN");
}

}  // namespace
