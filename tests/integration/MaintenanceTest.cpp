// REPRINT, VOID, CHECKSTATUS and GETSUPPORT end to end: the requests the service receives, the
// success rules of both voucher replies, voucher output, the status dates (never another
// voucher's) and the support address. Vouchers are issued by playing the till against the
// simulator directly, which keeps them for its run.
#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include "tests/integration/DriverSession.h"
#include "tests/tools/SimClient.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

const char* const kZeroDate = "1899-12-30T00:00:00";
// The fixed set of the one-time text.
const std::string_view kOneTimeCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!*";

class Maintenance : public DriverSession {
protected:
  void SetUp() override {
    DriverSession::SetUp();
    // The desktop's "open" hand-over: the opener notes each file it is given.
    fOpened = TempDir() + "opened.txt";
    const std::string opener = TempDir() + "opener.sh";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << fOpened << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    ::setenv("QV_OPEN_COMMAND", opener.c_str(), 1);
    fJobs = TempDir() + "jobs/";
    fs::create_directories(fJobs);
    ::setenv("QV_PRINTER_OUTPUT_DIR", fJobs.c_str(), 1);
  }
  void TearDown() override {
    DriverSession::TearDown();
    ::unsetenv("QV_OPEN_COMMAND");
    ::unsetenv("QV_PRINTER_OUTPUT_DIR");
  }

  // A request of the four operations: the receipt names the voucher in OriginalReceipt.
  static std::string Request(int aHandle, const std::string& aVoucher, const std::string& aOperator = "") {
    const std::string op = aOperator.empty() ? "" : "<OperatorCode>" + aOperator + "</OperatorCode>";
    return "<R><Driver>QVTF_VEZOVO_10</Driver><Handle>" + std::to_string(aHandle) +
           "</Handle><Parameters/><Receipt><Type>Sale</Type><Number>R-7</Number>"
           "<DateTime>2025-06-11T10:00:00</DateTime><ExternalReference>F-2025/46</ExternalReference>"
           "<StoreCode>S1</StoreCode><TillCode>T/2</TillCode>" + op +
           "<References><OriginalReceipt><ReceiptNumber>" + aVoucher +
           "</ReceiptNumber></OriginalReceipt></References><Lines/><Taxes/><Payments/></Receipt></R>";
  }
  ExportReply Run(const char* aExport, int aHandle, const std::string& aVoucher, const std::string& aOperator = "") {
    return Library().Call(aExport, Request(aHandle, aVoucher, aOperator));
  }

  // Issues a voucher on the simulator as a till would, and returns its number.
  static std::string Issue(const SimulatorProcess& aSim) {
    SimClient till(aSim);
    EXPECT_TRUE(till.fConnected);
    const SimIssued issued = SimIssue(till, aSim);
    EXPECT_EQ(issued.fCommit["Type"], "CommitTaxFree") << issued.fCommit;
    return issued.fCommit["Type"] == "CommitTaxFree" ? issued.Number() : std::string();
  }

  // The simulator's own status of a voucher (to compare dates with).
  static json SimStatus(const SimulatorProcess& aSim, const std::string& aVoucher) {
    SimClient till(aSim);
    return till.Ask(R"({"Type":"GetTaxFreeStatus","Datas":{"voucherNumber":")" + aVoucher + R"("}})")["Datas"]["status"];
  }

  // The recorded requests of one type, in order.
  std::vector<std::string> Recorded(const std::string& aType) const {
    std::vector<std::string> out;
    for (const std::string& line : ReadLines(RecordFile())) {
      // The driver's requests carry the store block (the test's own status questions do not).
      if (line.rfind(R"({"Type":")" + aType + R"(","Datas":{"store":)", 0) == 0) out.push_back(line);
    }
    return out;
  }

  std::vector<std::string> Opened() const { return ReadLines(fOpened); }
  // Waits until the opener (started detached) has noted aCount files.
  bool WaitForOpened(size_t aCount) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Opened().size() < aCount) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  std::vector<std::string> Jobs() const {
    std::vector<std::string> jobs;
    for (const auto& entry : fs::directory_iterator(fJobs)) jobs.push_back(ReadFile(entry.path().string()));
    return jobs;
  }

  std::string fOpened;
  std::string fJobs;
};

std::string Sha256Hex(const std::string& aText) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(aText.data(), aText.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

const std::string kStore =
    R"("store":{"merchantId":"M\/1001","vatNumber":"IT01234567890","country":"380","posVersion":"1.04",)";

TEST_F(Maintenance, DayOfAVoucherWithTheRequestsAsReceived) {
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig()), "--record", RecordFile()});
  const std::string number = Issue(sim);
  ASSERT_FALSE(number.empty());
  const int handle = Open(sim.Url());

  // Status of the fresh voucher: confirmed, with the simulator's dates.
  const json issuedStatus = SimStatus(sim, number);
  ExportReply status = Run("CHECKSTATUS", handle, number);
  ASSERT_EQ(status.Result, 0) << status.Output;
  EXPECT_EQ(Field(status.Output, "VoucherNumber"), number);
  EXPECT_EQ(Field(status.Output, "Voided"), "False");
  EXPECT_EQ(Field(status.Output, "VoidedDate"), kZeroDate);
  EXPECT_EQ(Field(status.Output, "Confirmed"), "True");
  EXPECT_EQ(Field(status.Output, "ConfirmedDate"), issuedStatus["Confirmed_date"].get<std::string>());
  EXPECT_EQ(Field(status.Output, "LastUpdateDate"), issuedStatus["Last_update"].get<std::string>());

  // Reprint: an empty code is success; the PDF is saved in the temporary folder and handed over.
  ExportReply reprint = Run("REPRINT", handle, number);
  EXPECT_EQ(reprint.Result, 0) << reprint.Output;
  EXPECT_EQ(Field(reprint.Output, "VoucherNumber"), number);
  EXPECT_EQ(Field(reprint.Output, "ErrorText"), "");
  ASSERT_TRUE(WaitForOpened(1));

  // Void (by an operator of the receipt): code 00 is success, with its PDF.
  ExportReply voided = Run("VOID", handle, number, "OP7");
  EXPECT_EQ(voided.Result, 0) << voided.Output;
  EXPECT_EQ(Field(voided.Output, "VoucherNumber"), number);
  ASSERT_TRUE(WaitForOpened(2));
  for (const std::string& path : Opened()) {
    EXPECT_EQ(path.rfind(TempDir() + "TFPL_" + number + "_", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".pdf");
    EXPECT_EQ(ReadFile(path).rfind("%PDF-", 0), 0u) << path;
  }

  // Status again: voided, with its date.
  const json voidedStatus = SimStatus(sim, number);
  status = Run("CHECKSTATUS", handle, number);
  ASSERT_EQ(status.Result, 0) << status.Output;
  EXPECT_EQ(Field(status.Output, "Voided"), "True");
  EXPECT_EQ(Field(status.Output, "VoidedDate"), voidedStatus["Voided_date"].get<std::string>());
  EXPECT_NE(Field(status.Output, "VoidedDate"), kZeroDate);

  // Support, twice: a fresh one-time text and hash each time. The request's receipt names the
  // till and the operator; a request without one leaves the till empty and the operator
  // NOS-<no store>-<no till>.
  ExportReply support = Run("GETSUPPORT", handle, "", "OP7");
  EXPECT_EQ(support.Result, 0) << support.Output;
  EXPECT_EQ(Field(support.Output, "Url"), "https://127.0.0.1:" + std::to_string(sim.Port()) + "/support");
  const ExportReply bare = Library().Call(
      "GETSUPPORT", "<R><Driver>QVTF_VEZOVO_10</Driver><Handle>" + std::to_string(handle) + "</Handle><Parameters/></R>");
  ASSERT_EQ(bare.Result, 0) << bare.Output;
  // Every answer names the device's log, though the driver hands over a result that has none.
  const std::string log = Field(support.Output, "LogFileName");
  EXPECT_NE(log, "");
  for (const ExportReply* reply : std::initializer_list<const ExportReply*>{&reprint, &voided, &status, &bare})
    EXPECT_EQ(Field(reply->Output, "LogFileName"), log);

  // The requests exactly as the service received them.
  const std::string nos = R"("terminal":"","operatorId":"NOS-S1-T\/2"})";
  EXPECT_EQ(Recorded("GetTaxFreeStatus"),
            std::vector<std::string>(2, R"({"Type":"GetTaxFreeStatus","Datas":{)" + kStore + nos +
                                            R"(,"voucherNumber":")" + number + R"("}})"));
  EXPECT_EQ(Recorded("ReprintTaxFree"),
            std::vector<std::string>{R"({"Type":"ReprintTaxFree","Datas":{)" + kStore + nos + R"(,"voucherNumber":")" +
                                     number + R"("},"VezovoSocketID":""})"});
  EXPECT_EQ(Recorded("VoidTaxFree"),
            std::vector<std::string>{R"({"Type":"VoidTaxFree","Datas":{)" + kStore + R"("terminal":"","operatorId":"OP7"})" +
                                     R"(,"voucherNumber":")" +
                                     number + R"(","voidFiscalNumber":"F-2025\/46"},"VezovoSocketID":""})"});
  const std::vector<std::string> supports = Recorded("GetSupport");
  ASSERT_EQ(supports.size(), 2u);
  std::set<std::string> otps, hashes;
  const std::string supportStores[] = {R"("terminal":"T\/2","operatorId":"OP7"})", R"("terminal":"","operatorId":"NOS--"})"};
  for (size_t i = 0; i < supports.size(); ++i) {
    const std::string& text = supports[i];
    const json message = json::parse(text);
    const std::string otp = message["Datas"]["transaction"]["otp"].get<std::string>();
    const std::string hash = Sha256Hex("M/1001IT01234567890380act" + otp);
    EXPECT_EQ(text, R"({"Type":"GetSupport","Datas":{)" + kStore + supportStores[i] + "," +
                        R"("transaction":{"securityHash":")" + hash + R"(","otp":")" + otp + R"("}}})");
    ASSERT_EQ(otp.size(), 20u);
    for (char c : otp) EXPECT_NE(kOneTimeCharacters.find(c), std::string_view::npos) << otp;
    otps.insert(otp);
    hashes.insert(hash);
  }
  EXPECT_EQ(otps.size(), 2u);
  EXPECT_EQ(hashes.size(), 2u);
}

TEST_F(Maintenance, TextVouchersOfAReprintAndAVoidArePrinted) {
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig()), "--voucher", "text"});
  const std::string number = Issue(sim);
  const int handle = Open(sim.Url());
  ASSERT_EQ(Run("REPRINT", handle, number).Result, 0);
  EXPECT_EQ(Jobs().size(), 2u);  // the shopper's and the store's copy
  ASSERT_EQ(Run("VOID", handle, number).Result, 0);
  const std::vector<std::string> jobs = Jobs();
  EXPECT_EQ(jobs.size(), 4u);
  for (const std::string& job : jobs) EXPECT_NE(job.find(number), std::string::npos) << job;
  EXPECT_TRUE(Opened().empty());
}

TEST_F(Maintenance, RefusalsOfReprintAndVoid) {
  struct Case {
    const char* Scenario;  // "" for none
    const char* Export;
    bool KnownVoucher;
    const char* Message;
  };
  const Case cases[] = {
      {"ReprintTaxFree=deny:00:x", "REPRINT", true, "x[00]"},  // code 00 fails a reprint
      {"VoidTaxFree=deny::x", "VOID", true, "x[]"},            // an empty code fails a void
      {"", "REPRINT", false, "Voucher not found[E30]"},
      {"", "VOID", false, "Voucher not found[E30]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Export) + " " + c.Scenario);
    std::vector<std::string> args = {"--config", WriteTempFile("config.json", TestStoreConfig())};
    if (*c.Scenario != '\0') args.insert(args.end(), {"--scenario", c.Scenario});
    SimulatorProcess sim(args);
    const std::string number = c.KnownVoucher ? Issue(sim) : "404";
    const int handle = Open(sim.Url());
    const ExportReply reply = Run(c.Export, handle, number);
    EXPECT_EQ(reply.Result, -1);
    EXPECT_EQ(reply.ErrorMessage, c.Message);
    EXPECT_EQ(Field(reply.Output, "VoucherNumber"), number);
    EXPECT_TRUE(LogContains(Field(reply.Output, "LogFileName"), std::string("Error -2: ") + c.Message));
    Close(handle);
  }
  // Nothing was output for any refusal.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(Opened().empty());
  EXPECT_TRUE(Jobs().empty());
}

TEST_F(Maintenance, VoidWithoutFileSucceedsWithoutOutput) {
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig()), "--scenario", "VoidTaxFree=nofile"});
  const std::string number = Issue(sim);
  const int handle = Open(sim.Url());
  const ExportReply reply = Run("VOID", handle, number);
  EXPECT_EQ(reply.Result, 0) << reply.Output;
  EXPECT_EQ(Field(reply.Output, "VoucherNumber"), number);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(Opened().empty());
}

TEST_F(Maintenance, StatusNeverShowsAnotherVouchersDates) {
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig())});
  const std::string first = Issue(sim);
  const std::string second = Issue(sim);
  const int handle = Open(sim.Url());
  ASSERT_EQ(Run("VOID", handle, first).Result, 0);

  const ExportReply voided = Run("CHECKSTATUS", handle, first);
  ASSERT_EQ(Field(voided.Output, "Voided"), "True");
  ASSERT_NE(Field(voided.Output, "VoidedDate"), kZeroDate);

  // The other voucher has no void date: none of the first one's shows.
  const ExportReply other = Run("CHECKSTATUS", handle, second);
  EXPECT_EQ(other.Result, 0);
  EXPECT_EQ(Field(other.Output, "VoucherNumber"), second);
  EXPECT_EQ(Field(other.Output, "Voided"), "False");
  EXPECT_EQ(Field(other.Output, "VoidedDate"), kZeroDate);
  EXPECT_EQ(Field(other.Output, "ConfirmedDate"), SimStatus(sim, second)["Confirmed_date"].get<std::string>());

  // An unknown voucher: a reply without any status, so no flag and no date at all.
  const ExportReply unknown = Run("CHECKSTATUS", handle, "404");
  EXPECT_EQ(unknown.Result, 0) << "a status reply records no error";
  EXPECT_EQ(Field(unknown.Output, "VoucherNumber"), "404");
  EXPECT_EQ(Field(unknown.Output, "Confirmed"), "False");
  for (const char* date : {"VoidedDate", "BackOfficeVoidedDate", "ConfirmedDate", "StampedDate", "RefundedDate",
                           "DebitDate", "DebitRejectedDate", "LastUpdateDate"}) {
    EXPECT_EQ(Field(unknown.Output, date), kZeroDate) << date;
  }
}

TEST_F(Maintenance, StatusWithoutDatesOnAFreshDevice) {
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig()), "--scenario",
                        "GetTaxFreeStatus=nodates"});
  const std::string number = Issue(sim);
  const int handle = Open(sim.Url());
  const ExportReply reply = Run("CHECKSTATUS", handle, number);
  EXPECT_EQ(reply.Result, 0) << reply.Output;
  EXPECT_EQ(Field(reply.Output, "Confirmed"), "True");
  EXPECT_EQ(Field(reply.Output, "ConfirmedDate"), kZeroDate);
  EXPECT_EQ(Field(reply.Output, "LastUpdateDate"), kZeroDate);
}

TEST_F(Maintenance, StatusDateThatDoesNotParseEndsTheOperation) {
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig()), "--scenario",
                        "GetTaxFreeStatus=baddate/1"});
  const std::string number = Issue(sim);
  const int handle = Open(sim.Url());
  const auto start = std::chrono::steady_clock::now();
  const ExportReply bad = Run("CHECKSTATUS", handle, number);
  // Ended by the reply itself, not by the bound of the wait (minutes).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(bad.Result, -1);
  EXPECT_EQ(bad.ErrorMessage, "DateTime Format invalid: [31/12/2024 10:00]");
  EXPECT_EQ(Field(bad.Output, "LastUpdateDate"), kZeroDate);
  // The device goes on with the next reply.
  const ExportReply good = Run("CHECKSTATUS", handle, number);
  EXPECT_EQ(good.Result, 0) << good.Output;
  EXPECT_NE(Field(good.Output, "LastUpdateDate"), kZeroDate);
}

// The service has done its part, so the answer names the voucher; a void says that it was
// voided, or the cashier would void again and be refused as "already voided".
TEST_F(Maintenance, VoucherThatCannotBeSavedEndsTheOperation) {
  struct Case {
    const char* Export;
    const char* MessageStart;  // before the voucher number
    const char* Voided;        // CHECKSTATUS afterwards
  };
  const Case cases[] = {
      {"REPRINT", "PDF voucher ", "False"},
      {"VOID", "Voucher ", "True"},
  };
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig())});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Export);
    const std::string number = Issue(sim);
    const int handle = Open(sim.Url());
    // Every name the PDF could get in the next minute is taken by a folder.
    const time_t now = std::time(nullptr);
    for (time_t t = now - 1; t < now + 60; ++t) {
      std::tm tm{};
      localtime_r(&t, &tm);
      char stamp[32];
      std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
      const std::string folder = TempDir() + "TFPL_" + number + "_" + stamp + ".pdf";
      fs::create_directories(folder);
      std::ofstream(folder + "/taken") << "x";
    }
    const ExportReply reply = Run(c.Export, handle, number);
    EXPECT_EQ(reply.Result, -1);
    const std::string expected = std::string(c.MessageStart) + number +
                                 (std::string(c.Export) == "VOID" ? " was voided but not output: PDF voucher " + number
                                                                  : std::string()) +
                                 " could not be saved";
    EXPECT_EQ(reply.ErrorMessage.rfind(expected, 0), 0u) << reply.ErrorMessage;
    EXPECT_EQ(Field(reply.Output, "VoucherNumber"), number);
    EXPECT_TRUE(Opened().empty());
    const ExportReply status = Run("CHECKSTATUS", handle, number);
    ASSERT_EQ(status.Result, 0) << status.ErrorMessage;
    EXPECT_EQ(Field(status.Output, "Voided"), c.Voided);
    Close(handle);
  }
}

TEST_F(Maintenance, SupportReplyWithoutUrl) {
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig()), "--scenario", "GetSupport=nourl"});
  const int handle = Open(sim.Url());
  const ExportReply reply = Run("GETSUPPORT", handle, "");
  EXPECT_EQ(reply.Result, 0) << reply.Output;
  EXPECT_EQ(Field(reply.Output, "Url"), "");
  EXPECT_EQ(reply.ErrorMessage, "");
}

}  // namespace
