// Driver pieces that need no service: parameters, store block and request text, the security
// hash, the one-time text, the configuration parser and the cache file's place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "core/QvError.h"
#include "base/uQV_Base.h"
#include "driver/uQVTF_VEZOVO_10.h"
#include "host/uQvTaxFree.h"

namespace {

// Creates the application object once for the whole suite and destroys it after the last test.
class Driver : public testing::Test {
protected:
  static void SetUpTestSuite() { CreateApplication(); }
  static void TearDownTestSuite() { DestroyApplication(); }

  // A device as OPEN builds it; it never connects in these tests.
  static std::unique_ptr<kTaxFree_VEZOVO> Device(const std::string& aParameters) {
    // Deserializes an OPEN request around the given Parameters XML. The device is built from that
    // handler only, and no test here calls anything that connects.
    kTaxFreeHandler handler;
    handler.Deserialize("<R><Driver>QVTF_VEZOVO_10</Driver><LogId>unit</LogId>"
                        "<Connection><Type>HTTP</Type><URL>wss://127.0.0.1:9/</URL></Connection>"
                        "<Parameters>" + aParameters + "</Parameters></R>",
                        {dt_Open});
    return std::make_unique<kTaxFree_VEZOVO>(handler);
  }
};

TEST_F(Driver, CountryToNumberDropsLeadingZeros) {
  // The result is the ISO numeric code as decimal text without leading zeros, so Austria's 040
  // becomes 40 and 004 becomes 4. Lower case and three-letter codes work, and an unknown or empty
  // code gives empty text.
  const std::pair<const char*, const char*> cases[] = {
      {"IT", "380"}, {"AT", "40"}, {"AF", "4"}, {"ITA", "380"}, {"it", "380"}, {"XX", ""}, {"", ""}};
  for (const auto& [code, number] : cases) EXPECT_EQ(kTaxFree_VEZOVO::CountryToNumber(code), number) << code;
}

TEST_F(Driver, CountryParameterIsConvertedOnlyWhenNotANumber) {
  const std::pair<const char*, const char*> cases[] = {
      {"380", "380"}, {"040", "040"}, {"IT", "380"}, {"ITA", "380"}, {"XX", ""}};
  for (const auto& [given, kept] : cases) {
    EXPECT_EQ(Device(std::string("<CountryCode>") + given + "</CountryCode>")->fCountryCode, kept) << given;
  }
}

TEST_F(Driver, GetStoreConfigRequestText) {
  auto device = Device("<MerchantId>M/1</MerchantId><VATNumber>IT\xc3\xa9</VATNumber><CountryCode>AT</CountryCode>");
  EXPECT_EQ(device->BuildGetStoreConfig(),
            R"({"Type":"GetStoreConfig","Datas":{"store":{"merchantId":"M\/1","vatNumber":"IT\u00E9","country":"40",)"
            R"("posVersion":"1.04","terminal":"","operatorId":""}},"VezovoSocketID":""})");
}

TEST_F(Driver, OtpHashIsSha256OverTheJoinedAsciiText) {
  auto device = Device("<MerchantId>M-1</MerchantId><VATNumber>IT01234567890</VATNumber><CountryCode>IT</CountryCode>"
                       "<ActivationCode>K-9</ActivationCode>");
  // sha256("M-1IT01234567890380K-9abc")
  EXPECT_EQ(device->ComputeOtpHash("abc"), "5d781ae2d0fdbb8937947597b1b164c20d2f380a1863521455dba74c889e9395");

  // Characters outside ASCII count as "?", one per UTF-16 code unit.
  auto accented = Device("<MerchantId>M\xc3\xa9</MerchantId>");
  auto question = Device("<MerchantId>M?</MerchantId>");
  EXPECT_EQ(accented->ComputeOtpHash("\xf0\x9f\x98\x80"), question->ComputeOtpHash("??"));
  EXPECT_NE(accented->ComputeOtpHash("x"), accented->ComputeOtpHash("y"));
}

TEST(OneTimeText, TwentyCharactersOfTheFixedSet) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string text = MakeOneTimeText();
    ASSERT_EQ(text.size(), 20u);
    for (char c : text) ASSERT_NE(kOneTimeCharacters.find(c), std::string_view::npos) << text;
    seen.insert(text);
  }
  // 200 distinct texts show the output is neither fixed nor repeating over this many calls.
  EXPECT_EQ(seen.size(), 200u);
}

TEST_F(Driver, ParseStoreConfigReadsThresholdPeriodAndCountries) {
  auto device = Device("");
  // FR appears twice, one entry has no code, and the last gives eligible and its numeric code as
  // strings. The extra object is ignored.
  device->ParseStoreConfig(R"({"threshold":"154.95","issuingStartDate":"2024-01-01T00:00:00",)"
                           R"("issuingEndDate":"2025-12-31T23:59:59.500","extra":{"kept":true},"countries":[)"
                           R"({"name":"France","iso_country_code":250,"iso_alpha_code2":"FR","iso_currency_code":978,"currency_code":"EUR","eligible":true},)"
                           R"({"name":"France again","iso_alpha_code2":"FR","eligible":false},)"
                           R"({"name":"No code"},)"
                           R"({"iso_alpha_code2":"it","eligible":"true","iso_country_code":"380"}]})");
  EXPECT_EQ(device->ThresholdAmount(), Currency::Parse("154.95"));
  EXPECT_EQ(device->IssuingStartDate(), ISOToDateTime("2024-01-01T00:00:00"));
  EXPECT_EQ(device->IssuingEndDate(), ISOToDateTime("2025-12-31T23:59:59.500"));
  const auto countries = device->Countries();
  ASSERT_EQ(countries.size(), 3u);
  const kTaxFree_VEZOVO_Country& fr = countries.at("FR");
  EXPECT_EQ(fr.Name, "France");  // the first of two entries wins
  EXPECT_EQ(fr.CountryCode, 250);
  EXPECT_EQ(fr.ISOCurrencyCode, 978);
  EXPECT_EQ(fr.CurrencyCode, "EUR");
  EXPECT_TRUE(fr.Eligible);
  // An entry without iso_alpha_code2 is stored under the empty key. Keys keep their case, so "it"
  // is not upper-cased.
  EXPECT_EQ(countries.at("").Name, "No code");
  EXPECT_EQ(countries.at("it").CountryCode, 380);
  EXPECT_TRUE(countries.at("it").Eligible);
}

TEST_F(Driver, ParseStoreConfigDefaultsAndDateErrors) {
  auto device = Device("");
  const std::string dates = R"("issuingStartDate":"2024-01-01T00:00:00","issuingEndDate":"2024-12-31T00:00:00")";
  // A missing threshold reads as 0; countries that are no array leave the map empty.
  device->ParseStoreConfig(R"({)" + dates + R"(,"countries":{"FR":{}}})");
  EXPECT_EQ(device->ThresholdAmount(), Currency());
  EXPECT_TRUE(device->Countries().empty());
  // A comma followed by three digits is read as digit grouping, giving 1234.5. Compare "154,95"
  // below, which is refused.
  device->ParseStoreConfig(R"({"threshold":"1,234.50",)" + dates + "}");
  EXPECT_EQ(device->ThresholdAmount(), Currency::Parse("1234.5"));
  device->ParseStoreConfig(R"({"threshold":null,)" + dates + "}");
  EXPECT_EQ(device->ThresholdAmount(), Currency());
  // A plain JSON number is accepted too. This last good parse sets the state every failing case
  // below must leave untouched: 12.5 and one country.
  device->ParseStoreConfig(R"({"threshold":12.5,)" + dates + R"(,"countries":[{"iso_alpha_code2":"FR"}]})");
  EXPECT_EQ(device->ThresholdAmount(), Currency::Parse("12.5"));

  struct Case {
    std::string Text;
    std::string Message;
  };
  // A missing or out-of-range date, and text that is not JSON at all, all give the date error. The
  // date text is in brackets, which stay empty when nothing was read.
  const Case failures[] = {
      {R"({"threshold":1,"issuingEndDate":"2024-12-31T00:00:00"})", "DateTime Format invalid: []"},
      {R"({"threshold":1,"issuingStartDate":"2024-13-01T00:00:00","issuingEndDate":"2024-12-31T00:00:00"})",
       "DateTime Format invalid: [2024-13-01T00:00:00]"},
      {"not json at all", "DateTime Format invalid: []"},
      // A threshold that is there but no amount is refused, quoted: a decimal comma would
      // otherwise read as a thousands separator (15495) or as nothing (0).
      {R"({"threshold":"154,95",)" + dates + "}", "Store configuration threshold \"154,95\" is not a valid amount"},
      {R"({"threshold":"abc",)" + dates + "}", "Store configuration threshold \"abc\" is not a valid amount"},
      {R"({"threshold":"",)" + dates + "}", "Store configuration threshold \"\" is not a valid amount"},
      {R"({"threshold":true,)" + dates + "}", "Store configuration threshold \"true\" is not a valid amount"},
      {R"({"threshold":{"v":1},)" + dates + "}", "Store configuration threshold \"{\"v\":1}\" is not a valid amount"},
      {R"({"threshold":1e300,)" + dates + "}", "Store configuration threshold \"1e+300\" is not a valid amount"},
  };
  for (const auto& c : failures) {
    // Each text must throw EQvError. If one parses without an error, the test records it as a
    // failure.
    try {
      device->ParseStoreConfig(c.Text);
      ADD_FAILURE() << c.Text;
    } catch (const EQvError& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
    // A configuration that fails changes nothing.
    EXPECT_EQ(device->ThresholdAmount(), Currency::Parse("12.5")) << c.Text;
    EXPECT_EQ(device->Countries().size(), 1u) << c.Text;
  }
}

TEST(ConfigFileName, LivesInTheTemporaryFolder) {
  // TMPDIR is saved and restored so the override does not reach later tests. With or without a
  // trailing slash, the path must have a single separator.
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  setenv("TMPDIR", "/some/where", 1);
  EXPECT_EQ(kTaxFree_VEZOVO::GetConfigFileName(), "/some/where/MLW-Vezovo/config.json");
  setenv("TMPDIR", "/some/where/", 1);
  EXPECT_EQ(kTaxFree_VEZOVO::GetConfigFileName(), "/some/where/MLW-Vezovo/config.json");
  if (old != nullptr) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
}

TEST(ReplyTimeout, ZeroStaysZero) {
  EXPECT_EQ(EffectiveReplyTimeout(0), 0);
  // The 20000 check is skipped when the variable named by kReplyTimeoutTestVariable is set. Zero
  // must stay zero either way.
  if (std::getenv(kReplyTimeoutTestVariable) == nullptr) {
    EXPECT_EQ(EffectiveReplyTimeout(20000), 20000);
  }
}

}  // namespace
