// The WebSocket client reaching a service by DNS name: the certificate must name that host, and
// the name goes out as SNI.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "tests/tools/SimulatorProcess.h"
#include "tests/tools/WscRecorder.h"

using namespace std::chrono_literals;

namespace {

// The certificate check needs a name, not an address, so the URL uses localhost with the
// simulator's port.
std::string LocalhostUrl(const SimulatorProcess& aSim) { return "wss://localhost:" + std::to_string(aSim.Port()) + "/"; }

TEST(WscDnsName, CertificateMustNameTheHost) {
  struct Case {
    const char* fName;
    const char* fSan;
    bool fConnects;
  };
  const Case cases[] = {
      {"certificate for localhost", "DNS:localhost", true},
      {"certificate for another name", "DNS:other.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    // The certificate names only the SAN given by the case, and only that certificate is trusted
    // through SetTrustedCertificateFile.
    SimulatorProcess sim({"--san", c.fSan}, false);
    WscRecorder rec;
    QvWebSocketClient client;
    WscPrepare(client, rec, LocalhostUrl(sim));
    client.SetTrustedCertificateFile(sim.CertFile());
    client.SetActive(true);
    if (c.fConnects) {
      EXPECT_TRUE(rec.WaitForCount("connect", 1)) << rec.Describe();
    } else {
      ASSERT_TRUE(rec.WaitForCount("exception", 1)) << rec.Describe();
      // Reached by name, the failure is reported as a hostname mismatch, where an address gives an
      // IP address mismatch.
      EXPECT_NE(rec.Texts("exception")[0].find("hostname mismatch"), std::string::npos) << rec.Texts("exception")[0];
      EXPECT_EQ(rec.Count("connect"), 0u);
    }
    client.SetActive(false);
  }
}

// A TLS listener on loopback that records the server name the client asked for, then hangs up.
class SniListener {
public:
  // Binds to port 0 so the kernel picks a free port, which getsockname then reads back. The thread
  // accepts a single connection.
  SniListener(const std::string& aCert, const std::string& aKey) {
    fCtx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(fCtx, aCert.c_str());
    SSL_CTX_use_PrivateKey_file(fCtx, aKey.c_str(), SSL_FILETYPE_PEM);
    fSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fSocket, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fSocket, 1);
    ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&a), &len);
    fPort = ntohs(a.sin_port);
    fThread = std::thread([this] {
      const int peer = ::accept(fSocket, nullptr, nullptr);
      std::string name;
      if (peer >= 0) {
        SSL* ssl = SSL_new(fCtx);
        SSL_set_fd(ssl, peer);
        // If the TLS handshake fails, the recorded name stays empty.
        if (SSL_accept(ssl) == 1) {
          const char* sent = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
          // "(none)" marks a handshake that succeeded without any server name being sent.
          name = sent != nullptr ? sent : "(none)";
        }
        SSL_free(ssl);
        ::close(peer);
      }
      // The promise is set on every path, including a failed accept, so a waiting test never
      // blocks on it forever.
      fName.set_value(name);
    });
  }
  // Shutting down and closing the listening socket makes an accept that is still blocked return a
  // negative value, so the join can finish.
  ~SniListener() {
    ::shutdown(fSocket, SHUT_RDWR);
    ::close(fSocket);
    fThread.join();
    SSL_CTX_free(fCtx);
  }
  int Port() const { return fPort; }
  // A promise gives out its future only once, so this may be called a single time.
  std::future<std::string> Name() { return fName.get_future(); }

private:
  SSL_CTX* fCtx = nullptr;
  int fSocket = -1;
  int fPort = 0;
  std::promise<std::string> fName;
  std::thread fThread;
};

TEST(WscDnsName, NameGoesOutAsSni) {
  // The simulator is used only for the certificate and key it creates for localhost.
  SimulatorProcess certificateMaker({"--san", "DNS:localhost"}, false);
  SniListener listener(certificateMaker.CertFile(), certificateMaker.KeyFile());
  std::future<std::string> name = listener.Name();
  WscRecorder rec;
  QvWebSocketClient client;
  WscPrepare(client, rec, "wss://localhost:" + std::to_string(listener.Port()) + "/");
  client.SetTrustedCertificateFile(certificateMaker.CertFile());
  client.SetActive(true);
  // The client need not connect successfully: the listener hangs up right after the handshake, and
  // only the server name it received is checked.
  ASSERT_EQ(name.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(name.get(), "localhost");
  client.SetActive(false);
}

}  // namespace
