// A store's log settings: the shopper's personal data masked in the device logs
// (MaskPersonalData) and old daily logs deleted (LogRetentionDays).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/QvDate.h"
#include "io/QvLogRetention.h"
#include "io/QvPersonalDataMask.h"
#include "tests/integration/PrintSession.h"
#include "tests/integration/faults/FaultSupport.h"

namespace fs = std::filesystem;

namespace {

using Privacy = PrintSession;

// One input of MaskPersonalData with the exact text expected back; Name labels a failing case.
struct MaskCase {
  const char* Name;
  const char* Text;
  const char* Masked;
};

TEST(PersonalDataMask, ShopperValuesAreMaskedVoucherAndAmountsStay) {
  // Shopper members and elements are replaced by eight asterisks, while voucher numbers, amounts,
  // null and empty values stay. Names in plain text and longer names such as cityCode also stay.
  // Escaped quotes and JSON inside a string are handled, and line, buffer and Value text is masked
  // whole.
  const MaskCase cases[] = {
      {"JsonShopper",
       R"({"shopper":{"firstName":"Anna","lastName":"Keller","documentType":"PA","documentNumber":"X123","dateOfBirth":"1985-04-12","email":"a@b.ch","mobileNo":"+41 79","country":"756"}})",
       R"({"shopper":{"firstName":"********","lastName":"********","documentType":"PA","documentNumber":"********","dateOfBirth":"********","email":"********","mobileNo":"********","country":"756"}})"},
      {"VoucherAndAmountsStay", R"({"voucherNumber":"V-1","amount":"200.00","refund":12.5,"dateOfBirth":null})",
       R"({"voucherNumber":"V-1","amount":"200.00","refund":12.5,"dateOfBirth":null})"},
      {"NumbersAndSpaces", R"({"mobileNo" : 41791234567, "postCode": "8810"})",
       R"({"mobileNo" : ********, "postCode": "********"})"},
      {"EscapedQuotesInValue", R"({"lastName":"O\"Neil","city":"Bern"})", R"({"lastName":"********","city":"********"})"},
      {"JsonInsideAString", R"({"Datas":"{\"firstName\":\"Anna\",\"voucherNumber\":\"V-2\"}"})",
       R"({"Datas":"{\"firstName\":\"********\",\"voucherNumber\":\"V-2\"}"})"},
      {"HostXml", "<CustomerName>Anna</CustomerName><CustomerIdNumber>X123</CustomerIdNumber><Number>45</Number>",
       "<CustomerName>********</CustomerName><CustomerIdNumber>********</CustomerIdNumber><Number>45</Number>"},
      {"EmptyValues", R"(<CustomerName></CustomerName><CustomerName/>{"email":""})",
       R"(<CustomerName></CustomerName><CustomerName/>{"email":""})"},
      {"VoucherText", R"({"voucherNumber":"V-3","file":{"format":"TXT","buffer":"<line>06Anna Keller</line>"}})",
       R"({"voucherNumber":"V-3","file":{"format":"TXT","buffer":"********"}})"},
      {"PrintedLines", "<Print><line>02Voucher V-3</line><line>06Anna Keller</line></Print><Text><Value>Anna</Value></Text>",
       "<Print><line>********</line><line>********</line></Print><Text><Value>********</Value></Text>"},
      {"NamesOutsideMembers", "lastName Keller; firstName=Anna", "lastName Keller; firstName=Anna"},
      {"LongerNamesAreOther", R"({"cityCode":"ZH","emailReference":"R-1"})", R"({"cityCode":"ZH","emailReference":"R-1"})"},
  };
  for (const MaskCase& c : cases) EXPECT_EQ(MaskPersonalData(c.Text), c.Masked) << c.Name;
}

// Creates or overwrites aPath with one CRLF line; only the file's existence matters to the tests.
void Touch(const std::string& aPath) { std::ofstream(aPath) << "line\r\n"; }

// The compact local date aDays before today, in the form the log file names carry.
std::string DayBefore(int aDays) { return DateToCompact(TodayLocal() - aDays); }

TEST_F(Privacy, RetentionDeletesOnlyThisDevicesExpiredFiles) {
  const std::string folder = TempDir() + "logs/";
  fs::create_directories(folder);
  const std::string stem = "QVTF_VEZOVO_10_till1";
  // What must go, and what must stay: today's file, files within the period, the file being
  // written (even of an earlier day), other devices' files and anything that is not a log of ours.
  const std::vector<std::string> expired = {stem + "_" + DayBefore(4) + ".log", stem + "_" + DayBefore(40) + ".log",
                                            stem + "_" + DayBefore(5) + "_" + DayBefore(5) + "101112131.log"};
  // Nine days old and so past the period, yet passed as the file in use and therefore kept.
  const std::string writing = stem + "_" + DayBefore(9) + ".log";
  // till12 only shares the stem's prefix and belongs to another device; the _x_, .txt and _1.log
  // names are not of the forms deleted above, so all seven stay.
  const std::vector<std::string> kept = {stem + "_" + DayBefore(0) + ".log",
                                         stem + "_" + DayBefore(3) + ".log",
                                         writing,
                                         "QVTF_VEZOVO_10_till12_" + DayBefore(40) + ".log",
                                         "QVTF_VEZOVO_10_till1_x_" + DayBefore(40) + ".log",
                                         stem + "_" + DayBefore(40) + ".txt",
                                         stem + "_" + DayBefore(40) + "_1.log"};
  for (const auto& name : expired) Touch(folder + name);
  for (const auto& name : kept) Touch(folder + name);

  // With 3 days, DayBefore(3) stays and DayBefore(4) goes: the three expired names are deleted,
  // and the return value counts them.
  EXPECT_EQ(QvDeleteExpiredLogs(folder, stem, 3, TodayLocal(), folder + writing), 3);
  for (const auto& name : expired) EXPECT_FALSE(fs::exists(folder + name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder + name)) << name;

  // Zero days keeps today's file only (and the file being written).
  EXPECT_EQ(QvDeleteExpiredLogs(folder, stem, 0, TodayLocal(), folder + writing), 1);
  // Of the files left, only kept[1] (three days old) is past a zero-day period, so exactly one is
  // deleted; today's file and the one in use stay.
  EXPECT_TRUE(fs::exists(folder + kept[0]));
  EXPECT_FALSE(fs::exists(folder + kept[1]));
}

TEST_F(Privacy, RetentionInASharedFolderRacesHarmlessly) {
  // Several processes with devices of the same log id purge the same folder at once: each file
  // is deleted exactly once, nobody fails, and nothing current is touched.
  const std::string folder = TempDir() + "shared/";
  fs::create_directories(folder);
  const std::string stem = "QVTF_VEZOVO_10_shared";
  // 198 expired files (2 to 199 days old) plus today's, to be purged with a one-day period.
  for (int d = 2; d < 200; ++d) Touch(folder + stem + "_" + DayBefore(d) + ".log");
  Touch(folder + stem + "_" + DayBefore(0) + ".log");
  std::atomic<int> deleted{0};
  std::vector<std::thread> purgers;
  for (int t = 0; t < 4; ++t)
    purgers.emplace_back([&] { deleted += QvDeleteExpiredLogs(folder, stem, 1, TodayLocal(), ""); });
  for (auto& purger : purgers) purger.join();
  EXPECT_EQ(deleted.load(), 198);
  // Only today's file is left.
  EXPECT_EQ(FilesUnder(folder).size(), 1u);
}

TEST(LogRetentionDays, Values) {
  // Whole numbers from 0 to 36500 are accepted, with surrounding spaces allowed. A sign, a unit, a
  // fraction, empty text, a value above 36500 or one past int range gives -1.
  const std::pair<const char*, int> cases[] = {{"30", 30}, {" 7 ", 7}, {"0", 0}, {"36500", 36500}, {"36501", -1},
                                               {"-1", -1}, {"7d", -1}, {"", -1},  {"1.5", -1},    {"999999999999", -1}};
  for (const auto& [text, days] : cases) EXPECT_EQ(QvParseRetentionDays(text), days) << text;
}

TEST_F(Privacy, RetentionRunsAtTheFirstOperationOfTheDayOnly) {
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig())});
  // The process id in the log id gives each run its own file names in the shared log folder.
  const std::string logId = "retain" + std::to_string(::getpid());
  const std::string folder = ExecutableFolder() + "LogFiles/TaxFree/";
  fs::create_directories(folder);
  const std::string stem = "QVTF_VEZOVO_10_" + logId;
  const std::string old = folder + stem + "_" + DayBefore(10) + ".log";
  const std::string recent = folder + stem + "_" + DayBefore(2) + ".log";
  Touch(old);
  Touch(recent);
  // The setting is appended to the default parameters; with five days, the ten-day-old file should
  // go and the two-day-old one stay.
  const int handle = Open(sim.Url(), logId, DefaultParameters() + "<LogRetentionDays>5</LogRetentionDays>");
  // OPEN touches no file: the first operation does.
  EXPECT_TRUE(fs::exists(old));
  const ExportReply first = RunEligibility(handle, "US", "200");
  EXPECT_EQ(first.Result, 0) << first.ErrorMessage;
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(recent));
  // Later operations of the same day leave the folder alone, and today's file is kept.
  Touch(old);
  const ExportReply reply = RunEligibility(handle, "US", "200");
  EXPECT_EQ(reply.Result, 0) << reply.ErrorMessage;
  // Recreated after the purge, the old file survives a second operation on the same day.
  EXPECT_TRUE(fs::exists(old));
  EXPECT_TRUE(fs::exists(Field(reply.Output, "LogFileName")));
  Close(handle);

  // Without the setting nothing is deleted.
  const int plain = Open(sim.Url(), logId);
  EXPECT_EQ(RunEligibility(plain, "US", "200").Result, 0);
  // A new device without LogRetentionDays leaves the ten-day-old file, although this is that
  // device's first operation.
  EXPECT_TRUE(fs::exists(old));
  Close(plain);
  // The files sit in the log folder beside the executable, so the test removes them itself.
  fs::remove(old);
  fs::remove(recent);
}

TEST_F(Privacy, AnUnreadableRetentionIsLoggedAndKeepsTheFiles) {
  SimulatorProcess sim({"--config", WriteTempFile("config.json", TestStoreConfig())});
  const std::string logId = "badretain" + std::to_string(::getpid());
  const std::string old = ExecutableFolder() + "LogFiles/TaxFree/QVTF_VEZOVO_10_" + logId + "_" + DayBefore(10) + ".log";
  fs::create_directories(ExecutableFolder() + "LogFiles/TaxFree");
  Touch(old);
  const int handle = Open(sim.Url(), logId, DefaultParameters() + "<LogRetentionDays>a week</LogRetentionDays>");
  const ExportReply reply = RunEligibility(handle, "US", "200");
  // The text is not a number of days, so nothing is purged and the reason is written to the
  // device's log.
  EXPECT_TRUE(LogContains(Field(reply.Output, "LogFileName"), "LogRetentionDays \"a week\" is not a number of days"));
  EXPECT_TRUE(fs::exists(old));
  Close(handle);
  fs::remove(old);
}

// The shopper of the masked day: distinctive values, each of which must appear in no log.
std::string ShopperReceipt(std::string receipt) {
  // Throws std::out_of_range when aFrom is not in the receipt, because find then returns npos; the
  // receipt is a copy taken by value.
  auto replace = [&](const std::string& aFrom, const std::string& aTo) {
    receipt.replace(receipt.find(aFrom), aFrom.size(), aTo);
  };
  replace("<CustomerName>Anna</CustomerName>", "<CustomerName>Annelies</CustomerName>");
  // The surname's replacement also adds address, city, e-mail and mobile elements, each holding a
  // value the final scan looks for.
  replace("<CustomerSurname>Keller</CustomerSurname>",
          "<CustomerSurname>Kellerhals</CustomerSurname><CustomerAddress>Seestrasse 12</CustomerAddress>"
          "<CustomerCity>Horgenberg</CustomerCity><CustomerEmail>annelies.k@example.org</CustomerEmail>"
          "<CustomerMobileNumber>+41 791234567</CustomerMobileNumber>");
  replace("<CustomerIdNumber>X123</CustomerIdNumber>", "<CustomerIdNumber>XK4471932</CustomerIdNumber>");
  replace("<CustomerDateOfBirth>1985-04-12</CustomerDateOfBirth>", "<CustomerDateOfBirth>1961-11-23</CustomerDateOfBirth>");
  return receipt;
}

// The request shared by CHECKSTATUS, REPRINT, VOID and GETSUPPORT, carrying the voucher as the
// original receipt number and the handle written as a number.
std::string MaintenanceRequest(int aHandle, const std::string& aVoucher) {
  return "<R><Driver>QVTF_VEZOVO_10</Driver><Handle>" + std::to_string(aHandle) +
         "</Handle><Parameters/><Receipt><Type>Sale</Type><Number>R-7</Number>"
         "<DateTime>2026-03-07T09:30:00</DateTime><ExternalReference>F-46</ExternalReference>"
         "<StoreCode>S1</StoreCode><TillCode>2</TillCode><OperatorCode>OP7</OperatorCode>"
         "<References><OriginalReceipt><ReceiptNumber>" + aVoucher +
         "</ReceiptNumber></OriginalReceipt></References><Lines/><Taxes/><Payments/></Receipt></R>";
}

class MaskedDay : public Privacy, public ::testing::WithParamInterface<const char*> {};

TEST_P(MaskedDay, NoLogLineHoldsTheShoppersData) {
  // --voucher takes the parameter, pdf or text; --autosubmit 0 is passed as given.
  SimulatorProcess sim({"--autosubmit", "0", "--voucher", GetParam(), "--config",
                        WriteTempFile("config.json", TestStoreConfig())});
  const std::string logId = std::string("masked-") + GetParam() + std::to_string(::getpid());
  // HexLog is on as well, so every log this device writes is scanned with masking in force.
  const int handle = Open(sim.Url(), logId, PrintParameters() + "<MaskPersonalData>true</MaskPersonalData><HexLog>true</HexLog>");
  std::string voucher;
  // Each request is built only when its call comes, so the three maintenance calls read the
  // voucher that PRINT stored. The entries run in the order they are listed.
  const std::vector<std::pair<std::string, std::function<std::string()>>> operations = {
      {"ELIGIBILITY", [&] { return EligibilityRequest(handle, "CH", "200"); }},
      {"PRINT", [&] { return PrintRequest(handle, ShopperReceipt(SimpleReceipt("2026-03-07T09:05:03"))); }},
      {"CHECKSTATUS", [&] { return MaintenanceRequest(handle, voucher); }},
      {"REPRINT", [&] { return MaintenanceRequest(handle, voucher); }},
      {"VOID", [&] { return MaintenanceRequest(handle, voucher); }},
      {"GETSUPPORT", [&] { return MaintenanceRequest(handle, ""); }},
      {"CLOSE", [&] { return CloseRequest(handle); }},
  };
  std::string logFile;
  for (const auto& [name, request] : operations) {
    // Every call must answer 0; a failing call is reported and the loop goes on.
    const ExportReply reply = Library().Call(name, request());
    EXPECT_EQ(reply.Result, 0) << name << ": " << reply.ErrorMessage;
    if (name == "PRINT") voucher = Field(reply.Output, "VoucherNumber");
    // The first reply that carries LogFileName fixes the file checked below.
    if (logFile.empty()) logFile = Field(reply.Output, "LogFileName");
  }
  ASSERT_FALSE(voucher.empty());
  // The log must contain STOP before its contents are judged.
  ASSERT_TRUE(LogContains(logFile, "STOP"));
  // A support desk still follows the operation: the voucher is there, the shopper's fields masked.
  const std::string log = ReadFile(logFile);
  EXPECT_NE(log.find(voucher), std::string::npos);
  EXPECT_NE(log.find("********"), std::string::npos);
  // Only files whose path holds this device's log id or QVRP_GENERIC_10 are scanned; other logs in
  // the shared folder are skipped.
  for (const std::string& file : FilesUnder(ExecutableFolder() + "LogFiles")) {
    if (file.find(logId) == std::string::npos && file.find("QVRP_GENERIC_10") == std::string::npos) continue;
    const std::string text = ReadFile(file);
    // The date of birth is looked for in ISO, slash and dot forms, and the mobile number without
    // its prefix.
    for (const char* value : {"Annelies", "Kellerhals", "Seestrasse", "Horgenberg", "annelies.k@example.org",
                              "791234567", "XK4471932", "1961-11-23", "23/11/1961", "23.11.1961"})
      EXPECT_EQ(text.find(value), std::string::npos) << value << " in " << file;
  }
}

// Runs the day once for each voucher parameter, and each test is named after it.
INSTANTIATE_TEST_SUITE_P(Vouchers, MaskedDay, ::testing::Values("pdf", "text"),
                         [](const ::testing::TestParamInfo<const char*>& aInfo) { return std::string(aInfo.param); });

}  // namespace
