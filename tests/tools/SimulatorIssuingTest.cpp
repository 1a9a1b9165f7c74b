// tfsimulator's issuing flow through a real TLS WebSocket client and real HTTPS requests:
// SetTaxFree, the shopper page, TaxFreeRefund, CommitTaxFree and the voucher.
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/tools/SimClient.h"

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

namespace {

// Uses TMPDIR, or /tmp when it is unset or empty, and appends the process id, so "voucher" becomes
// for example "/tmp/voucher-4242"; test processes running side by side get different files.
std::string TempPath(const std::string& aName) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + aName + "-" + std::to_string(::getpid());
}

// Splits on '\n' only; a missing file yields an empty vector rather than an error.
std::vector<std::string> ReadLines(const std::string& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The PDF's text as pdftotext reads it; empty when pdftotext is not installed.
std::string PdfText(const std::string& aPdf) {
  // Probes for pdftotext first; when it is missing, the caller receives empty text and skips its
  // checks on the PDF's content.
  if (std::system("pdftotext -v >/dev/null 2>&1") != 0) return std::string();
  std::string pdf = TempPath("voucher") + ".pdf";
  std::string txt = TempPath("voucher") + ".txt";
  std::ofstream(pdf, std::ios::binary) << aPdf;
  // The paths are single-quoted for the shell because TMPDIR may contain spaces.
  std::string command = "pdftotext -layout '" + pdf + "' '" + txt + "'";
  std::string text;
  if (std::system(command.c_str()) == 0) {
    std::stringstream s;
    s << std::ifstream(txt).rdbuf();
    text = s.str();
  }
  // Both temporary files are removed whether or not the conversion worked.
  std::remove(pdf.c_str());
  std::remove(txt.c_str());
  return text;
}

// Differs from the prefilled page in lastName, dateOfBirth and mobileNo, so the commit's shopper
// shows whether the posted values won; %27, %40 and %2B encode ', @ and +, and '+' encodes a
// space.
const char* kEditedForm =
    "firstName=Mary&lastName=O%27Hara-Smith&address=1+Main+St&city=Boston&postCode=02101&country=US"
    "&documentType=PA&documentNumber=X1234567&documentIssuingCountry=US&dateOfBirth=1980-05-18"
    "&email=mary%40example.com&mobilePrefix=%2B1&mobileNo=5550000";

TEST(SimulatorIssuing, IssuesAPdfVoucherThroughTheShopperPage) {
  std::string record = TempPath("sim-record");
  // Removed before the start so that the comparison at the end sees only this run's requests.
  std::remove(record.c_str());
  SimulatorProcess sim({"--record", record, "--verbose"});
  SimClient till(sim);
  ASSERT_TRUE(till.fConnected) << till.fRec.Describe();

  json set = till.Ask(SetTaxFreeText());
  ASSERT_EQ(set["Type"], "SetTaxFree") << set;
  std::string socketId = set["VezovoSocketID"].get<std::string>();
  std::string url = set["Datas"]["url"].get<std::string>();
  std::string base = "https://127.0.0.1:" + std::to_string(sim.Port());
  ASSERT_EQ(url.rfind(base + "/shopper?session=", 0), 0u) << url;

  HttpAnswer page = HttpsGet(sim, url);
  ASSERT_EQ(page.fStatus, 200);
  // Prefilled values appear HTML-escaped, so the apostrophe is matched as &#39; and the quotes and
  // angle brackets as entities.
  for (const char* prefilled :
       {R"(name="firstName" value="Mary")", R"(name="lastName" value="O&#39;Hara")",
        // Countries by name, posted back as the code the service sent; the sale in the store's
        // currency (Italy: EUR) with what the shopper gets back; the date of birth written out.
        R"(<option value="840" selected>United States</option>)", R"(id="total">305.00 EUR<)",
        R"(id="refund">41.25 EUR<)", R"(<td>Scarf &lt;silk&gt; &amp; &quot;wool&quot;</td>)",
        R"(id="bornText">17 May 1980<)",
        R"(<option value="PA" selected>)", R"(name="documentNumber" value="X1234567")",
        R"(name="dateOfBirth" value="1980-05-17")", R"(name="email" value="mary@example.com")",
        R"(name="mobilePrefix" value="+1")", R"(name="mobileNo" value="5551234")", R"(method="post")"}) {
    EXPECT_NE(page.fBody.find(prefilled), std::string::npos) << prefilled;
  }
  EXPECT_EQ(page.fBody.find("<script"), std::string::npos) << "no auto-submit unless asked";

  // No voucher before the shopper has confirmed.
  std::string early = CommitTaxFreeText(socketId);
  // A commit before the form is submitted is refused with E21 and is still written to the record
  // file.
  json refused = till.Ask(early);
  EXPECT_EQ(refused["Type"], "Error");
  EXPECT_EQ(refused["Datas"]["code"], "E21");

  HttpAnswer post = HttpsPost(sim, url, kEditedForm);
  EXPECT_EQ(post.fStatus, 303);
  // The redirect is the address from SetTaxFreeText with its JSON escapes removed.
  EXPECT_EQ(post.fLocation, "https://www.example.invalid/taxfree/done/");
  // Indexes count from 0: 0 is the SetTaxFree reply, 1 is the E21 error and 2 is the TaxFreeRefund
  // that the submission pushes.
  json refund = till.Message(2);
  ASSERT_EQ(refund["Type"], "TaxFreeRefund") << refund;
  EXPECT_EQ(refund["VezovoSocketID"], socketId);
  EXPECT_TRUE(refund["Datas"].is_object());

  std::string commitText = CommitTaxFreeText(socketId);
  json commit = till.Ask(commitText);
  ASSERT_EQ(commit["Type"], "CommitTaxFree") << commit.dump().substr(0, 300);
  json d = commit["Datas"];
  std::string number = d["voucherNumber"].get<std::string>();
  EXPECT_EQ(number.size(), 12u);
  // The voucher number must be 12 digits with no other characters.
  EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(d["file"]["format"], "PDF");
  std::string pdf = DecodeBase64(d["file"]["buffer"].get<std::string>());
  ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u);
  json expectedShopper = json::parse(
      R"({"firstName":"Mary","lastName":"O'Hara-Smith","address":"1 Main St","city":"Boston","postCode":"02101",)"
      R"("country":"US","documentType":"PA","documentNumber":"X1234567","documentIssuingCountry":"US",)"
      R"("dateOfBirth":"1980-05-18","email":"mary@example.com","mobilePrefix":"+1","mobileNo":"5550000"})");
  // The shopper comes back exactly as posted and URL-decoded, country included as the posted "US".
  EXPECT_EQ(d["shopper"], expectedShopper);

  std::string text = PdfText(pdf);
  if (!text.empty()) {
    for (const std::string& shown : {number, std::string("O'Hara-Smith"), std::string("Leather bag"),
                                     std::string("55.00"), std::string("41.25"), std::string("M-100")}) {
      EXPECT_NE(text.find(shown), std::string::npos) << shown << " not in:\n" << text;
    }
  }

  // A second submission redirects again but sends no second TaxFreeRefund.
  EXPECT_EQ(HttpsPost(sim, url, kEditedForm).fStatus, 303);
  // Gives a stray second TaxFreeRefund time to arrive before counting; 4 is the SetTaxFree reply,
  // the error, the refund and the commit reply.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(till.Count(), 4u) << till.fRec.Describe();
  EXPECT_TRUE(sim.WaitForOutput("shopper form submitted: firstName=Mary&lastName=O%27Hara-Smith", 2s));

  // The record holds each text the till sent, in order; early and commitText are the same text,
  // sent twice.
  EXPECT_EQ(ReadLines(record), (std::vector<std::string>{SetTaxFreeText(), early, commitText}));
  std::remove(record.c_str());
}

std::set<std::string> AllLineCodes() {
  return {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12", "13", "14", "15",
          "21", "22", "23", "50", "51", "61", "70", "71", "72"};
}

TEST(SimulatorIssuing, TextVoucherCarriesEveryLineCode) {
  // The text voucher is asked for once by the global flag and once by a scenario limited to
  // CommitTaxFree.
  for (std::vector<std::string> args : {std::vector<std::string>{"--voucher", "text"},
                                        std::vector<std::string>{"--scenario", "CommitTaxFree=voucher:text"}}) {
    SCOPED_TRACE(args[1]);
    SimulatorProcess sim(args);
    SimClient till(sim);
    ASSERT_TRUE(till.fConnected);
    SimIssued issued = SimIssue(till, sim);
    ASSERT_EQ(issued.fCommit["Type"], "CommitTaxFree") << issued.fCommit;
    json file = issued.fCommit["Datas"]["file"];
    EXPECT_EQ(file["format"], "TXT");
    pugi::xml_document doc;
    // The buffer is a run of sibling elements with no single root, so it is wrapped before
    // parsing.
    std::string wrapped = "<Print>" + file["buffer"].get<std::string>() + "</Print>";
    ASSERT_TRUE(doc.load_string(wrapped.c_str())) << wrapped;
    pugi::xml_node root = doc.child("Print");
    std::vector<std::string> lines;
    for (pugi::xml_node n : root.children()) lines.emplace_back(n.text().get());
    ASSERT_FALSE(lines.empty());
    EXPECT_STREQ(root.first_child().name(), "total_number_of_lines");
    // The first element's value counts every element, itself included; a count element followed by
    // 24 lines must read 25.
    EXPECT_EQ(std::stoi(lines[0]), static_cast<int>(lines.size())) << "the count names every line";
    std::set<std::string> codes;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      ASSERT_GE(lines[i].size(), 2u);
      // Each remaining line is a two-character code followed by its value.
      std::string code = lines[i].substr(0, 2), value = lines[i].substr(2);
      codes.insert(code);
      if (code == "11") {
        EXPECT_EQ(value, issued.Number());
      } else if (code == "15") {
        EXPECT_EQ(std::string(value.rbegin(), value.rend()), "Show this form with your goods at customs");
      } else if (code == "61") {
        EXPECT_NE(DecodeBase64(value).find("Dzi\xC4\x99kujemy"), std::string::npos);
      }
    }
    EXPECT_EQ(codes, AllLineCodes());
    // Inside the XML, <, > and & are escaped while the double quotes stay literal.
    EXPECT_NE(wrapped.find("Scarf &lt;silk&gt; &amp; \"wool\""), std::string::npos);
  }
}

TEST(SimulatorIssuing, PageSubmitsItselfWhenAsked) {
  struct Case {
    std::vector<std::string> fArgs;
    const char* fDelay;
  };
  // The delay appears as the second argument to setTimeout: 250 from the global flag, 0 from the
  // counted SetTaxFree scenario.
  for (const Case& c : {Case{{"--autosubmit", "250"}, ", 250)"}, Case{{"--scenario", "SetTaxFree=autosubmit/1:0"}, ", 0)"}}) {
    SCOPED_TRACE(c.fArgs[1]);
    SimulatorProcess sim(c.fArgs);
    SimClient till(sim);
    ASSERT_TRUE(till.fConnected);
    std::string first = HttpsGet(sim, till.Ask(SetTaxFreeText())["Datas"]["url"].get<std::string>()).fBody;
    EXPECT_NE(first.find("<script>setTimeout("), std::string::npos);
    EXPECT_NE(first.find("getElementById('shopper')"), std::string::npos);
    EXPECT_NE(first.find(c.fDelay), std::string::npos) << first;
  }
  // A counted scenario: only the first page submits itself.
  SimulatorProcess sim({"--scenario", "autosubmit/1:10"});
  SimClient till(sim);
  ASSERT_TRUE(till.fConnected);
  EXPECT_NE(HttpsGet(sim, till.Ask(SetTaxFreeText())["Datas"]["url"].get<std::string>()).fBody.find("<script"),
            std::string::npos);
  EXPECT_EQ(HttpsGet(sim, till.Ask(SetTaxFreeText())["Datas"]["url"].get<std::string>()).fBody.find("<script"),
            std::string::npos);
}

TEST(SimulatorIssuing, RefundScenariosReplaceTheTaxFreeRefund) {
  struct Case {
    const char* fScenario;
    const char* fType;  // what comes after the submission; "" for nothing
  };
  for (const Case& c : {Case{"TaxFreeRefund=close", "Close"}, Case{"TaxFreeRefund=error:E50:Shopper refused", "Error"},
                        Case{"TaxFreeRefund=noreply", ""}, Case{"close/1", "TaxFreeRefund"}}) {
    SCOPED_TRACE(c.fScenario);
    SimulatorProcess sim({"--scenario", c.fScenario});
    SimClient till(sim);
    ASSERT_TRUE(till.fConnected);
    if (std::string(c.fScenario) == "close/1") {
      // An untyped scenario answers a request, never the simulator's own messages.
      EXPECT_EQ(till.Ask(R"({"Type":"GetStoreConfig","Datas":{}})")["Type"], "Close");
    }
    json set = till.Ask(SetTaxFreeText());
    std::size_t before = till.Count();
    HttpAnswer post = HttpsPost(sim, set["Datas"]["url"].get<std::string>(), kEditedForm);
    EXPECT_EQ(post.fStatus, 303);
    // Index `before` is the first message after the submission; the 1 s wait returns null when
    // nothing comes.
    json next = till.Message(before, 1s);
    if (*c.fType == '\0') {
      EXPECT_TRUE(next.is_null()) << next;
      continue;
    }
    ASSERT_TRUE(next.is_object());
    EXPECT_EQ(next["Type"], c.fType);
    if (std::string(c.fType) == "Error") {
      EXPECT_EQ(next["Datas"]["code"], "E50");
      EXPECT_EQ(next["Datas"]["description"], "Shopper refused");
    }
  }
}

TEST(SimulatorIssuing, LostCommitReplyIsAnsweredOnRetryWithTheSameVoucher) {
  SimulatorProcess sim({"--scenario", "CommitTaxFree=noreply/1"});
  SimClient till(sim);
  ASSERT_TRUE(till.fConnected);
  // The 700 ms commit wait makes SimIssue give up on the unanswered first commit.
  SimIssued issued = SimIssue(till, sim, kEditedForm, 700ms);
  ASSERT_EQ(issued.fRefund["Type"], "TaxFreeRefund");
  EXPECT_TRUE(issued.fCommit.is_null()) << issued.fCommit;
  // The retry comes on a new connection with the exchange's VezovoSocketID.
  SimClient retry(sim);
  ASSERT_TRUE(retry.fConnected);
  std::string text = CommitTaxFreeText(issued.fRefund["VezovoSocketID"].get<std::string>());
  json first = retry.Ask(text);
  ASSERT_EQ(first["Type"], "CommitTaxFree") << first;
  // Sending the same commit twice must return the same voucher number, not issue a second voucher.
  json again = retry.Ask(text);
  EXPECT_EQ(again["Datas"]["voucherNumber"], first["Datas"]["voucherNumber"]);
}

TEST(SimulatorIssuing, CommitScenarios) {
  {
    SimulatorProcess sim({"--scenario", "CommitTaxFree=nodob/1"});
    SimClient till(sim);
    ASSERT_TRUE(till.fConnected);
    // Bytes that are not UTF-8 arrive as '?' rather than breaking the reply.
    SimIssued issued = SimIssue(till, sim, std::string("firstName=%FF%C3Mary&mobilePrefix=%2B1&lastName=Ma%C3%AFa"));
    ASSERT_EQ(issued.fCommit["Type"], "CommitTaxFree");
    json shopper = issued.fCommit["Datas"]["shopper"];
    EXPECT_FALSE(shopper.contains("dateOfBirth")) << shopper;
    EXPECT_EQ(shopper["firstName"], "??Mary");
    EXPECT_EQ(shopper["lastName"], "Ma\xC3\xAF" "a");
    EXPECT_EQ(shopper["mobilePrefix"], "+1");
    // documentNumber was not posted here, so the prefilled value stays.
    EXPECT_EQ(shopper["documentNumber"], "X1234567") << "a field not posted keeps its prefilled value";
  }
  {
    SimulatorProcess sim({"--scenario", "CommitTaxFree=error:E60:Voucher not issued"});
    SimClient till(sim);
    ASSERT_TRUE(till.fConnected);
    SimIssued issued = SimIssue(till, sim);
    EXPECT_EQ(issued.fCommit["Type"], "Error");
    EXPECT_EQ(issued.fCommit["Datas"]["description"], "Voucher not issued");
  }
}

TEST(SimulatorIssuing, PagesRefuseUnknownFormsUnsafeRedirectsAndAGoneTill) {
  SimulatorProcess sim;
  std::string base = "https://127.0.0.1:" + std::to_string(sim.Port());
  // An unknown session gets 404 for both GET and POST, and so does an unknown path.
  EXPECT_EQ(HttpsGet(sim, base + "/shopper?session=bogus").fStatus, 404);
  EXPECT_EQ(HttpsPost(sim, base + "/shopper?session=bogus", kEditedForm).fStatus, 404);
  EXPECT_EQ(HttpsGet(sim, base + "/nothing").fStatus, 404);

  // A redirect address that would add a header falls back to the simulator's own page.
  std::string pageUrl;
  {
    SimClient till(sim);
    ASSERT_TRUE(till.fConnected);
    // The redirect contains an escaped CR LF followed by a header line, so the simulator uses base
    // + "/done/" instead.
    json set = till.Ask(SetTaxFreeText(R"(https:\/\/x.example.invalid\/\r\nSet-Cookie: a=b)"));
    ASSERT_EQ(set["Type"], "SetTaxFree") << set;
    pageUrl = set["Datas"]["url"].get<std::string>();
    HttpAnswer post = HttpsPost(sim, pageUrl, kEditedForm);
    EXPECT_EQ(post.fStatus, 303);
    EXPECT_EQ(post.fLocation, base + "/done/");
    EXPECT_EQ(HttpsGet(sim, post.fLocation).fStatus, 200);
    // Index 0 is the SetTaxFree reply and index 1 is the refund pushed by the submission.
    EXPECT_EQ(till.Message(1)["Type"], "TaxFreeRefund");

    // A second session is opened and left unsubmitted; then the till disconnects so that the page
    // outlives its connection.
    pageUrl = till.Ask(SetTaxFreeText())["Datas"]["url"].get<std::string>();
    till.fClient.SetActive(false);
    ASSERT_TRUE(till.fRec.WaitForCount("disconnect", 1));
  }
  // The till has gone: the shopper is told so, and no redirect pretends success.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(HttpsPost(sim, pageUrl, kEditedForm).fStatus, 410);
}

}  // namespace
