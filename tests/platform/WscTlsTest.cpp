// The WebSocket client's TLS against tfsimulator with certificates made here: sessions resumed per
// host and port, a refused or stale session falling back to a full, verified handshake, and the
// certificates that must fail the connect (expired, for another host, self-signed and untrusted).
//
// Its own executable: the process-wide context trusts SSL_CERT_FILE as it is first loaded (ahead
// of time, or at the first secure connect), and here that is a bundle of the trusted test
// certificates, named before any of that.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/tools/SimulatorProcess.h"
#include "tests/tools/ThreadCount.h"
#include "tests/tools/WscRecorder.h"

using namespace std::chrono_literals;

namespace {

struct TestCertificate {
  std::string fCert;
  std::string fKey;
};

// A self-signed EC P-256 certificate for aSan, valid from aFromDays to aToDays around now.
TestCertificate MakeCertificate(const std::string& aDir, const std::string& aName, const std::string& aSan,
                                long aFromDays, long aToDays) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) throw std::runtime_error("cannot make a key or certificate");
  X509_set_version(cert.get(), 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), aFromDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), aToDays * 86400);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(aName.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, aSan.c_str());
  X509_add_ext(cert.get(), ext, -1);
  X509_EXTENSION_free(ext);
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("cannot sign");

  TestCertificate out{aDir + "/" + aName + ".pem", aDir + "/" + aName + "-key.pem"};
  FILE* f = std::fopen(out.fCert.c_str(), "w");
  PEM_write_X509(f, cert.get());
  std::fclose(f);
  f = std::fopen(out.fKey.c_str(), "w");
  PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  return out;
}

constexpr const char* kLoopbackSan = "DNS:localhost,IP:127.0.0.1";

struct Certificates {
  std::string fDir;
  TestCertificate fFirst, fSecond, fExpired, fOtherHost, fUntrusted;
};

const Certificates& Certs() {
  static const Certificates kCerts = [] {
    Certificates c;
    c.fDir = (std::filesystem::temp_directory_path() / ("wsc-tls-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(c.fDir);
    c.fFirst = MakeCertificate(c.fDir, "first", kLoopbackSan, -1, 30);
    c.fSecond = MakeCertificate(c.fDir, "second", kLoopbackSan, -1, 30);
    c.fExpired = MakeCertificate(c.fDir, "expired", kLoopbackSan, -30, -1);
    c.fOtherHost = MakeCertificate(c.fDir, "other", "DNS:other.example", -1, 30);
    c.fUntrusted = MakeCertificate(c.fDir, "untrusted", kLoopbackSan, -1, 30);
    std::ofstream bundle(c.fDir + "/trusted.pem");
    for (const TestCertificate* t : {&c.fFirst, &c.fSecond, &c.fExpired, &c.fOtherHost}) {
      bundle << std::ifstream(t->fCert).rdbuf();
    }
    return c;
  }();
  return kCerts;
}

class TlsEnvironment : public ::testing::Environment {
public:
  void SetUp() override { ::setenv("SSL_CERT_FILE", (Certs().fDir + "/trusted.pem").c_str(), 1); }
  void TearDown() override { std::filesystem::remove_all(Certs().fDir); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TlsEnvironment);

std::unique_ptr<SimulatorProcess> Serve(const TestCertificate& aCert, int aPort = 0) {
  return std::make_unique<SimulatorProcess>(std::vector<std::string>{"--verbose", "--cert", aCert.fCert, "--key",
                                                                     aCert.fKey, "--port", std::to_string(aPort)},
                                            false);
}

std::string Url(const std::string& aHost, int aPort) { return "wss://" + aHost + ":" + std::to_string(aPort) + "/"; }

// One connection of a new client (a device of its own): connects, closes. Returns the exception
// text of a failed connect, empty when it connected.
std::string ConnectOnce(const std::string& aUrl) {
  WscRecorder rec;
  QvWebSocketClient client;
  WscPrepare(client, rec, aUrl);
  client.SetActive(true);
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    if (rec.Count("connect") > 0) {
      client.SetActive(false);
      EXPECT_TRUE(rec.WaitForCount("disconnect", 1)) << rec.Describe();
      return "";
    }
    if (rec.Count("exception") > 0) return rec.Texts("exception")[0];
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << "neither connected nor failed: " << rec.Describe();
  return "(time-out)";
}

bool Noted(const SimulatorProcess& aSim, int aConnection, const std::string& aWhat) {
  return aSim.WaitForOutput("NOTE " + std::to_string(aConnection) + " " + aWhat, 5s);
}

// The notes of a connection's TLS handshake come before its "connected" (or its failure) note.
bool Settled(const SimulatorProcess& aSim, int aConnection, bool aConnected = true) {
  return Noted(aSim, aConnection, aConnected ? "connected" : "TLS handshake failed");
}

bool NotedNow(const SimulatorProcess& aSim, int aConnection, const std::string& aWhat) {
  return aSim.WaitForOutput("NOTE " + std::to_string(aConnection) + " " + aWhat, 0ms);
}

// Loading the trusted certificates ahead (as a device opens): at most one loading thread however
// often it is asked for, a connect made while they load waits for them, and finishing the
// preparation leaves no thread. First in this executable, so the load is still to do.
TEST(WscTls, PreparedCertificatesServeTheConnectsThatFollow) {
  auto sim = Serve(Certs().fFirst);
  const int before = QvThreadCount();
  QvWscPrepareTls();
  QvWscPrepareTls();
  EXPECT_LE(QvThreadCount(), before + 1);
  EXPECT_EQ(ConnectOnce(Url("127.0.0.1", sim->Port())), "");
  QvWscFinishTlsPreparation();
  EXPECT_TRUE(QvWaitForThreadCount(before, 10s)) << QvThreadCount() << " threads, " << before << " before";
  QvWscFinishTlsPreparation();  // nothing left to finish
  QvWscPrepareTls();            // loaded: nothing to start
  EXPECT_EQ(QvThreadCount(), before);
  EXPECT_EQ(ConnectOnce(Url("localhost", sim->Port())), "");
  EXPECT_TRUE(QvWaitForThreadCount(before, 10s)) << QvThreadCount() << " threads, " << before << " before";
}

TEST(WscTls, NextConnectionOfAnyDeviceResumes) {
  auto sim = Serve(Certs().fFirst);
  for (int connection = 1; connection <= 3; ++connection) {
    SCOPED_TRACE(connection);
    ASSERT_EQ(ConnectOnce(sim->Url()), "");
    ASSERT_TRUE(Settled(*sim, connection));
    EXPECT_EQ(NotedNow(*sim, connection, "resumed"), connection > 1);
    EXPECT_EQ(NotedNow(*sim, connection, "full handshake"), connection == 1);
    EXPECT_EQ(NotedNow(*sim, connection, "offered a session"), connection > 1);
  }
  EXPECT_EQ(sim->Stop(), 0);
  EXPECT_TRUE(sim->WaitForOutput("HANDSHAKES full 1 resumed 2", 2s));
}

TEST(WscTls, SessionIsNeverOfferedToAnotherHostOrPort) {
  auto first = Serve(Certs().fFirst);
  auto second = Serve(Certs().fFirst);
  ASSERT_EQ(ConnectOnce(Url("127.0.0.1", first->Port())), "");
  ASSERT_TRUE(Noted(*first, 1, "full handshake"));
  // Same server under another name, then another server under the same name: nothing offered.
  ASSERT_EQ(ConnectOnce(Url("localhost", first->Port())), "");
  ASSERT_TRUE(Settled(*first, 2));
  EXPECT_TRUE(NotedNow(*first, 2, "full handshake"));
  EXPECT_FALSE(NotedNow(*first, 2, "offered a session"));
  ASSERT_EQ(ConnectOnce(Url("127.0.0.1", second->Port())), "");
  ASSERT_TRUE(Settled(*second, 1));
  EXPECT_TRUE(NotedNow(*second, 1, "full handshake"));
  EXPECT_FALSE(NotedNow(*second, 1, "offered a session"));
  // Each peer resumes its own.
  ASSERT_EQ(ConnectOnce(Url("127.0.0.1", first->Port())), "");
  EXPECT_TRUE(Noted(*first, 3, "resumed"));
  ASSERT_EQ(ConnectOnce(Url("localhost", first->Port())), "");
  EXPECT_TRUE(Noted(*first, 4, "resumed"));
}

TEST(WscTls, RefusedSessionFallsBackToAFullVerifiedHandshake) {
  auto sim = Serve(Certs().fFirst);
  const int port = sim->Port();
  ASSERT_EQ(ConnectOnce(sim->Url()), "");
  ASSERT_EQ(ConnectOnce(sim->Url()), "");
  ASSERT_TRUE(Noted(*sim, 2, "resumed"));

  // A new server process on the same port knows nothing of the session: it is offered, refused,
  // and the connection goes on with a full handshake; with another trusted certificate as well.
  struct Case {
    const char* fName;
    const TestCertificate* fCert;
    bool fConnects;
  };
  const Case cases[] = {
      {"same certificate, new ticket keys", &Certs().fFirst, true},
      {"changed certificate, trusted", &Certs().fSecond, true},
      {"changed certificate, not trusted", &Certs().fUntrusted, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    ASSERT_EQ(sim->Stop(), 0);
    sim.reset();
    sim = Serve(*c.fCert, port);
    const std::string failure = ConnectOnce(sim->Url());
    ASSERT_TRUE(Settled(*sim, 1, c.fConnects));
    EXPECT_TRUE(NotedNow(*sim, 1, "offered a session"));
    if (c.fConnects) {
      EXPECT_EQ(failure, "");
      EXPECT_TRUE(Noted(*sim, 1, "full handshake"));
      // And its new session is the one offered next.
      ASSERT_EQ(ConnectOnce(sim->Url()), "");
      EXPECT_TRUE(Noted(*sim, 2, "resumed"));
    } else {
      EXPECT_NE(failure.find("certificate verify failed"), std::string::npos) << failure;
      EXPECT_FALSE(NotedNow(*sim, 1, "resumed"));
    }
  }
}

TEST(WscTls, CertificatesThatMustFailTheConnect) {
  struct Case {
    const char* fName;
    const TestCertificate* fCert;
    const char* fHost;
    const char* fReason;
  };
  const Case cases[] = {
      {"expired", &Certs().fExpired, "localhost", "certificate has expired"},
      {"for another host", &Certs().fOtherHost, "localhost", "hostname mismatch"},
      {"self-signed, not trusted", &Certs().fUntrusted, "localhost", "self-signed certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    auto sim = Serve(*c.fCert);
    const std::string failure = ConnectOnce(Url(c.fHost, sim->Port()));
    ASSERT_TRUE(Settled(*sim, 1, false));
    EXPECT_NE(failure.find("TLS handshake with " + std::string(c.fHost)), std::string::npos) << failure;
    EXPECT_NE(failure.find(c.fReason), std::string::npos) << failure;
    EXPECT_FALSE(NotedNow(*sim, 1, "connected"));
  }
}

// A server that speaks nothing newer than TLS 1.1 (the simulator always offers 1.3), with a trusted
// certificate: the client must refuse it.
TEST(WscTls, ServerBelowTls12IsRefused) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_security_level(ctx, 0);  // lets this server offer the old versions at all
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
  ASSERT_EQ(SSL_CTX_use_certificate_chain_file(ctx, Certs().fFirst.fCert.c_str()), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx, Certs().fFirst.fKey.c_str(), SSL_FILETYPE_PEM), 1);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::thread server([&] {
    const int peer = ::accept(listener, nullptr, nullptr);
    if (peer < 0) return;
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, peer);
    SSL_accept(ssl);
    SSL_free(ssl);
    ::close(peer);
  });
  const std::string failure = ConnectOnce(Url("127.0.0.1", ntohs(a.sin_port)));
  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  server.join();
  SSL_CTX_free(ctx);
  EXPECT_NE(failure.find("TLS handshake with 127.0.0.1"), std::string::npos) << failure;
  EXPECT_NE(failure.find("protocol version"), std::string::npos) << failure;
}

}  // namespace

namespace {

// The name a hashed certificate folder gives aCert: its subject's hash, ".0".
std::string HashedName(const TestCertificate& aCert) {
  X509* cert = nullptr;
  if (FILE* f = std::fopen(aCert.fCert.c_str(), "r")) {
    cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
  }
  if (cert == nullptr) return "unreadable.pem";
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
  X509_free(cert);
  return name;
}

// A fresh process's first secure connect, with no SSL_CERT_FILE and SSL_CERT_DIR naming a folder
// that holds one certificate, under its hashed name or another: exits 0 when a server with that
// certificate is trusted exactly when aHashedName, and one with a certificate only in the bundle
// the environment named before (which must not be read) is not. Runs in a child process, as the
// process-wide context is loaded once.
[[noreturn]] void TrustWithoutBundle(bool aHashedName) {
  const TestCertificate& inFolder = Certs().fUntrusted;
  const std::string folder = Certs().fDir + "/folder";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(inFolder.fCert, folder + "/" + (aHashedName ? HashedName(inFolder) : "service.pem"));
  ::unsetenv("SSL_CERT_FILE");
  ::setenv("SSL_CERT_DIR", folder.c_str(), 1);
  bool ok;
  {
    auto inFolderServer = Serve(inFolder);
    auto inBundleServer = Serve(Certs().fFirst);
    const bool folderTrusted = ConnectOnce(Url("localhost", inFolderServer->Port())).empty();
    const bool bundleTrusted = ConnectOnce(Url("localhost", inBundleServer->Port())).empty();
    ok = folderTrusted == aHashedName && !bundleTrusted;
    if (!ok)
      std::fprintf(stderr, "folder's certificate %s, bundle's %s\n", folderTrusted ? "trusted" : "refused",
                   bundleTrusted ? "trusted" : "refused");
  }
  std::filesystem::remove_all(Certs().fDir);
  std::_Exit(ok ? 0 : 1);
}

// Where no certificate file is named, a system folder of hashed certificates is what is trusted,
// read as each verification needs it; a folder whose certificates carry no hashed names is no such
// store, and the default paths (here the machine's own authorities) apply.
TEST(WscTls, SystemFolderOfHashedCertificatesIsTrustedWithoutABundle) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(TrustWithoutBundle(true), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(TrustWithoutBundle(false), ::testing::ExitedWithCode(0), "");
}

// A port that takes TCP connections (the system's backlog completes them) and never answers.
class SilentServer {
public:
  SilentServer() {
    fSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(fSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fSocket, 8) != 0 ||
        ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&a), &size) != 0)
      throw std::runtime_error("cannot listen");
    fPort = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fSocket); }
  int Port() const { return fPort; }

private:
  int fSocket = -1;
  int fPort = 0;
};

// Given the service's address, the preparing thread opens a TLS session with it and closes it
// before any upgrade; the first connection then resumes that session. Exits 0 when it did.
[[noreturn]] void FirstConnectionResumesTheSessionOpenedAhead() {
  bool ok;
  {
    auto sim = Serve(Certs().fFirst);
    const int before = QvThreadCount();
    QvWscPrepareTls(Url("127.0.0.1", sim->Port()));
    const bool ahead = Noted(*sim, 1, "full handshake");
    const bool threadEnded = QvWaitForThreadCount(before, 10s);  // by itself: the close is over
    QvWscFinishTlsPreparation();
    const bool connected = ConnectOnce(Url("127.0.0.1", sim->Port())).empty();
    const bool resumed = Settled(*sim, 2) && NotedNow(*sim, 2, "resumed");
    ok = ahead && threadEnded && connected && resumed && !NotedNow(*sim, 1, "connected");
    if (!ok)
      std::fprintf(stderr, "ahead %d, thread ended %d, connected %d, resumed %d\n", ahead, threadEnded, connected,
                   resumed);
  }
  std::_Exit(ok ? 0 : 1);
}

// An operation right after its device opened: the session ahead waits a moment before it connects,
// and the connection, with no session to offer, stops it before it does; the service makes one
// handshake, the connection's own (a handshake ahead competing with it would only slow it down).
[[noreturn]] void ConnectionRightAfterPreparingMakesTheOnlyHandshake() {
  bool ok;
  {
    auto sim = Serve(Certs().fFirst);
    QvWscPrepareTls(Url("127.0.0.1", sim->Port()));
    const bool connected = ConnectOnce(Url("127.0.0.1", sim->Port())).empty();
    QvWscFinishTlsPreparation();
    const bool first = Settled(*sim, 1) && NotedNow(*sim, 1, "full handshake");
    const bool alone = sim->Stop() == 0 && sim->WaitForOutput("HANDSHAKES full 1 resumed 0", 2s);
    ok = connected && first && alone;
    if (!ok) std::fprintf(stderr, "connected %d, first %d, alone %d\n", connected, first, alone);
  }
  std::_Exit(ok ? 0 : 1);
}

// A service that takes the connection and never answers holds neither the device's close nor
// the process's exit: both stop the session being opened ahead (its own bound is 10 s).
[[noreturn]] void SilentServiceHoldsNeitherCloseNorExit(bool aExit) {
  SilentServer silent;
  QvWscPrepareTls(Url("127.0.0.1", silent.Port()));
  std::this_thread::sleep_for(300ms);  // the certificates loaded, the handshake waiting
  const auto start = std::chrono::steady_clock::now();
  if (aExit) std::exit(0);  // the static destructors stop it
  QvWscFinishTlsPreparation();
  std::_Exit(std::chrono::steady_clock::now() - start < 2s ? 0 : 1);
}

// A host that exits with a device still open, right after opening it: the certificates may still
// be loading on the preparing thread while the exit handlers (OpenSSL's among them) run. The
// process ends as it asked, every time.
[[noreturn]] void ExitWhileCertificatesLoad() {
  QvWscPrepareTls();
  std::exit(0);
}

TEST(WscTls, SessionOpenedAheadIsResumedStandsAsideAndNeverHoldsTheClose) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(FirstConnectionResumesTheSessionOpenedAhead(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ConnectionRightAfterPreparingMakesTheOnlyHandshake(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(SilentServiceHoldsNeitherCloseNorExit(false), ::testing::ExitedWithCode(0), "");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(SilentServiceHoldsNeitherCloseNorExit(true), ::testing::ExitedWithCode(0), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(WscTls, ProcessThatExitsWhileCertificatesLoadEndsAsItAsked) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EXIT(ExitWhileCertificatesLoad(), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
