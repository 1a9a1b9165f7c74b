// PRINT with the shopper form helper missing beside the library: not the shopper's abort, but a
// failure that names the helper and where it was looked for. An executable of its own: it loads a
// copy of the library from a folder that holds nothing else.
#include "tests/integration/PrintSession.h"

namespace {

using PrintNoHelper = PrintSession;

TEST_F(PrintNoHelper, AMissingHelperIsNamedNotTakenForTheShoppersAbort) {
  SimulatorProcess sim({"--record", RecordFile(), "--config", WriteTempFile("config.json", TestStoreConfig())});
  const int handle = Open(sim.Url(), "nohelper", PrintParameters());
  const ExportReply reply = RunPrint(handle, SimpleReceipt("2026-03-07T09:05:03"));
  EXPECT_EQ(reply.Result, -1) << reply.Output;
  EXPECT_EQ(reply.ErrorMessage.find("User aborted"), std::string::npos) << reply.ErrorMessage;
  const std::string expected = std::string("The shopper form helper ") + QV_NOHELPER_DIR + "/qvshopperform is missing";
  EXPECT_EQ(reply.ErrorMessage, expected);
  EXPECT_TRUE(Field(reply.Output, "VoucherNumber").empty());
  EXPECT_TRUE(Recorded("SetTaxFree").empty());  // nothing went to the service
  EXPECT_TRUE(LogContains(Field(reply.Output, "LogFileName"), "ERROR - Shopper Form:" + expected));
}

}  // namespace
