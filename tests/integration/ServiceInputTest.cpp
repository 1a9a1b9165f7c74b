// What the service sends that the driver must read right or refuse safely: the store threshold
// with a thousands separator or a decimal comma, and a message nested deeper than any real one.
#include <string>

#include "tests/integration/DriverSession.h"

namespace {

using ServiceInput = DriverSession;

TEST_F(ServiceInput, ThresholdWithThousandsSeparator) {
  std::string config = TestStoreConfig();
  config.replace(config.find("\"154.95\""), 8, "\"1,234.50\"");
  SimulatorProcess sim({"--config", WriteTempFile("config.json", config)});
  const int handle = Open(sim.Url());
  const ExportReply below = RunEligibility(handle, "US", "1000");
  EXPECT_EQ(below.Result, 0) << below.Output;
  EXPECT_EQ(Field(below.Output, "GrossAmountEligibility"), "False");
  EXPECT_EQ(Field(below.Output, "ResponseStatus"), "False");
  EXPECT_EQ(Field(below.Output, "MinAmount"), "1234.5");
  EXPECT_EQ(Field(below.Output, "AmountBelowMinimum"), "234.5");
  const ExportReply above = RunEligibility(handle, "US", "1234.50");
  EXPECT_EQ(Field(above.Output, "GrossAmountEligibility"), "True") << above.Output;
}

TEST_F(ServiceInput, ThresholdWithADecimalCommaEndsTheOperationQuotingIt) {
  std::string config = TestStoreConfig();
  config.replace(config.find("\"154.95\""), 8, "\"154,95\"");
  SimulatorProcess sim({"--config", WriteTempFile("config.json", config)});
  const int handle = Open(sim.Url(), "comma");
  const ExportReply reply = RunEligibility(handle, "US", "200");
  EXPECT_EQ(reply.Result, -1) << reply.Output;
  EXPECT_EQ(reply.ErrorMessage, "Store configuration threshold \"154,95\" is not a valid amount");
  EXPECT_EQ(Field(reply.Output, "ResponseStatus"), "False");
  EXPECT_EQ(Field(reply.Output, "MinAmount"), "0");
}

TEST_F(ServiceInput, DeeplyNestedErrorMessageEndsTheOperationWithAnError) {
  // Sixty thousand levels of arrays in Datas: converting them recursively overflows the stack of
  // the event thread. The text fits one command-line argument of the simulator.
  const int levels = 60000;
  const std::string text = R"({"Type":"Error","Datas":{"code":"E1","description":"deep","x":)" + std::string(levels, '[') +
                           std::string(levels, ']') + "}}";
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig()), "--scenario",
                        "GetStoreConfig=nonjson/1:" + text});
  const int handle = Open(sim.Url(), "deep");
  const ExportReply reply = RunEligibility(handle, "US", "200");
  EXPECT_EQ(reply.Result, -1) << reply.Output;
  EXPECT_EQ(reply.ErrorMessage, "Service message is nested too deeply (more than 64 levels)");
  EXPECT_EQ(Field(reply.Output, "ResponseStatus"), "False");

  // The device still works: the next operation is answered.
  const ExportReply again = RunEligibility(handle, "US", "200");
  EXPECT_EQ(again.Result, 0) << again.Output;
}

}  // namespace
