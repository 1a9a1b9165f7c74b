// The HTTP client (tQV_HTTPClient) against qvhttptestserver, a process of its own, so the same
// cases run against the Linux client (libcurl) and the Windows client (WinHTTP, under Wine).
// QV_HTTP_TEST_SERVER names the server.env file the test setup wrote (http_protocol_server.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "platform/uQV_HTTPClient.h"

namespace {

// The test server's credentials (tests/io/TestHttpServer.h).
constexpr const char* kUser = "merchant";
constexpr const char* kPassword = "s3cret:pw";

std::string ServerValue(const std::string& aKey) {
  static const std::map<std::string, std::string> values = [] {
    std::map<std::string, std::string> v;
    const char* file = std::getenv("QV_HTTP_TEST_SERVER");
    if (file == nullptr) return v;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto eq = line.find('=');
      if (eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return v;
  }();
  auto it = values.find(aKey);
  return it == values.end() ? std::string() : it->second;
}

bool Contains(const std::string& aText, const std::string& aPart) { return aText.find(aPart) != std::string::npos; }

class HttpProtocol : public testing::Test {
protected:
  void SetUp() override {
    if (ServerValue("url").empty()) GTEST_FAIL() << "QV_HTTP_TEST_SERVER does not name the test server's server.env";
  }
  static std::string Url(const std::string& aPath) { return ServerValue("url") + aPath; }
};

TEST_F(HttpProtocol, PostCarriesBodyHeadersAndContentTypeAndKeepsTheConnection) {
  tQV_HTTPClient client;
  client.SetContentType("application/json");
  client.SetCustomHeader("X-Test", "first");
  client.SetCustomHeader("x-test", "second");  // replaces, ignoring case
  const tQV_HTTPResponse r = client.Post(Url("/echo"), "{\"a\":\"\xc3\xa4\"}");
  EXPECT_EQ(r.StatusCode, 200);
  EXPECT_EQ(client.ResponseCode(), 200);
  EXPECT_TRUE(Contains(r.Body, "{\"a\":\"\xc3\xa4\"}")) << r.Body;
  EXPECT_TRUE(Contains(r.Body, "second")) << r.Body;
  EXPECT_FALSE(Contains(r.Body, "first")) << r.Body;
  EXPECT_TRUE(Contains(r.Body, "application/json")) << r.Body;
  EXPECT_TRUE(Contains(r.Body, "authorization=(none)")) << r.Body;
  EXPECT_TRUE(client.Connected());
  client.Disconnect();
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.Post(Url("/echo"), "again").StatusCode, 200);
}

TEST_F(HttpProtocol, StatusOutside2xxIsAnErrorWithTheStatusLine) {
  struct Case {
    int fStatus;
    const char* fReason;
  };
  for (const Case& c : {Case{404, "Not Found"}, Case{500, "Internal Server Error"}, Case{302, "Found"}}) {
    SCOPED_TRACE(c.fStatus);
    tQV_HTTPClient client;
    try {
      client.Post(Url("/status/" + std::to_string(c.fStatus)), "x");
      ADD_FAILURE() << "no error";
    } catch (const EQvHTTPError& e) {
      EXPECT_EQ(e.StatusCode(), c.fStatus);
      EXPECT_EQ(std::string(e.what()), "HTTP/1.1 " + std::to_string(c.fStatus) + " " + c.fReason);
    }
    EXPECT_EQ(client.ResponseCode(), c.fStatus);
  }
}

TEST_F(HttpProtocol, BasicAndDigestCredentials) {
  struct Case {
    const char* fName;
    const char* fPath;
    bool fBasic;
    bool fDigest;
    const char* fPassword;
    int fStatus;
    const char* fBody;
  };
  for (const Case& c : {Case{"basic", "/basic", true, false, kPassword, 200, "basic ok"},
                        Case{"basic, wrong password", "/basic", true, false, "wrong", 401, ""},
                        Case{"no credentials", "/basic", false, false, kPassword, 401, ""},
                        Case{"digest", "/digest", false, true, kPassword, 200, "digest ok"},
                        Case{"digest, wrong password", "/digest", false, true, "wrong", 401, ""}}) {
    SCOPED_TRACE(c.fName);
    tQV_HTTPClient client;
    client.SetUserName(kUser);
    client.SetPassword(c.fPassword);
    client.SetBasicAuthentication(c.fBasic);
    client.SetDigestAuthentication(c.fDigest);
    client.SetHandleAuthChallenges(c.fDigest);
    try {
      const tQV_HTTPResponse r = client.Post(Url(c.fPath), "payload");
      EXPECT_EQ(r.StatusCode, c.fStatus);
      EXPECT_EQ(r.Body, c.fBody);
    } catch (const EQvHTTPError& e) {
      EXPECT_EQ(e.StatusCode(), c.fStatus) << e.what();
      EXPECT_TRUE(Contains(e.what(), "401 Unauthorized")) << e.what();
    }
  }
}

TEST_F(HttpProtocol, TransportFailures) {
  {
    SCOPED_TRACE("refused");
    tQV_HTTPClient client;
    client.SetConnectTimeout(5000);
    try {
      client.Post("http://localhost:" + ServerValue("unused_port") + "/echo", "x");
      ADD_FAILURE() << "no error";
    } catch (const EQvHTTPError& e) {
      EXPECT_EQ(e.StatusCode(), tQV_HTTPClient::kNoResponse) << e.what();
    }
    EXPECT_EQ(client.ResponseCode(), tQV_HTTPClient::kNoResponse);
  }
  {
    SCOPED_TRACE("never answers");
    tQV_HTTPClient client;
    client.SetRequestLimit(500);
    try {
      client.Post(Url("/stall"), "x");
      ADD_FAILURE() << "no error";
    } catch (const EQvHTTPError& e) {
      EXPECT_EQ(e.StatusCode(), tQV_HTTPClient::kNoResponse) << e.what();
      EXPECT_TRUE(Contains(e.what(), "imed out")) << e.what();
    }
  }
  {
    SCOPED_TRACE("body cut short after 200");
    tQV_HTTPClient client;
    try {
      client.Post(Url("/partial"), "x");
      ADD_FAILURE() << "no error";
    } catch (const EQvHTTPError& e) {
      EXPECT_EQ(e.StatusCode(), 200) << e.what();
    }
  }
  {
    SCOPED_TRACE("malformed address");
    tQV_HTTPClient client;
    EXPECT_THROW(client.Post("not a url", "x"), EQvHTTPError);
  }
}

}  // namespace
