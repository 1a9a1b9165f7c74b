// tfsimulator's scenarios for exchanges that end badly: an answer lost after the service did its
// work, a slow close handshake, and commit replies whose voucher the till cannot output as it is.
#include <gtest/gtest.h>

#include "tests/tools/SimClient.h"

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

namespace {

// Scans the lines drained so far, without waiting, and counts only lines that start with "NOTE "
// and contain aNeedle anywhere after that; the same text on a line without the prefix does not
// match.
bool Noted(const SimulatorProcess& aSim, const std::string& aNeedle) {
  for (const std::string& line : aSim.OutputLines())
    if (line.rfind("NOTE ", 0) == 0 && line.find(aNeedle) != std::string::npos) return true;
  return false;
}

TEST(SimulatorEndings, DropReplyIssuesTheVoucherAndLosesOnlyTheAnswer) {
  // "dropreply/1" carries a count of 1, so only the first CommitTaxFree loses its answer and the
  // repeated commit further down is answered normally.
  SimulatorProcess sim({"--autosubmit", "0", "--verbose", "--scenario", "CommitTaxFree=dropreply/1"});
  std::string socketId;
  {
    SimClient till(sim);
    ASSERT_TRUE(till.fConnected) << till.fRec.Describe();
    // The commit's reply never comes in this scenario, so SimIssue gives up after 3 s and leaves
    // fCommit null.
    SimIssued issued = SimIssue(till, sim, "", 3s);
    ASSERT_EQ(issued.fRefund["Type"], "TaxFreeRefund") << issued.fRefund;
    EXPECT_TRUE(issued.fCommit.is_null()) << issued.fCommit.dump().substr(0, 200);
    // The simulator drops the connection rather than answering, so the recorder must see exactly
    // this one disconnect.
    ASSERT_TRUE(till.fRec.WaitForCount("disconnect", 1)) << till.fRec.Describe();
    socketId = issued.fRefund["VezovoSocketID"].get<std::string>();
  }
  EXPECT_TRUE(Noted(sim, "handled CommitTaxFree; dropping the connection instead of answering"));

  // The same commit on a new connection: the voucher issued before the drop.
  SimClient again(sim);
  ASSERT_TRUE(again.fConnected) << again.fRec.Describe();
  // The commit is repeated on a new connection with the first exchange's VezovoSocketID; the two
  // notes then show the number was issued before the drop and only sent again here.
  json commit = again.Ask(CommitTaxFreeText(socketId));
  ASSERT_EQ(commit["Type"], "CommitTaxFree") << commit.dump().substr(0, 200);
  const std::string number = commit["Datas"]["voucherNumber"].get<std::string>();
  EXPECT_TRUE(Noted(sim, "issued voucher " + number));
  EXPECT_TRUE(Noted(sim, "commit repeated; voucher " + number + " again"));
}

TEST(SimulatorEndings, CloseDelayAnswersTheCloseFrameLate) {
  // "closedelay/1:1500" delays one close answer by 1500 ms; the count of 1 leaves the second
  // round's close undelayed.
  SimulatorProcess sim({"--verbose", "--scenario", "closedelay/1:1500"});
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    SimClient till(sim);
    ASSERT_TRUE(till.fConnected) << till.fRec.Describe();
    json config = till.Ask(R"({"Type":"GetStoreConfig","Datas":{"store":{}},"VezovoSocketID":""})");
    ASSERT_EQ(config["Type"], "GetStoreConfig");
    const auto start = std::chrono::steady_clock::now();
    till.fClient.SetActive(false);
    ASSERT_TRUE(till.fRec.WaitForCount("disconnect", 1)) << till.fRec.Describe();
    // The first close waits for the late answer and still ends cleanly; the second is answered at once.
    if (round == 0) {
      // The bound is 100 ms below the configured 1500 ms delay.
      EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms);
    }
    EXPECT_EQ(till.fRec.Count("error"), 0u) << till.fRec.Describe();
  }
  std::size_t notes = 0;
  // Exactly one such note proves the delay was applied to a single close out of the two.
  for (const std::string& line : sim.OutputLines()) notes += line.find("answering the close frame 1500 ms late") != std::string::npos;
  EXPECT_EQ(notes, 1u);
}

TEST(SimulatorEndings, CommitRepliesShapedForVouchersThatCannotBeOutput) {
  struct Case {
    std::vector<std::string> fArgs;
    const char* fFormat;
    // Whether the buffer must contain a <total_number_of_lines> element.
    bool fLineCount;
  };
  const Case cases[] = {
      {{"--voucher", "text"}, "TXT", true},
      {{"--voucher", "text", "--scenario", "nolinecount"}, "TXT", false},
      {{"--scenario", "fileformat:HTML"}, "HTML", false},
      {{"--voucher", "text", "--scenario", "CommitTaxFree=fileformat:txt"}, "txt", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--autosubmit", "0"};
    args.insert(args.end(), c.fArgs.begin(), c.fArgs.end());
    // The last argument names the case in failure output, for example "nolinecount" or "text".
    SCOPED_TRACE(args.back());
    SimulatorProcess sim(args);
    SimClient till(sim);
    ASSERT_TRUE(till.fConnected) << till.fRec.Describe();
    SimIssued issued = SimIssue(till, sim);
    ASSERT_EQ(issued.fCommit["Type"], "CommitTaxFree") << issued.fCommit.dump().substr(0, 200);
    const json& file = issued.fCommit["Datas"]["file"];
    EXPECT_EQ(file["format"], c.fFormat);
    const std::string buffer = file["buffer"].get<std::string>();
    EXPECT_EQ(buffer.find("<total_number_of_lines>") != std::string::npos, c.fLineCount) << buffer.substr(0, 80);
    if (std::string(c.fFormat) == "HTML") {
      // With "fileformat:HTML" only the format label changes; the buffer still decodes to a PDF.
      EXPECT_EQ(DecodeBase64(buffer).rfind("%PDF-", 0), 0u);
    } else {
      EXPECT_NE(buffer.find("<line>"), std::string::npos) << buffer.substr(0, 80);  // the lines stay
    }
  }
}

TEST(SimulatorEndings, BadScenariosOfTheseActionsAreRejected) {
  for (const char* bad : {"closedelay", "closedelay:x", "GetStoreConfig=closedelay:100", "dropreply:1",
                          "nolinecount:1", "fileformat"}) {
    SCOPED_TRACE(bad);
    // A rejected scenario makes tfsimulator exit before it prints its header lines, so the
    // SimulatorProcess constructor throws.
    EXPECT_THROW(SimulatorProcess({"--scenario", bad}), std::runtime_error);
  }
}

}  // namespace
