// The shopper form through the real helper and a real browser: a local HTTPS server with a
// self-signed certificate serves pages that navigate or close themselves. Needs a display (the
// test command runs under xvfb-run); the no-display case takes the display away itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "driver/uQVTF_VEZOVO_10_Form.h"
#include "platform/QvProcess.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kServer = R"(import functools, http.server, os, ssl, sys
root, port_file, cert, key = sys.argv[1:5]
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=root))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".part", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".part", port_file)
server.serve_forever()
)";

std::string Read(const fs::path& aPath) {
  std::ifstream in(aPath);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ShopperForm : public testing::Test {
protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "qv-form-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    sRoot = pattern;
    fs::create_directories(sRoot / "www" / "done");
    std::ofstream(sRoot / "www" / "done" / "index.html") << "<html><body>done</body></html>";
    for (const char* name : {"cert", "other"}) {
      QvChildProcess openssl;
      std::string error;
      ASSERT_TRUE(openssl.Start("/usr/bin/openssl",
                                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                                 "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                 (sRoot / (std::string(name) + "-key.pem")).string(), "-out",
                                 (sRoot / (std::string(name) + ".pem")).string()},
                                error))
          << error;
      ASSERT_EQ(openssl.Wait(60s), QvChildEnd::Exited);
      ASSERT_EQ(openssl.ExitCode(), 0) << openssl.StdErr();
    }
    std::ofstream(sRoot / "server.py") << kServer;
    sServer = std::make_unique<QvChildProcess>();
    std::string error;
    ASSERT_TRUE(sServer->Start("/usr/bin/python3",
                               {(sRoot / "server.py").string(), (sRoot / "www").string(), (sRoot / "port").string(),
                                (sRoot / "cert.pem").string(), (sRoot / "cert-key.pem").string()},
                               error))
        << error;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(sRoot / "port") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(sRoot / "port")) << sServer->StdErr();
    sBase = "https://127.0.0.1:" + Read(sRoot / "port");
    auto page = [](const char* aName, const std::string& aScript) {
      std::ofstream(sRoot / "www" / aName) << "<html><body>shopper<script>setTimeout(function(){" << aScript
                                           << "}, 100);</script></body></html>";
    };
    page("ok.html", "location.href='" + Redirect() + "';");
    page("query.html", "location.href='" + Redirect() + "?step=2';");
    page("case.html", "location.href='" + sBase + "/DONE/';");
    page("close.html", "window.close();");
  }
  static void TearDownTestSuite() {
    sServer.reset();
    fs::remove_all(sRoot);
  }
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    setenv("SSL_CERT_FILE", (sRoot / "cert.pem").c_str(), 1);
    setenv("XDG_DATA_HOME", (sRoot / "data").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("SSL_CERT_FILE");
    unsetenv("XDG_DATA_HOME");
  }

  static std::string Redirect() { return sBase + "/done/"; }
  static std::string Page(const char* aName) { return sBase + "/" + aName; }

  static fs::path sRoot;
  static std::string sBase;
  static std::unique_ptr<QvChildProcess> sServer;
};

fs::path ShopperForm::sRoot;
std::string ShopperForm::sBase;
std::unique_ptr<QvChildProcess> ShopperForm::sServer;

TEST_F(ShopperForm, NavigationToTheRedirectAddressEndsWithOK) {
  TTaxFreeForm form(Page("ok.html"), Redirect());
  EXPECT_EQ(form.ShowModal(), TModalResult::mrOK) << form.Reason() << "\n" << form.HelperLog();
  EXPECT_TRUE(form.Reason().empty());
  EXPECT_TRUE(fs::is_directory(sRoot / "data" / "QVTF_VEZOVO_10.WebView2"));
}

TEST_F(ShopperForm, PageClosingItsWindowIsAnAbort) {
  TTaxFreeForm form(Page("close.html"), Redirect());
  EXPECT_EQ(form.ShowModal(), TModalResult::mrAbort);
  EXPECT_NE(form.Reason().find("closed before it was completed"), std::string::npos) << form.Reason();
}

struct NearMiss {
  const char* Page;
  const char* Target;  // where the page goes, after the server's address
};

class ShopperFormNearMiss : public ShopperForm, public testing::WithParamInterface<NearMiss> {};

// Only the whole address, in its own letter case, ends the form; the device closing ends the wait.
TEST_P(ShopperFormNearMiss, KeepsTheFormOpenUntilCancelled) {
  setenv("QV_SHOPPERFORM_TRACE", "1", 1);
  TTaxFreeForm form(Page(GetParam().Page), Redirect());
  const auto cancelAt = std::chrono::steady_clock::now() + 4s;
  form.SetCancelled([&] { return std::chrono::steady_clock::now() >= cancelAt; });
  const TModalResult result = form.ShowModal();
  unsetenv("QV_SHOPPERFORM_TRACE");
  EXPECT_EQ(result, TModalResult::mrAbort);
  EXPECT_NE(form.Reason().find("device is closing"), std::string::npos) << form.Reason();
  // The browser did go there: the form stayed open because the address differs.
  EXPECT_NE(form.HelperLog().find("navigation: " + sBase + GetParam().Target), std::string::npos) << form.HelperLog();
}

INSTANTIATE_TEST_SUITE_P(Pages, ShopperFormNearMiss,
                         testing::Values(NearMiss{"query.html", "/done/?step=2"}, NearMiss{"case.html", "/DONE/"}),
                         [](const testing::TestParamInfo<NearMiss>& i) {
                           return std::string(i.param.Page).substr(0, std::string(i.param.Page).find('.'));
                         });

TEST_F(ShopperForm, CertificateNotInTheTrustFileIsRefusedAndTheBoundEndsTheForm) {
  setenv("SSL_CERT_FILE", (sRoot / "other.pem").c_str(), 1);
  TTaxFreeForm form(Page("ok.html"), Redirect());
  form.SetBound(4s);
  EXPECT_EQ(form.ShowModal(), TModalResult::mrAbort);
  EXPECT_NE(form.Reason().find("not completed within 4 s"), std::string::npos) << form.Reason();
  EXPECT_NE(form.HelperLog().find("Untrusted certificate"), std::string::npos) << form.HelperLog();
}

TEST_F(ShopperForm, NoDisplayEndsAtOnceWithTheHelpersReason) {
  const std::string display = std::getenv("DISPLAY");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  TTaxFreeForm form(Page("ok.html"), Redirect());
  const TModalResult result = form.ShowModal();
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(result, TModalResult::mrNoDisplay);
  EXPECT_NE(form.Reason().find("no display"), std::string::npos) << form.Reason();
  EXPECT_NE(form.Reason().find("DISPLAY=(not set)"), std::string::npos) << form.Reason();
}

TEST_F(ShopperForm, MissingHelperIsAnAbortNamingIt) {
  TTaxFreeForm form(Page("ok.html"), Redirect());
  form.SetHelperPath((sRoot / "no-such-helper").string());
  EXPECT_EQ(form.ShowModal(), TModalResult::mrAbort);
  EXPECT_NE(form.Reason().find("no-such-helper is missing"), std::string::npos) << form.Reason();
}

}  // namespace
