// Issuing pieces that need no service: amount texts, the unique id and receipt reference, the
// issuing period, the CommitTaxFree text, the shopper object and the new states of the exchange.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/uQV_Base.h"
#include "driver/uQVTF_VEZOVO_10.h"
#include "host/uQvTaxFree.h"
#include "receipt/uQvReceipt.h"

namespace {

// Every test in the suite shares one application, created before the first test and destroyed
// after the last.
class Issuing : public testing::Test {
protected:
  static void SetUpTestSuite() { CreateApplication(); }
  static void TearDownTestSuite() { DestroyApplication(); }

  // Each call builds a new driver from the same handler configuration, so no test sees state
  // another test left on a device.
  static std::unique_ptr<kTaxFree_VEZOVO> Device() {
    kTaxFreeHandler handler;
    handler.Deserialize("<R><Driver>QVTF_VEZOVO_10</Driver><LogId>unit</LogId>"
                        "<Connection><Type>HTTP</Type><URL>wss://127.0.0.1:9/</URL></Connection>"
                        "<Parameters><MerchantId>M</MerchantId><CountryCode>IT</CountryCode></Parameters></R>",
                        {dt_Open});
    return std::make_unique<kTaxFree_VEZOVO>(handler);
  }
  // Sends a store configuration holding only the issuing start and end, so each call sets the
  // period that the next InIssuingPeriod check uses.
  static void Period(kTaxFree_VEZOVO& aDevice, const std::string& aStart, const std::string& aEnd) {
    aDevice.ParseStoreConfig(R"({"issuingStartDate":")" + aStart + R"(","issuingEndDate":")" + aEnd + R"("})");
  }
};

TEST_F(Issuing, FormatAmountHasAtLeastTwoDecimals) {
  // Padding stops at two decimals and never cuts: "12.345" and "0.0001" keep their digits, the
  // sign stays, and "1234567" gets no group separators.
  const std::pair<const char*, const char*> cases[] = {{"12", "12.00"},     {"12.5", "12.50"}, {"12.345", "12.345"},
                                                       {"-3.1", "-3.10"},   {"0", "0.00"},     {"0.0001", "0.0001"},
                                                       {"1234567", "1234567.00"}};
  // Streaming the input names the failing case in the message.
  for (const auto& [value, text] : cases) EXPECT_EQ(kTaxFree_VEZOVO::FormatAmount(Currency::Parse(value)), text) << value;
}

TEST_F(Issuing, UniqueIdAndReceiptReferenceJoinWithoutSeparators) {
  const TDateTime sold = ISOToDateTime("2024-03-07T09:05:03");
  // The date and time come between the till and the receipt number as fourteen digits: "S1" + "2"
  // + "20240307090503" + "45".
  EXPECT_EQ(kTaxFree_VEZOVO::BuildUniqueId("S1", "2", "45", sold), "S122024030709050345");
  kReceipt receipt;
  receipt.fStoreCode = "S1";
  receipt.fTillCode = "2";
  receipt.fReceiptNumber = "45";
  receipt.fReceiptDateTime = sold;
  // The reference built from a receipt's fields equals the unique id built from the same values.
  EXPECT_EQ(kTaxFree_VEZOVO::BuildReceiptRef(receipt), "S122024030709050345");
}

TEST_F(Issuing, IssuingPeriodRefusesBeforeTheStartAndAfterTheEnd) {
  auto device = Device();
  struct Case {
    const char* End;
    const char* Receipt;
    bool Inside;
  };
  // The start is inclusive. An end at midnight covers that whole day up to 23:59:59. An end with
  // any other time is an inclusive instant.
  const Case cases[] = {
      {"2025-06-30T00:00:00", "2024-12-31T23:59:59", false},  // before the start
      {"2025-06-30T00:00:00", "2025-01-01T00:00:00", true},   // the start
      {"2025-06-30T00:00:00", "2025-06-30T23:59:59", true},   // a midnight end covers its day
      {"2025-06-30T00:00:00", "2025-07-01T00:00:00", false},
      {"2025-06-30T12:00:00", "2025-06-30T12:00:00", true},   // an end with a time is the instant
      {"2025-06-30T12:00:00", "2025-06-30T12:00:01", false},
  };
  for (const Case& c : cases) {
    // The period is set again for each case, because the end changes from row to row.
    Period(*device, "2025-01-01T00:00:00", c.End);
    EXPECT_EQ(device->InIssuingPeriod(ISOToDateTime(c.Receipt)), c.Inside) << c.End << " " << c.Receipt;
  }
}

TEST_F(Issuing, CommitTaxFreeText) {
  // The slash in the fiscal number comes out escaped as "\/", the redirect and shopper stay null,
  // and every card token field is an empty string.
  EXPECT_EQ(kTaxFree_VEZOVO::BuildCommitTaxFree("F/1", "SIM-1"),
            R"({"Type":"CommitTaxFree","Datas":{"transaction":{"fiscalNumber":"F\/1","redirectToUrl":null,)"
            R"("shopperId":null,"cardToken":{"token":"","provider":"","locationId":"","expiryDate":""}}},)"
            R"("VezovoSocketID":"SIM-1"})");
}

TEST_F(Issuing, ShopperWithoutDateOfBirthOrDocumentTypeSendsNulls) {
  auto device = Device();
  kReceipt receipt;
  receipt.fReceiptDateTime = ISOToDateTime("2024-03-07T09:05:03");
  receipt.fCustomerIdCountry = "AT";
  // Parsing the text checks the fields whatever their order in the message.
  const nlohmann::json message = nlohmann::json::parse(device->BuildSetTaxFree(receipt));
  const nlohmann::json& shopper = message["Datas"]["shopper"];
  EXPECT_TRUE(shopper["dateOfBirth"].is_null());
  EXPECT_TRUE(shopper["documentType"].is_null());
  // Nationality and document issuing country both come from fCustomerIdCountry, while the
  // shopper's country stays empty.
  EXPECT_EQ(shopper["nationality"], "40");
  EXPECT_EQ(shopper["documentIssuingCountry"], "40");
  EXPECT_EQ(shopper["country"], "");
  EXPECT_TRUE(message["Datas"]["receipts"].empty());  // no product lines
  // With no store or till code, the operator id is the prefix with both parts empty.
  EXPECT_EQ(message["Datas"]["store"]["operatorId"], "NOS--");
}

TEST_F(Issuing, IssuingStatesJoinTheMachine) {
  using S = QvVezovoExchange::State;
  struct Case {
    S From, To;
    bool Allowed;
  };
  // Each row is one transition, and the cases cover the allowed and refused moves into and out of
  // ShopperForm and AwaitingCommit.
  const Case cases[] = {
      {S::AwaitingReply, S::ShopperForm, true},   {S::ShopperForm, S::AwaitingCommit, true},
      {S::Idle, S::AwaitingCommit, true},         {S::ShopperForm, S::Ending, true},
      {S::AwaitingCommit, S::Ending, true},       {S::Idle, S::ShopperForm, false},
      {S::AwaitingReply, S::AwaitingCommit, false}, {S::AwaitingCommit, S::ShopperForm, false},
      {S::ShopperForm, S::Completed, false},      {S::ShutDown, S::AwaitingCommit, false},
      {S::ShopperForm, S::ShutDown, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QvVezovoExchange::Allowed(c.From, c.To), c.Allowed)
        << static_cast<int>(c.From) << " -> " << static_cast<int>(c.To);
}

}  // namespace
