// tfsimulator's reprint, void, status and support answers, for vouchers it issued in its run and
// for numbers it does not know.
#include <gtest/gtest.h>

#include "tests/tools/SimClient.h"

using json = nlohmann::ordered_json;

namespace {

// A JSON member spliced into each request's Datas; terminal is an empty string here.
const std::string kStore =
    R"("store":{"merchantId":"M-100","vatNumber":"IT01234567890","country":"380","posVersion":"1.04","terminal":"",)"
    R"("operatorId":"OP7"})";

std::string Reprint(const std::string& aNumber) {
  return R"({"Type":"ReprintTaxFree","Datas":{)" + kStore + R"(,"voucherNumber":")" + aNumber +
         R"("},"VezovoSocketID":""})";
}
std::string Void(const std::string& aNumber) {
  return R"({"Type":"VoidTaxFree","Datas":{)" + kStore + R"(,"voucherNumber":")" + aNumber +
         R"(","voidFiscalNumber":"F-2024-46"},"VezovoSocketID":""})";
}
std::string Status(const std::string& aNumber) {
  // Unlike the other two builders, this one sends no VezovoSocketID.
  return R"({"Type":"GetTaxFreeStatus","Datas":{)" + kStore + R"(,"voucherNumber":")" + aNumber + R"("}})";
}
// The security hash is 64 'b' characters and the otp is 20 characters.
const std::string kSupport =
    R"({"Type":"GetSupport","Datas":{"store":{"merchantId":"M-100","vatNumber":"IT01234567890","country":"380",)"
    R"("posVersion":"1.04","terminal":"2","operatorId":"OP7"},"transaction":{"securityHash":")" +
    std::string(64, 'b') + R"(","otp":"abcdefghij0123456789"}}})";

// Compared as an ordered vector, so both the names and their order must match.
const std::vector<std::string> kStatusMembers = {
    "Is_voided",  "Voided_date",   "Back_office_voided_date", "Is_confirmed", "Confirmed_date",
    "Is_stamped", "Stamped_date",  "Is_refunded",              "Refunded_date", "Is_debited",
    "Debit_date", "Debit_rejected_date", "Last_update"};

// ordered_json keeps insertion order, so the keys come back in the order the reply listed them.
std::vector<std::string> Keys(const json& aObject) {
  std::vector<std::string> keys;
  for (auto it = aObject.begin(); it != aObject.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Checks only the length and separator positions, not the digits: "2024-12-31T10:00:00" passes and
// "31/12/2024 10:00" fails on its length of 16.
bool IsIsoDateTime(const std::string& aText) {
  return aText.size() == 19 && aText[4] == '-' && aText[7] == '-' && aText[10] == 'T' && aText[13] == ':' &&
         aText[16] == ':';
}

// A simulator with one voucher issued, and a client on it.
struct Issued {
  // fSim is declared before fTill, so the simulator is started before the client connects to it; a
  // failed connection or issuing throws, and gtest reports the exception as a failure.
  explicit Issued(std::vector<std::string> aArgs = {}) : fSim(std::move(aArgs)), fTill(fSim) {
    if (!fTill.fConnected) throw std::runtime_error("no connection");
    SimIssued issued = SimIssue(fTill, fSim);
    if (issued.fCommit["Type"] != "CommitTaxFree") throw std::runtime_error("not issued: " + issued.fCommit.dump());
    fNumber = issued.Number();
  }
  // A wrong Type is recorded as a non-fatal failure, yet Datas is still returned so the caller's
  // own checks run.
  json Datas(const std::string& aText, const std::string& aType) {
    json reply = fTill.Ask(aText);
    EXPECT_EQ(reply["Type"], aType) << reply;
    return reply["Datas"];
  }
  SimulatorProcess fSim;
  SimClient fTill;
  std::string fNumber;
};

TEST(SimulatorMaintenance, LifeCycleOfAnIssuedVoucher) {
  Issued v;
  json status = v.Datas(Status(v.fNumber), "GetTaxFreeStatus");
  EXPECT_EQ(status["code"], "00");
  EXPECT_EQ(status["voucherNumber"], v.fNumber);
  EXPECT_EQ(Keys(status["status"]), kStatusMembers);
  EXPECT_EQ(status["status"]["Is_voided"], false);
  EXPECT_EQ(status["status"]["Voided_date"], "");
  EXPECT_EQ(status["status"]["Is_confirmed"], true);
  EXPECT_TRUE(IsIsoDateTime(status["status"]["Confirmed_date"].get<std::string>())) << status;

  json reprint = v.Datas(Reprint(v.fNumber), "ReprintTaxFree");
  // A successful reprint has an empty code, while a successful void has code "00".
  EXPECT_EQ(reprint["code"], "") << "a reprint succeeds with an empty code";
  EXPECT_EQ(reprint["voucherNumber"], v.fNumber);
  EXPECT_EQ(reprint["file"]["format"], "PDF");
  EXPECT_EQ(DecodeBase64(reprint["file"]["buffer"].get<std::string>()).rfind("%PDF-", 0), 0u);

  json voided = v.Datas(Void(v.fNumber), "VoidTaxFree");
  EXPECT_EQ(voided["code"], "00") << "a void succeeds with code 00";
  EXPECT_EQ(voided["voucherNumber"], v.fNumber);
  EXPECT_EQ(voided["file"]["format"], "PDF");

  json after = v.Datas(Status(v.fNumber), "GetTaxFreeStatus")["status"];
  EXPECT_EQ(after["Is_voided"], true);
  EXPECT_TRUE(IsIsoDateTime(after["Voided_date"].get<std::string>())) << after;
  // After a void, Last_update carries the void's time.
  EXPECT_EQ(after["Last_update"], after["Voided_date"]);

  // A second void is refused with E31, and a reprint of a voided voucher is refused with E32 and
  // carries no file.
  EXPECT_EQ(v.Datas(Void(v.fNumber), "VoidTaxFree")["code"], "E31");
  json reprintVoided = v.Datas(Reprint(v.fNumber), "ReprintTaxFree");
  EXPECT_EQ(reprintVoided["code"], "E32");
  EXPECT_FALSE(reprintVoided.contains("file"));
}

TEST(SimulatorMaintenance, UnknownVoucherIsRefused) {
  Issued v;
  for (const auto& [text, type] : {std::pair{Reprint("123"), "ReprintTaxFree"}, std::pair{Void("123"), "VoidTaxFree"},
                                   std::pair{Status("123"), "GetTaxFreeStatus"}, std::pair{Reprint(""), "ReprintTaxFree"}}) {
    SCOPED_TRACE(text);
    json d = v.Datas(text, type);
    EXPECT_EQ(d["code"], "E30");
    EXPECT_EQ(d["description"], "Voucher not found");
    EXPECT_FALSE(d.contains("file"));
    EXPECT_FALSE(d.contains("status"));
  }
  // The issued one is untouched by the refused void of another.
  EXPECT_EQ(v.Datas(Status(v.fNumber), "GetTaxFreeStatus")["status"]["Is_voided"], false);
}

TEST(SimulatorMaintenance, SupportAnswersTheAddressOfAPageItServes) {
  SimulatorProcess sim;
  SimClient till(sim);
  ASSERT_TRUE(till.fConnected);
  json reply = till.Ask(kSupport);
  ASSERT_EQ(reply["Type"], "GetSupport");
  std::string url = reply["Datas"]["url"].get<std::string>();
  EXPECT_EQ(url, "https://127.0.0.1:" + std::to_string(sim.Port()) + "/support");
  EXPECT_EQ(HttpsGet(sim, url).fStatus, 200);
}

TEST(SimulatorMaintenance, Scenarios) {
  struct Case {
    const char* fScenario;
    std::function<void(Issued&)> fCheck;
  };
  const Case cases[] = {
      {"ReprintTaxFree=deny:00:Already reprinted",
       [](Issued& v) {
         json d = v.Datas(Reprint(v.fNumber), "ReprintTaxFree");
         EXPECT_EQ(d["code"], "00");
         EXPECT_EQ(d["description"], "Already reprinted");
         EXPECT_FALSE(d.contains("file"));
       }},
      {"VoidTaxFree=deny::Void not allowed",
       [](Issued& v) {
         json d = v.Datas(Void(v.fNumber), "VoidTaxFree");
         EXPECT_EQ(d["code"], "");
         EXPECT_FALSE(d.contains("file"));
         // A denied void leaves the voucher unvoided.
         EXPECT_EQ(v.Datas(Status(v.fNumber), "GetTaxFreeStatus")["status"]["Is_voided"], false);
       }},
      {"VoidTaxFree=nofile",
       [](Issued& v) {
         json d = v.Datas(Void(v.fNumber), "VoidTaxFree");
         EXPECT_EQ(d["code"], "00");
         EXPECT_FALSE(d.contains("file"));
       }},
      {"ReprintTaxFree=voucher:text",
       [](Issued& v) { EXPECT_EQ(v.Datas(Reprint(v.fNumber), "ReprintTaxFree")["file"]["format"], "TXT"); }},
      {"GetTaxFreeStatus=nodates",
       [](Issued& v) {
         json s = v.Datas(Status(v.fNumber), "GetTaxFreeStatus")["status"];
         EXPECT_EQ(Keys(s), (std::vector<std::string>{"Is_voided", "Is_confirmed", "Is_stamped", "Is_refunded",
                                                      "Is_debited"}));
       }},
      {"GetTaxFreeStatus=baddate/1",
       [](Issued& v) {
         // The count of 1 spoils only the first status reply; the next one carries an ISO date and
         // time again.
         EXPECT_EQ(v.Datas(Status(v.fNumber), "GetTaxFreeStatus")["status"]["Last_update"], "31/12/2024 10:00");
         EXPECT_TRUE(IsIsoDateTime(v.Datas(Status(v.fNumber), "GetTaxFreeStatus")["status"]["Last_update"]));
       }},
      {"baddate:yesterday",
       [](Issued& v) {
         EXPECT_EQ(v.Datas(Status(v.fNumber), "GetTaxFreeStatus")["status"]["Last_update"], "yesterday");
       }},
      {"GetSupport=nourl",
       [](Issued& v) { EXPECT_EQ(v.Datas(kSupport, "GetSupport"), json::object()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fScenario);
    // Each case runs on its own simulator, which has a voucher issued before the check runs.
    Issued v({"--scenario", c.fScenario});
    c.fCheck(v);
  }
}

}  // namespace
