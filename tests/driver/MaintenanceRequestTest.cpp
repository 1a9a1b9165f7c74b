// The reprint, void and status requests for receipts the host may send: without an original
// receipt, without an operator, with one.
#include <gtest/gtest.h>

#include "base/uQV_Base.h"
#include "driver/uQVTF_VEZOVO_10.h"
#include "host/uQvTaxFree.h"
#include "receipt/uQvReceipt.h"

namespace {

// The suite shares one application, created before the first test and destroyed after the last.
class MaintenanceRequest : public testing::Test {
protected:
  static void SetUpTestSuite() { CreateApplication(); }
  static void TearDownTestSuite() { DestroyApplication(); }
};

TEST_F(MaintenanceRequest, VoucherAndOperatorFromTheReceipt) {
  kTaxFreeHandler handler;
  handler.Deserialize("<R><Driver>QVTF_VEZOVO_10</Driver><Connection><Type>HTTP</Type><URL>wss://127.0.0.1:9/</URL>"
                      "</Connection><Parameters><MerchantId>M1</MerchantId><VATNumber>V1</VATNumber>"
                      "<CountryCode>AT</CountryCode></Parameters></R>",
                      {dt_Open});
  kTaxFree_VEZOVO device(handler);
  // The store block is the same for all three requests: country "AT" becomes "40" and posVersion
  // is "1.04".
  const std::string store = R"("store":{"merchantId":"M1","vatNumber":"V1","country":"40","posVersion":"1.04",)";

  // Every field of the bare receipt is empty, so terminal, voucher and void fiscal number come out
  // as empty strings.
  kReceipt bare;  // no original receipt, no store, till or operator
  EXPECT_EQ(device.BuildReprintTaxFree(bare), R"({"Type":"ReprintTaxFree","Datas":{)" + store +
                                                  R"("terminal":"","operatorId":"NOS--"},"voucherNumber":""},"VezovoSocketID":""})");
  EXPECT_EQ(device.BuildVoidTaxFree(bare),
            R"({"Type":"VoidTaxFree","Datas":{)" + store +
                R"("terminal":"","operatorId":"NOS--"},"voucherNumber":"","voidFiscalNumber":""},"VezovoSocketID":""})");

  kReceipt named;
  named.fStoreCode = "S";
  named.fTillCode = "7";
  named.fOperatorCode = "Anna \xc3\xa9";
  named.fOriginalReceipt.ReceiptNumber = "000123";
  // The status request has no VezovoSocketID. Its voucher number keeps the original receipt's
  // leading zeros, and terminal stays empty although the till is "7".
  EXPECT_EQ(device.BuildGetTaxFreeStatus(named), R"({"Type":"GetTaxFreeStatus","Datas":{)" + store +
                                                     R"("terminal":"","operatorId":"Anna \u00E9"},"voucherNumber":"000123"}})");
  named.fOperatorCode.clear();
  // With no operator code, the id is "NOS-" + store + "-" + till.
  EXPECT_EQ(kTaxFree_VEZOVO::MaintenanceOperatorId(named), "NOS-S-7");
}

}  // namespace
