/*
 * Exercises kIOHandler_HTTP, mostly against a local TestHttpServer. It covers URL building, status
 * texts, the reads the channel does not support, and header validation. The main path is Write: it
 * posts the text, and on a 2xx status it stores the body and the code. On any other outcome it
 * records an error code and message and keeps the earlier response. Tests that inspect the log
 * read the file only after the handler's scope has closed. The auth tests count server requests to
 * tell Basic, which sends credentials up front, from Digest, which answers a challenge.
 */
#include <gtest/gtest.h>

#include "core/QvError.h"
#include "io/uQVIOHandler.h"
#include "tests/io/LogFile.h"
#include "tests/io/TestHttpServer.h"

namespace {

bool Contains(const std::string& aText, const std::string& aPart) { return aText.find(aPart) != std::string::npos; }

// Builds an HTTP connection with a 2000 connect timeout. The user and password default to empty,
// so only the auth tests send credentials.
kConnection HttpTo(const std::string& aURL, qvHTTPAuthType aAuth = at_None, const std::string& aUser = "",
                   const std::string& aPassword = "") {
  kConnection c;
  c.SetConnectionType(qvConnectionType::HTTP);
  c.SetURL(aURL);
  c.SetAuthType(aAuth);
  c.SetUser(aUser);
  c.SetPassword(aPassword);
  c.SetConnectTimeOut(2000);
  return c;
}

// Each test gets a fresh folder and server, so fServer.Requests() counts only that test's
// requests.
class HttpChannel : public ::testing::Test {
protected:
  TempFolder fTmp;
  TestHttpServer fServer;
};

// With no URL set, the URL is the address plus ":port", with no scheme added, and port 0 drops the
// suffix. A URL that is set wins over the address and port.
TEST(HttpChannelSettings, UrlFromAddressAndPortWhenEmpty) {
  kConnection c;
  c.SetAddress("127.0.0.1");
  c.SetPort(8080);
  EXPECT_EQ(kIOHandler_HTTP(c, "", "").URL(), "127.0.0.1:8080");
  c.SetPort(0);
  EXPECT_EQ(kIOHandler_HTTP(c, "", "").URL(), "127.0.0.1");
  c.SetURL("http://127.0.0.1:81/x");
  c.SetPort(8080);
  EXPECT_EQ(kIOHandler_HTTP(c, "", "").URL(), "http://127.0.0.1:81/x");
}

// 207 and 208 share one text, and 305's text ends in a space. Codes outside the table, such as
// 209, 599, 0, -1 and 999, give "Unknown".
TEST(HttpChannelSettings, StatusTexts) {
  const std::pair<int, const char*> cases[] = {
      {100, "Continue"}, {101, "Switching Protocol"}, {200, "OK"}, {207, "Multi-Status (WebDAV)"},
      {208, "Multi-Status (WebDAV)"}, {226, "IM Used (HTTP Delta encoding)"}, {300, "Multiple Choice"},
      {305, "Use Proxy "}, {306, "unused"}, {404, "Not Found"}, {418, "I'm a teapot"},
      {422, "Unprocessable Entity (WebDAV)"}, {451, "Unavailable For Legal Reasons"},
      {508, "Loop Detected (WebDAV)"}, {511, "Network Authentication Required"}, {599, "Unknown"},
      {0, "Unknown"}, {-1, "Unknown"}, {999, "Unknown"}, {209, "Unknown"}};
  kIOHandler_HTTP h(nullptr, "", "");
  for (const auto& [code, text] : cases) EXPECT_EQ(h.DecodeError(code), text) << code;
}

// The line and character reads return empty and ClearBuffers does nothing, while ReadAll and
// InputBufferContainsData throw. A handler that never connected reports not connected, yet
// Disconnect still returns true.
TEST(HttpChannelSettings, UnsupportedReadsAndQuietOnes) {
  kIOHandler_HTTP h(nullptr, "", "");
  EXPECT_EQ(h.ReadUpTo({'\r', '\n'}), "");
  EXPECT_EQ(h.ReadChars(10), "");
  h.ClearBuffers();
  try {
    h.ReadAll();
    ADD_FAILURE() << "ReadAll must raise";
  } catch (const EQvError& e) {
    EXPECT_STREQ(e.what(), "ReadAll Unsupported");
  }
  try {
    h.InputBufferContainsData();
    ADD_FAILURE() << "InputBufferContainsData must raise";
  } catch (const EQvError& e) {
    EXPECT_STREQ(e.what(), "InputBufferContainsData Unsupported");
  }
  EXPECT_FALSE(h.Connected());
  EXPECT_TRUE(h.Disconnect());
}

// Each pair would split or corrupt the header line: a CR/LF in the value, a newline or colon in
// the name, an empty name, or an embedded NUL. The three-argument string constructor keeps the
// NUL, which a plain literal would cut off.
TEST(HttpChannelSettings, HeaderNamesAndValuesThatWouldBreakTheRequestAreRefused) {
  kIOHandler_HTTP h(nullptr, "", "");
  for (auto [name, value] : std::initializer_list<std::pair<std::string, std::string>>{
           {"X-Test", "a\r\nInjected: yes"}, {"X-Test\n", "a"}, {"", "a"}, {"X:Test", "a"}, {"X-Test", std::string("a\0b", 3)}}) {
    EXPECT_THROW(h.SetParameter(name, value), EQvError) << name;
  }
  EXPECT_TRUE(h.HttpClient().CustomHeaders().empty());
}

// The echo endpoint replies with the body it got plus the headers it saw, writing "(none)" for
// each missing one. The log's "Write [6]" counts bytes, because é takes two bytes in UTF-8. A
// successful Write leaves the earlier custom error (-7) untouched.
TEST_F(HttpChannel, OkStoresBodyLogsWriteAndReadAndLeavesErrorStateAlone) {
  std::string fileName;
  {
    kIOHandler_HTTP h(HttpTo(fServer.Url("/echo")), "DRV_1", fTmp.Path());
    fileName = h.GetLogFileName();
    h.SetCustomError(-7, "earlier");  // Write never touches it on success
    EXPECT_TRUE(h.Write("h\xC3\xA9llo"));
    EXPECT_EQ(h.ResponseCode(), 200);
    EXPECT_EQ(h.Response(), "body=h\xC3\xA9llo\nx-test=(none)\nauthorization=(none)\ncontent-type=(none)\n");
    EXPECT_EQ(h.ErrorCode(), -7);
    EXPECT_EQ(h.ErrorMessage(), "earlier");
    // The connection is kept for the next request until Disconnect.
    EXPECT_TRUE(h.Connected());
    EXPECT_TRUE(h.Disconnect());
    EXPECT_FALSE(h.Connected());
  }
  const auto texts = EntryTexts(ReadLogEntries(fileName));
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[1], "Write [6]:h\xC3\xA9llo");
  EXPECT_EQ(texts[2], "Read:ResponseCode:200\r\nbody=h\xC3\xA9llo\nx-test=(none)\nauthorization=(none)\ncontent-type=(none)\n");
}

// Header names match without regard to case, so the second call replaces the first value and only
// one header is stored. Stored headers go out again with each later Write.
TEST_F(HttpChannel, CustomHeadersContentTypeAndReplacement) {
  kIOHandler_HTTP h(HttpTo(fServer.Url("/echo")), "", "");
  h.SetContentType("application/json");
  h.SetParameter("X-Test", "first");
  h.SetParameter("x-test", "second");  // same header, other case: replaced
  ASSERT_TRUE(h.Write("{}"));
  EXPECT_TRUE(Contains(h.Response(), "x-test=second\n"));
  EXPECT_TRUE(Contains(h.Response(), "content-type=application/json\n"));
  EXPECT_EQ(h.HttpClient().CustomHeaders().size(), 1u);
  ASSERT_TRUE(h.Write("again"));  // headers go with every later request
  EXPECT_TRUE(Contains(h.Response(), "x-test=second\n"));
}

// Any 2xx counts as success, including 204 and 299. From 300 upward, Write fails, and the
// handler's error code equals the HTTP status.
TEST_F(HttpChannel, StatusErrorsAreLoggedRecordedAndReturnFalse) {
  const struct {
    int code;
    bool ok;
  } cases[] = {{404, false}, {299, true}, {300, false}, {500, false}, {599, false}, {204, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    TempFolder tmp;
    std::string fileName;
    {
      kIOHandler_HTTP h(HttpTo(fServer.Url("/status/" + std::to_string(c.code))), "DRV_1", tmp.Path());
      fileName = h.GetLogFileName();
      h.SetResponse("previous");
      EXPECT_EQ(h.Write("x"), c.ok);
      EXPECT_EQ(h.ResponseCode(), c.code);
      EXPECT_EQ(h.ErrorFound(), !c.ok);
      if (c.ok) continue;
      EXPECT_EQ(h.ErrorCode(), c.code);
      const std::string status = h.DecodeError(c.code);
      // 9 is the length of "HTTP/1.1 ". For 404, the first 12 characters must be "HTTP/1.1 404",
      // and the message must end with " Not Found".
      EXPECT_EQ(h.ErrorMessage().substr(0, 9 + std::to_string(c.code).size()), "HTTP/1.1 " + std::to_string(c.code));
      EXPECT_TRUE(h.ErrorMessage().size() > status.size() + 1 &&
                  h.ErrorMessage().compare(h.ErrorMessage().size() - status.size() - 1, std::string::npos, " " + status) == 0)
          << h.ErrorMessage();
      EXPECT_EQ(h.Response(), "previous");  // the failed body is not kept
    }
    if (c.ok) continue;
    const auto entries = ReadLogEntries(fileName);
    // A failed Write adds six log entries. Entries 2 and 3 are error entries carrying the status
    // line and the code with its text. Entry 4 logs the read with the earlier response, because
    // the failed body is dropped.
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_TRUE(entries[2].Error);
    EXPECT_TRUE(Contains(entries[2].Text, "Post Error:HTTP/1.1 " + std::to_string(c.code)));
    EXPECT_TRUE(entries[3].Error);
    EXPECT_EQ(entries[3].Text, "Post Error:" + std::to_string(c.code) + " " + kIOHandler_HTTP::StatusText(c.code));
    EXPECT_EQ(entries[4].Text, "Read:ResponseCode:" + std::to_string(c.code) + "\r\nprevious");
  }
}

// The connection is refused, so there is no status: the code is kNoResponse, the message carries
// the client's connect error, and it ends with the "Unknown" status text.
TEST_F(HttpChannel, RefusedConnectionRecordsNoResponseWithClientText) {
  kIOHandler_HTTP h(HttpTo("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/echo"), "", "");
  EXPECT_FALSE(h.Write("x"));
  EXPECT_EQ(h.ResponseCode(), tQV_HTTPClient::kNoResponse);
  EXPECT_TRUE(h.ErrorFound());
  EXPECT_EQ(h.ErrorCode(), tQV_HTTPClient::kNoResponse);
  EXPECT_TRUE(Contains(h.ErrorMessage(), "onnect")) << h.ErrorMessage();
  EXPECT_TRUE(h.ErrorMessage().ends_with(" Unknown")) << h.ErrorMessage();
}

// The server sends a 2xx status and then fails, and the handler records 999 instead of the status
// it received. So the message must not end with the " OK" text for 200.
TEST_F(HttpChannel, FailureAfterA2xxStatusIsRecordedAs999) {
  kIOHandler_HTTP h(HttpTo(fServer.Url("/partial")), "", "");
  EXPECT_FALSE(h.Write("x"));
  EXPECT_EQ(h.ResponseCode(), 999);
  EXPECT_EQ(h.ErrorCode(), 999);
  EXPECT_FALSE(h.ErrorMessage().empty());
  EXPECT_FALSE(h.ErrorMessage().ends_with(" OK")) << h.ErrorMessage();
}

TEST_F(HttpChannel, APeerThatNeverAnswersEndsAtTheRequestLimit) {
  kIOHandler_HTTP h(HttpTo(fServer.Url("/stall")), "", "");
  // Caps the whole request so that a peer that never answers ends it. "imed out" matches "Timed
  // out" and "timed out" alike.
  h.HttpClient().SetRequestLimit(300);
  EXPECT_FALSE(h.Write("x"));
  EXPECT_EQ(h.ErrorCode(), tQV_HTTPClient::kNoResponse);
  EXPECT_TRUE(Contains(h.ErrorMessage(), "imed out")) << h.ErrorMessage();
}

TEST_F(HttpChannel, BasicSendsCredentialsUpFrontAndIsRefusedWithoutThem) {
  kIOHandler_HTTP good(HttpTo(fServer.Url("/basic"), at_Basic, TestHttpServer::kUser, TestHttpServer::kPassword), "", "");
  EXPECT_TRUE(good.Write("x"));
  EXPECT_EQ(good.Response(), "basic ok");
  // One request means Basic credentials went with the first post, with no 401 round trip.
  EXPECT_EQ(fServer.Requests(), 1);  // no challenge round trip

  kIOHandler_HTTP wrong(HttpTo(fServer.Url("/basic"), at_Basic, TestHttpServer::kUser, "wrong"), "", "");
  EXPECT_FALSE(wrong.Write("x"));
  EXPECT_EQ(wrong.ErrorCode(), 401);
  EXPECT_TRUE(wrong.ErrorMessage().ends_with(" Unauthorized"));

  // With at_None, user and password are ignored, so the protected endpoint answers 401.
  kIOHandler_HTTP none(HttpTo(fServer.Url("/basic"), at_None, TestHttpServer::kUser, TestHttpServer::kPassword), "", "");
  EXPECT_FALSE(none.Write("x"));
  EXPECT_EQ(none.ResponseCode(), 401);
}

TEST_F(HttpChannel, DigestAnswersTheChallenge) {
  std::string fileName;
  {
    kIOHandler_HTTP h(HttpTo(fServer.Url("/digest"), at_Digest, TestHttpServer::kUser, TestHttpServer::kPassword),
                      "DRV_1", fTmp.Path());
    fileName = h.GetLogFileName();
    EXPECT_TRUE(h.Write("payload"));
    EXPECT_EQ(h.Response(), "digest ok");
    // Digest needs two requests: the first draws the 401 challenge, and the second carries the
    // computed answer.
    EXPECT_EQ(fServer.Requests(), 2);  // challenge, then the answer

    // A password changed on the handler applies to later Writes, so the next challenge answer is
    // refused with 401.
    h.SetPassword("wrong");
    EXPECT_FALSE(h.Write("payload"));
    EXPECT_EQ(h.ErrorCode(), 401);
  }
  // Neither the password nor the header that carries it reach the log.
  const std::string log = ReadWholeFile(fileName);
  EXPECT_EQ(log.find(TestHttpServer::kPassword), std::string::npos);
  EXPECT_EQ(log.find("Authorization"), std::string::npos);
}

// A Bearer connection with a user and password still sends no Authorization header, so the echo
// reports none, exactly as for at_None.
TEST_F(HttpChannel, BearerAndNoneSendNoAuthorization) {
  for (auto type : {at_Bearer, at_None}) {
    kIOHandler_HTTP h(HttpTo(fServer.Url("/echo"), type, TestHttpServer::kUser, TestHttpServer::kPassword), "", "");
    ASSERT_TRUE(h.Write("x"));
    EXPECT_TRUE(Contains(h.Response(), "authorization=(none)\n")) << h.Response();
  }
}

}  // namespace
