// The shopper form through the real helper and a real browser: a local HTTPS server with a
// self-signed certificate serves pages that navigate or close themselves. Needs a display (the
// test command runs under xvfb-run); the no-display case takes the display away itself.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "driver/QvShopperFormPool.h"
#include "driver/uQVTF_VEZOVO_10_Form.h"
#include "platform/QvProcess.h"
#include "tests/tools/ProcessTable.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Generous for a loaded machine, short enough that a form that never completes fails in a minute.
constexpr auto kBound = 60s;

// Threaded, with each TLS handshake in its connection's own thread: a client that connects and
// says nothing (a browser's spare connection, a killed helper's socket) holds up no other. Every
// request served is noted in the request log, so a test can wait for the browser to get somewhere.
const char* const kServer = R"(import functools, http.server, os, ssl, sys, threading
root, port_file, cert, key, log = sys.argv[1:6]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
lock = threading.Lock()
def note(line):
    with lock, open(log, "a") as f:
        f.write(line + "\n")
class Handler(http.server.SimpleHTTPRequestHandler):
    timeout = 30
    def log_message(self, *args):
        pass
    def log_request(self, code="-", size="-"):
        note(self.command + " " + self.path)
class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    def finish_request(self, request, client_address):
        request.settimeout(30)
        try:
            tls = context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            note("handshake refused")
            return
        try:
            super().finish_request(tls, client_address)
        finally:
            tls.close()
server = Server(("127.0.0.1", 0), functools.partial(Handler, directory=root))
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
                                (sRoot / "cert.pem").string(), (sRoot / "cert-key.pem").string(),
                                (sRoot / "requests.log").string()},
                               error))
        << error;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(sRoot / "port") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(sRoot / "port")) << sServer->StdErr();
    sBase = "https://127.0.0.1:" + Read(sRoot / "port");
    // An X server started by xvfb-run resets when its last client leaves, and refuses connections
    // while it does: a helper starting just after another ended would find no display. A client
    // that stays connected for the whole suite keeps it up.
    if (std::getenv("DISPLAY") && *std::getenv("DISPLAY") && fs::exists("/usr/bin/xprop")) {
      sDisplayKeeper = std::make_unique<QvChildProcess>();
      ASSERT_TRUE(sDisplayKeeper->Start("/usr/bin/xprop", {"-root", "-spy"}, error)) << error;
    }
    auto page = [](const char* aName, const std::string& aScript) {
      std::ofstream(sRoot / "www" / aName) << "<html><body>shopper<script>setTimeout(function(){" << aScript
                                           << "}, 100);</script></body></html>";
    };
    page("ok.html", "location.href='" + Redirect() + "';");
    page("query.html", "location.href='" + Redirect() + "?step=2';");
    page("case.html", "location.href='" + sBase + "/DONE/';");
    page("close.html", "window.close();");
    // Through a second host name with the same certificate, accepted on its own handshake error.
    const std::string port = Read(sRoot / "port");
    page("hop.html", "location.href='https://localhost:" + port + "/hop-back.html';");
    page("hop-back.html", "location.href='" + Redirect() + "';");
    // What a page can leave behind in its browser, reported to the server as the page sees it,
    // then on to the redirect. The marking page leaves some of each.
    const std::string report =
        "function report(form) { return fetch('/report?form=' + form + '&cookie=' +"
        " encodeURIComponent(document.cookie) + '&local=' + localStorage.length + '&session=' +"
        " sessionStorage.length + '&history=' + history.length, {cache: 'no-store'}); }"
        "function done() { location.href = '" + Redirect() + "'; }";
    std::ofstream(sRoot / "www" / "probe.html")
        << "<html><body>probe<script>" << report
        << "setTimeout(function(){ report(new URLSearchParams(location.search).get('form')).then(done, done); }, 100);"
           "</script></body></html>";
    std::ofstream(sRoot / "www" / "mark.html")
        << "<html><body>mark<script>" << report
        << "setTimeout(function(){ document.cookie = 'shopper=anna; max-age=3600; path=/';"
           " localStorage.setItem('shopper', 'anna'); sessionStorage.setItem('shopper', 'anna');"
           " history.pushState({}, '', '?step=2'); history.pushState({}, '', '?step=3');"
           " report('mark').then(done, done); }, 100);</script></body></html>";
  }
  static void TearDownTestSuite() {
    sDisplayKeeper.reset();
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
  // Whether the server has answered a request for aTarget (path and query).
  static bool Served(const std::string& aTarget) {
    std::istringstream log(Read(sRoot / "requests.log"));
    for (std::string line; std::getline(log, line);)
      if (line == "GET " + aTarget) return true;
    return false;
  }
  static std::string Page(const char* aName) { return sBase + "/" + aName; }

  static fs::path sRoot;
  static std::string sBase;
  static std::unique_ptr<QvChildProcess> sServer;
  static std::unique_ptr<QvChildProcess> sDisplayKeeper;
};

fs::path ShopperForm::sRoot;
std::string ShopperForm::sBase;
std::unique_ptr<QvChildProcess> ShopperForm::sServer;
std::unique_ptr<QvChildProcess> ShopperForm::sDisplayKeeper;

TEST_F(ShopperForm, NavigationToTheRedirectAddressEndsWithOK) {
  TTaxFreeForm form(Page("ok.html"), Redirect());
  form.SetBound(kBound);
  EXPECT_EQ(form.ShowModal(), TModalResult::mrOK) << form.Reason() << "\n" << form.HelperLog();
  EXPECT_TRUE(form.Reason().empty());
  // The browser's profile is in memory: no folder of it on disk, for the next form to find.
  EXPECT_FALSE(fs::exists(sRoot / "data" / "QVTF_VEZOVO_10.WebView2"));
  EXPECT_FALSE(fs::exists(sRoot / "data" / "webkitgtk"));
}

TEST_F(ShopperForm, PageClosingItsWindowIsAnAbort) {
  TTaxFreeForm form(Page("close.html"), Redirect());
  form.SetBound(kBound);
  EXPECT_EQ(form.ShowModal(), TModalResult::mrAbort);
  EXPECT_NE(form.Reason().find("closed before it was completed"), std::string::npos) << form.Reason();
}

struct NearMiss {
  const char* Page;
  const char* Target;  // where the page goes, after the server's address
};

class ShopperFormNearMiss : public ShopperForm, public testing::WithParamInterface<NearMiss> {};

// Only the whole address, in its own letter case, ends the form; the device closing ends the wait.
// The device closes a moment after the browser has fetched the near-miss address: had that
// navigation ended the form, the helper would have exited before the request was even sent.
TEST_P(ShopperFormNearMiss, KeepsTheFormOpenUntilCancelled) {
  setenv("QV_SHOPPERFORM_TRACE", "1", 1);
  TTaxFreeForm form(Page(GetParam().Page), Redirect());
  form.SetBound(kBound);
  std::chrono::steady_clock::time_point cancelAt{};
  form.SetCancelled([&] {
    const auto now = std::chrono::steady_clock::now();
    if (cancelAt == std::chrono::steady_clock::time_point{} && Served(GetParam().Target)) cancelAt = now + 1s;
    return cancelAt != std::chrono::steady_clock::time_point{} && now >= cancelAt;
  });
  const TModalResult result = form.ShowModal();
  unsetenv("QV_SHOPPERFORM_TRACE");
  EXPECT_EQ(result, TModalResult::mrAbort);
  EXPECT_NE(form.Reason().find("device is closing"), std::string::npos) << form.Reason() << "\n" << form.HelperLog();
  // The browser did go there: the form stayed open because the address differs.
  EXPECT_NE(form.HelperLog().find("navigation: " + sBase + GetParam().Target), std::string::npos) << form.HelperLog();
}

INSTANTIATE_TEST_SUITE_P(Pages, ShopperFormNearMiss,
                         testing::Values(NearMiss{"query.html", "/done/?step=2"}, NearMiss{"case.html", "/DONE/"}),
                         [](const testing::TestParamInfo<NearMiss>& i) {
                           return std::string(i.param.Page).substr(0, std::string(i.param.Page).find('.'));
                         });

TEST_F(ShopperForm, AnotherHostWithTheTrustedCertificateIsAcceptedOnItsOwnError) {
  setenv("QV_SHOPPERFORM_TRACE", "1", 1);
  TTaxFreeForm form(Page("hop.html"), Redirect());
  form.SetBound(kBound);
  const TModalResult result = form.ShowModal();
  unsetenv("QV_SHOPPERFORM_TRACE");
  EXPECT_EQ(result, TModalResult::mrOK) << form.Reason() << "\n" << form.HelperLog();
  EXPECT_NE(form.HelperLog().find("reload after accepting the certificate: https://localhost:"), std::string::npos)
      << form.HelperLog();
  EXPECT_EQ(form.HelperLog().find("Untrusted certificate"), std::string::npos) << form.HelperLog();
}

TEST_F(ShopperForm, TheBoundEndsAFormThatCannotComplete) {
  setenv("SSL_CERT_FILE", (sRoot / "other.pem").c_str(), 1);
  TTaxFreeForm form(Page("ok.html"), Redirect());
  form.SetBound(4s);
  EXPECT_EQ(form.ShowModal(), TModalResult::mrAbort);
  EXPECT_NE(form.Reason().find("not completed within 4 s"), std::string::npos) << form.Reason();
}

struct LoadFailure {
  const char* Name;
  bool OtherCertificate;  // the trust file holds another certificate than the server's
  bool ClosedPort;        // nothing listens at the page's address
  const char* Logged;
};

class ShopperFormLoadFailure : public ShopperForm, public testing::WithParamInterface<LoadFailure> {};

// A page that cannot be shown is said on standard error and the window stays open (the browser's
// error page) until the person closes it: the helper is still running when the line appears.
TEST_P(ShopperFormLoadFailure, IsLoggedAndTheWindowStaysOpen) {
  std::string page = Page("ok.html");
  if (GetParam().OtherCertificate) setenv("SSL_CERT_FILE", (sRoot / "other.pem").c_str(), 1);
  if (GetParam().ClosedPort) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size), 0);
    ::close(s);  // bound, never listened: connections to it are refused
    page = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/ok.html";
  }
  QvChildProcess helper;
  std::string error;
  ASSERT_TRUE(helper.Start(TTaxFreeForm::DefaultHelperPath(), {page, Redirect()}, error)) << error;
  const QvChildEnd end =
      helper.Wait(kBound, [&] { return helper.StdErr().find(GetParam().Logged) != std::string::npos; });
  EXPECT_EQ(end, QvChildEnd::Cancelled) << helper.StdErr();
  EXPECT_NE(helper.StdErr().find(std::string(GetParam().Logged) + " " + page), std::string::npos) << helper.StdErr();
}

INSTANTIATE_TEST_SUITE_P(Pages, ShopperFormLoadFailure,
                         testing::Values(LoadFailure{"UntrustedCertificate", true, false, "Untrusted certificate for"},
                                         LoadFailure{"NoServer", false, true, "Page not loaded:"}),
                         [](const testing::TestParamInfo<LoadFailure>& i) { return std::string(i.param.Name); });

// Started before the page address is known (as PRINT does with SetTaxFree): the helper sets up its
// browser hidden, and shows the window only once the address has come.
TEST_F(ShopperForm, APrestartedFormShowsThePageOnceTheAddressComes) {
  setenv("QV_SHOPPERFORM_TRACE", "1", 1);
  TTaxFreeForm form(Redirect());
  form.SetBound(kBound);
  form.Prestart();
  EXPECT_TRUE(form.Prestarted());
  std::this_thread::sleep_for(500ms);  // the service preparing the page
  const TModalResult result = form.ShowModal(Page("ok.html"));
  unsetenv("QV_SHOPPERFORM_TRACE");
  EXPECT_EQ(result, TModalResult::mrOK) << form.Reason() << "\n" << form.HelperLog();
  EXPECT_FALSE(form.Prestarted());
  const std::string& log = form.HelperLog();
  const size_t waiting = log.find("waiting for the page address");
  const size_t received = log.find("page address received");
  const size_t shown = log.find("window shown");
  ASSERT_NE(waiting, std::string::npos) << log;
  EXPECT_NE(log.find("the page address to come on standard input"), std::string::npos) << log;
  EXPECT_LT(waiting, received) << log;
  EXPECT_LT(received, shown) << log;
  EXPECT_NE(shown, std::string::npos) << log;
}

TEST_F(ShopperForm, AnAbandonedPrestartedFormNeverShowsItsWindow) {
  // The trace file shows when the helper is waiting for the address, however loaded the machine.
  const std::string trace = (sRoot / "abandoned-trace.txt").string();
  fs::remove(trace);
  setenv("QV_SHOPPERFORM_TRACE", trace.c_str(), 1);
  TTaxFreeForm form(Redirect());
  form.Prestart();
  ASSERT_TRUE(form.Prestarted());
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (Read(trace).find("waiting for the page address") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_NE(Read(trace).find("waiting for the page address"), std::string::npos) << Read(trace);
  form.Abandon();
  unsetenv("QV_SHOPPERFORM_TRACE");
  EXPECT_FALSE(form.Prestarted());
  EXPECT_NE(form.HelperLog().find("started (process"), std::string::npos) << form.HelperLog();
  EXPECT_EQ(form.HelperLog().find("window shown"), std::string::npos) << form.HelperLog();
}

struct PageInput {
  const char* Name;
  bool WithPage;       // the input is the page's address
  const char* Ending;  // what follows it
  int ExitCode;
  bool Shown;
};

class ShopperFormPageInput : public ShopperForm, public testing::WithParamInterface<PageInput> {};

// The helper's own protocol: the address up to end of file; nothing but a line break is no address.
TEST_P(ShopperFormPageInput, EndsAsTheInputSays) {
  setenv("QV_SHOPPERFORM_TRACE", "1", 1);
  QvChildProcess helper;
  std::string error;
  ASSERT_TRUE(helper.StartWithInput(TTaxFreeForm::DefaultHelperPath(), {kShopperFormPageFromInput, Redirect()}, error))
      << error;
  unsetenv("QV_SHOPPERFORM_TRACE");
  ASSERT_TRUE(helper.SendInput((GetParam().WithPage ? Page("ok.html") : std::string()) + GetParam().Ending, error))
      << error;
  ASSERT_EQ(helper.Wait(kBound), QvChildEnd::Exited) << helper.StdErr();
  EXPECT_EQ(helper.ExitCode(), GetParam().ExitCode) << helper.StdErr();
  EXPECT_EQ(helper.StdErr().find("window shown") != std::string::npos, GetParam().Shown) << helper.StdErr();
}

INSTANTIATE_TEST_SUITE_P(Inputs, ShopperFormPageInput,
                         testing::Values(PageInput{"EndOfFileAtOnce", false, "", kShopperFormExitAbort, false},
                                         PageInput{"AnEmptyLine", false, "\n", kShopperFormExitAbort, false},
                                         PageInput{"TheAddressAndALineBreak", true, "\n", kShopperFormExitOK, true},
                                         PageInput{"TheAddressAlone", true, "", kShopperFormExitOK, true}),
                         [](const testing::TestParamInfo<PageInput>& i) { return std::string(i.param.Name); });

// Writing to a child that has gone fails with an error, not with a signal that would end the
// host's process.
TEST_F(ShopperForm, InputToAChildThatHasGoneFailsQuietly) {
  QvChildProcess child;
  std::string error;
  // The child closes its input and goes on: more than the channel holds is written after that.
  ASSERT_TRUE(child.StartWithInput("/bin/sh", {"-c", "exec <&-; exec sleep 30"}, error)) << error;
  EXPECT_FALSE(child.SendInput(std::string(1024 * 1024, 'x'), error));
  EXPECT_NE(error.find("Broken pipe"), std::string::npos) << error;
  EXPECT_TRUE(child.Running());
}

class ShopperFormNoDisplay : public ShopperForm, public testing::WithParamInterface<bool> {};

TEST_P(ShopperFormNoDisplay, EndsAtOnceWithTheHelpersReason) {
  const std::string display = std::getenv("DISPLAY");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  TTaxFreeForm form(Redirect());
  form.SetBound(kBound);
  if (GetParam()) form.Prestart();  // the helper has ended before the address comes
  const TModalResult result = form.ShowModal(Page("ok.html"));
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(result, TModalResult::mrNoDisplay);
  EXPECT_NE(form.Reason().find("no display"), std::string::npos) << form.Reason();
  EXPECT_NE(form.Reason().find("DISPLAY=(not set)"), std::string::npos) << form.Reason();
}

INSTANTIATE_TEST_SUITE_P(Starts, ShopperFormNoDisplay, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Prestarted" : "WithTheAddress"; });

TEST_F(ShopperForm, MissingHelperIsAFailureNamingIt) {
  TTaxFreeForm form(Page("ok.html"), Redirect());
  form.SetBound(kBound);
  form.SetHelperPath((sRoot / "no-such-helper").string());
  // Not the shopper's abort: the cashier must not be told the shopper gave up.
  EXPECT_EQ(form.ShowModal(), TModalResult::mrFailed);
  EXPECT_NE(form.Reason().find("no-such-helper is missing"), std::string::npos) << form.Reason();
}

// ---- The warm helper --------------------------------------------------------------------

// The reports of probe.html and mark.html in the order served, without their "form=" tag.
std::map<std::string, std::string> Reports(const std::string& aLog) {
  std::map<std::string, std::string> reports;
  std::istringstream log(aLog);
  for (std::string line; std::getline(log, line);) {
    const std::string prefix = "GET /report?form=";
    if (line.rfind(prefix, 0) != 0) continue;
    const size_t amp = line.find('&');
    if (amp == std::string::npos) continue;
    reports[line.substr(prefix.size(), amp - prefix.size())] = line.substr(amp + 1);
  }
  return reports;
}

// A warm helper serves one shopper only: the next form, from the pool's next helper, finds none of
// the cookie, local and session storage or history the previous page left, exactly as the first
// form of all found its browser. (With the profile in a folder on disk, local storage comes back.)
TEST_F(ShopperForm, TheNextFormStartsFromAnEmptyBrowsingContext) {
  QvShopperFormPool pool;
  QvShopperFormPool::User user(pool);
  auto show = [&](const std::string& aPage) {
    pool.Refill(Redirect());
    EXPECT_TRUE(pool.Warm());
    std::unique_ptr<TTaxFreeForm> form = pool.Take(Redirect());
    EXPECT_FALSE(pool.Warm());  // taken, not copied
    form->SetBound(kBound);
    const TModalResult result = form->ShowModal(aPage);
    EXPECT_EQ(result, TModalResult::mrOK) << aPage << ": " << form->Reason() << "\n" << form->HelperLog();
  };
  show(Page("probe.html?form=first"));
  show(Page("mark.html"));
  show(Page("probe.html?form=next"));
  const std::map<std::string, std::string> reports = Reports(Read(sRoot / "requests.log"));
  ASSERT_EQ(reports.count("first") + reports.count("mark") + reports.count("next"), 3u) << Read(sRoot / "requests.log");
  EXPECT_EQ(reports.at("first").rfind("cookie=&local=0&session=0&history=", 0), 0u) << reports.at("first");
  // The marking page did leave its traces, in its own browser...
  EXPECT_EQ(reports.at("mark").rfind("cookie=shopper%3Danna&local=1&session=1&history=", 0), 0u) << reports.at("mark");
  EXPECT_NE(reports.at("mark"), reports.at("first"));
  // ... and the next form has none of them.
  EXPECT_EQ(reports.at("next"), reports.at("first"));
}

// The processes of this process's helpers' groups (a helper leads its group; the browser's
// processes it starts join it), zombies left out.
std::vector<pid_t> HelperGroupProcesses(const std::vector<pid_t>& aGroups) {
  std::vector<pid_t> found;
  for (const QvProcessEntry& p : QvProcessTable())
    for (const pid_t g : aGroups)
      if (p.State != 'Z' && p.Group == g) found.push_back(p.Pid);
  return found;
}

// The helpers this process has started and not reaped.
std::vector<pid_t> ChildHelpers() { return QvChildHelpers(true); }

// Processes of aGroups still there after a short grace (a killed process takes a moment to go).
std::vector<pid_t> Survivors(const std::vector<pid_t>& aGroups) {
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  std::vector<pid_t> left = HelperGroupProcesses(aGroups);
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    left = HelperGroupProcesses(aGroups);
  }
  return left;
}

// At most one warm helper, kept while a user (an open device) is there: the last user's end, or
// the pool's closing (the library's unload), ends it with every process of its group.
TEST_F(ShopperForm, ThePoolKeepsOneHelperWhileAUserIsThere) {
  const std::string trace = (sRoot / "pool-trace.txt").string();
  fs::remove(trace);
  setenv("QV_SHOPPERFORM_TRACE", trace.c_str(), 1);
  // Until the helpers started so far have their browser up (warm-up done): their groups are whole.
  auto waitWarm = [&](size_t aHelpers) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    auto count = [&] {
      const std::string text = Read(trace);
      size_t n = 0;
      for (size_t at = text.find(" warm-up "); at != std::string::npos; at = text.find(" warm-up ", at + 1)) ++n;
      return n;
    };
    while (count() < aHelpers && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return count() >= aHelpers;
  };
  QvShopperFormPool pool;
  pool.Refill(Redirect());
  EXPECT_FALSE(pool.Warm());  // nobody to keep one for
  std::vector<pid_t> groups;
  {
    QvShopperFormPool::User device1(pool);
    QvShopperFormPool::User device2(pool);
    pool.Refill(Redirect());
    ASSERT_TRUE(pool.Warm());
    ASSERT_TRUE(waitWarm(1)) << Read(trace);
    const std::vector<pid_t> first = ChildHelpers();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_GT(HelperGroupProcesses(first).size(), 1u) << "the browser's processes are in the helper's group";
    pool.Refill(Redirect());
    EXPECT_EQ(ChildHelpers(), first);  // still the one
    // A form is taken and shown; the next warm helper starts after it.
    std::unique_ptr<TTaxFreeForm> form = pool.Take(Redirect());
    form->SetBound(kBound);
    ASSERT_EQ(form->ShowModal(Page("ok.html")), TModalResult::mrOK) << form->Reason() << "\n" << form->HelperLog();
    EXPECT_TRUE(Survivors(first).empty());
    pool.Refill(Redirect());
    ASSERT_TRUE(waitWarm(2)) << Read(trace);
    groups = ChildHelpers();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_NE(groups, first);
    EXPECT_GT(HelperGroupProcesses(groups).size(), 1u);
  }  // both devices closed
  EXPECT_FALSE(pool.Warm());
  EXPECT_EQ(Survivors(groups), std::vector<pid_t>{}) << "processes of the warm helper's group outlived the last user";
  EXPECT_TRUE(ChildHelpers().empty());

  // The unload with a device still open.
  QvShopperFormPool::User device(pool);
  pool.Refill(Redirect());
  ASSERT_TRUE(waitWarm(3)) << Read(trace);
  groups = ChildHelpers();
  ASSERT_EQ(groups.size(), 1u);
  pool.Close();
  EXPECT_EQ(Survivors(groups), std::vector<pid_t>{}) << "processes of the warm helper's group outlived the unload";
  pool.Refill(Redirect());
  EXPECT_FALSE(pool.Warm());  // none starts after it
  unsetenv("QV_SHOPPERFORM_TRACE");
}

}  // namespace
