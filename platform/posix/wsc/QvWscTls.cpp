#include "platform/posix/wsc/QvWscTls.h"
#include "platform/QvFaultInjection.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "core/QvError.h"
#include "platform/QvThreadEnd.h"
#include "platform/QvWebSocketClient.h"
#include "platform/common/wsc/QvWscUrl.h"
#include "platform/posix/wsc/QvWscPreconnect.h"

namespace ssl = boost::asio::ssl;

namespace {

// The sessions of one context, the last one per "host:port".
struct SessionCache {
  std::mutex fLock;
  std::map<std::string, std::shared_ptr<SSL_SESSION>> fSessions;
};

// The ex-data indices carry no callbacks: OpenSSL keeps an index's callbacks process-wide, and
// would call them after this library is unloaded whenever the host frees a context of its own.
// What the indices point at is owned here (the cache beside its context, the peer text by the
// connection that outlives its SSL object).
int CacheIndex() {
  static const int kIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return kIndex;
}

int PeerIndex() {
  static const int kIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return kIndex;
}

// A context and the session cache it points at, freed together (the context first).
struct ContextWithCache {
  SessionCache fCache;
  ssl::context fContext{ssl::context::tls_client};
};

SessionCache* CacheOf(SSL* aSsl) {
  return static_cast<SessionCache*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(aSsl), CacheIndex()));
}

// Called by OpenSSL for each session the server issues (with TLS 1.3, after the handshake, as the
// tickets are read). Returning 1 keeps the reference.
int OnNewSession(SSL* aSsl, SSL_SESSION* aSession) {
  SessionCache* cache = CacheOf(aSsl);
  auto* peer = static_cast<std::string*>(SSL_get_ex_data(aSsl, PeerIndex()));
  if (cache == nullptr || peer == nullptr || SSL_SESSION_is_resumable(aSession) != 1) return 0;
  std::lock_guard<std::mutex> lock(cache->fLock);
  cache->fSessions[*peer] = std::shared_ptr<SSL_SESSION>(aSession, SSL_SESSION_free);
  return 1;
}

std::shared_ptr<ssl::context> NewClientContext() {
  auto holder = std::make_shared<ContextWithCache>();
  std::shared_ptr<ssl::context> ctx(holder, &holder->fContext);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3);
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  ctx->set_verify_mode(ssl::verify_peer);
  // Our own cache (per peer) rather than OpenSSL's internal one, which a client never looks up.
  SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_set_ex_data(native, CacheIndex(), &holder->fCache);
  SSL_CTX_sess_set_new_cb(native, OnNewSession);
  return ctx;
}

}  // namespace

bool QvWscInitTls() {
  static const bool kReady = [] {
    OPENSSL_init_ssl(0, nullptr);
    // The first context a process makes costs about a millisecond more than the next ones:
    // OpenSSL fetches and caches every cipher, digest and group its TLS code may use. Paid here,
    // as the module loads, rather than by the first operation's connection.
    SSL_CTX_free(SSL_CTX_new(TLS_client_method()));
    ERR_clear_error();
    return true;
  }();
  return kReady;
}

namespace {

// A secure connect that finds the store still loading waits this long for it, then fails (the
// keep-alive watchdog, when on, tries again).
constexpr std::chrono::seconds kStoreLoadWait{10};
// A process that exits while the certificates are still loading waits this long for the load.
constexpr std::chrono::seconds kPreparationExitWait{5};

// The system's certificate folder (SSL_CERT_DIR, else OpenSSL's default; a list separated by
// colons), when every folder of it holds its certificates under their subject hashes (the
// "<8 hex digits>.<n>" names c_rehash and update-ca-certificates make); empty otherwise.
std::string HashedCertificateFolders() {
  const char* env = std::getenv(X509_get_default_cert_dir_env());
  const std::string list = env != nullptr && *env != '\0' ? env : X509_get_default_cert_dir();
  std::size_t start = 0;
  do {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string folder = list.substr(start, end - start);
    start = end + 1;
    DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (dir == nullptr) return {};
    bool hashed = false;
    while (const dirent* e = ::readdir(dir)) {
      const char* n = e->d_name;
      hashed = std::strlen(n) >= 10 && std::strspn(n, "0123456789abcdef") == 8 && n[8] == '.' &&
               std::strspn(n + 9, "0123456789") == std::strlen(n + 9);
      if (hashed) break;
    }
    ::closedir(dir);
    if (!hashed) return {};
  } while (start <= list.size());
  return list;
}

// What a till trusts: OpenSSL's default verify paths. Where no certificate file is named
// (SSL_CERT_FILE) and the system keeps its authorities in hashed folders (Debian and its kin keep
// the same authorities there as in their bundle), only the folders are given: each verification
// then reads the few issuers it needs, where reading the whole bundle costs a till's first
// operation a few hundred milliseconds (OpenSSL 3 decodes every certificate of it).
std::shared_ptr<ssl::context> LoadDefaultContext() {
  auto ctx = NewClientContext();
  boost::system::error_code ec;
  if (QV_FAULT("certificate store")) {
    ec = make_error_code(boost::system::errc::io_error);
  } else {
    const char* file = std::getenv(X509_get_default_cert_file_env());
    const std::string folders = file != nullptr && *file != '\0' ? std::string() : HashedCertificateFolders();
    if (!folders.empty())
      ctx->add_verify_path(folders, ec);
    else
      ctx->set_default_verify_paths(ec);
  }
  if (ec) throw EQvError("Cannot load the default certificate verify paths: " + ec.message());
  return ctx;
}

// The process-wide context trusting the default verify paths, loaded once: by the preparing thread
// (QvWscPrepareTls) or by the first secure connect, whichever comes first; a connect that finds it
// loading waits for it. A load that fails leaves it unloaded, for the next connect to try and report.
class DefaultTls {
public:
  // OpenSSL is initialised before this object is complete, so its exit handler is registered
  // first and runs after this destructor, which frees the context.
  DefaultTls() { QvWscInitTls(); }
  ~DefaultTls() {
    // Every module that prepares finishes the preparation before it can be unloaded; a thread
    // still here belongs to a host that exits with a device open. OpenSSL's exit handler frees
    // what that thread is using right after this destructor, so it must be over first: waited
    // for (bounded) and joined, let go only when it does not finish in time.
    try {
      std::lock_guard<std::mutex> threadLock(fThreadLock);
      if (!fThread.joinable()) return;
      fAhead.Stop();
      bool finished;
      {
        std::unique_lock<std::mutex> lock(fLock);
        finished = fLoaded.wait_for(lock, kPreparationExitWait, [this] { return fFinished; });
      }
      if (finished)
        QvReleaseFinishedThread(fThread);
      else
        QvLetThreadGo(fThread);
    } catch (...) {
    }
  }

  void Prepare(const std::string& aURL) noexcept {
    try {
      std::lock_guard<std::mutex> threadLock(fThreadLock);
      {
        std::lock_guard<std::mutex> lock(fLock);
        if (fState != State::Unloaded) return;
      }
      if (fThread.joinable()) fThread.join();  // a load that failed earlier: finished
      std::lock_guard<std::mutex> lock(fLock);
      if (fState != State::Unloaded) return;  // a connect is loading it meanwhile
      fState = State::Loading;
      fFinished = false;
      // Only a well-formed wss:// address is worth a session ahead; anything else is for the first
      // connection to report.
      QvWscUrl url;
      std::string why;
      const bool ahead = !aURL.empty() && ParseWscUrl(aURL, url, why) && url.fSecure;
      fAhead.Reset();
      try {
        QV_FAULT_THREAD_START();
        fThread = std::thread([this, ahead, url] {
          Load(ahead ? &url : nullptr);
          QvLeaveThreadIfUnloading();
        });
      } catch (...) {
        fState = State::Unloaded;  // no thread: the first connect loads it
      }
    } catch (...) {
    }
  }

  // The certificates are loaded by now, or soon; a session still being opened ahead is stopped
  // rather than waited for (a module is closing, perhaps to be unloaded).
  void FinishPreparation() noexcept {
    try {
      std::lock_guard<std::mutex> threadLock(fThreadLock);
      if (!fThread.joinable()) return;
      fAhead.Stop();
      fThread.join();
    } catch (...) {
    }
  }

  void StopSessionAhead() noexcept { fAhead.Stop(); }

  std::shared_ptr<ssl::context> Get() {
    std::unique_lock<std::mutex> lock(fLock);
    if (!fLoaded.wait_for(lock, kStoreLoadWait, [this] { return fState != State::Loading; })) {
      throw EQvError("The trusted certificates are still loading after " + std::to_string(kStoreLoadWait.count()) +
                     " s");
    }
    if (fState == State::Loaded) return fContext;
    fState = State::Loading;
    lock.unlock();
    std::shared_ptr<ssl::context> ctx;
    try {
      ctx = LoadDefaultContext();
    } catch (...) {
      Publish(nullptr);
      throw;
    }
    Publish(ctx);
    return ctx;
  }

private:
  enum class State { Unloaded, Loading, Loaded };

  // The preparing thread; nothing leaves it. aUrl: the service to open a session with ahead.
  void Load(const QvWscUrl* aUrl) noexcept {
    std::shared_ptr<ssl::context> ctx;
    try {
      ctx = LoadDefaultContext();
    } catch (...) {
      // The connect that needs the context loads it again and reports why it cannot.
    }
    Publish(ctx);
    // A session that could not be opened ahead (no service there yet) still leaves OpenSSL's
    // first-use work done by the warm-up; one stopped for a connection leaves that connection alone.
    if (ctx && (aUrl == nullptr || !fAhead.Run(ctx->native_handle(), *aUrl)) && !fAhead.Stopped()) WarmUp(*ctx);
    {
      std::lock_guard<std::mutex> lock(fLock);
      fFinished = true;
    }
    fLoaded.notify_all();
  }

  // OpenSSL looks up the implementations a handshake uses (key exchange, ciphers, digests) and
  // sets up its random generator the first time a process needs them: the first ClientHello of a
  // process takes 0.1 to 0.5 ms longer than later ones. Writing one into memory does that
  // here instead, after the context is published (a connect that needs it does not wait for
  // this): nothing is sent anywhere.
  static void WarmUp(ssl::context& aContext) noexcept {
    SSL* ssl = SSL_new(aContext.native_handle());
    if (ssl == nullptr) return;
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (in == nullptr || out == nullptr) {
      BIO_free(in);
      BIO_free(out);
      SSL_free(ssl);
      return;
    }
    SSL_set_bio(ssl, in, out);  // the SSL object owns both from here
    SSL_set_connect_state(ssl);
    SSL_do_handshake(ssl);  // stops for want of the server's reply, the hello written
    SSL_free(ssl);
    ERR_clear_error();  // the wait for more input leaves nothing behind on this thread
  }

  void Publish(std::shared_ptr<ssl::context> aContext) noexcept {
    {
      std::lock_guard<std::mutex> lock(fLock);
      fContext = std::move(aContext);
      fState = fContext ? State::Loaded : State::Unloaded;
    }
    fLoaded.notify_all();
  }

  std::mutex fLock;
  std::condition_variable fLoaded;
  State fState = State::Unloaded;            // guarded by fLock
  bool fFinished = true;                     // the preparing thread's body is over; guarded by fLock
  std::shared_ptr<ssl::context> fContext;    // guarded by fLock
  std::mutex fThreadLock;                    // taken before fLock
  std::thread fThread;                       // guarded by fThreadLock
  QvWscPreconnect fAhead;                    // runs on fThread; stopped from any thread
};

// Built as the module loads (not on first use), so that it is destroyed after whatever the
// module's teardown closes, and never while a device is still closing.
DefaultTls gDefaultTls;

}  // namespace

std::shared_ptr<ssl::context> QvWscDefaultTlsContext() { return gDefaultTls.Get(); }

void QvWscPrepareTls(const std::string& aURL) { gDefaultTls.Prepare(aURL); }

void QvWscFinishTlsPreparation() { gDefaultTls.FinishPreparation(); }

void QvWscStopSessionAhead() { gDefaultTls.StopSessionAhead(); }

std::shared_ptr<ssl::context> QvWscMakeTlsContext(const std::string& aCAFile) {
  auto ctx = NewClientContext();
  boost::system::error_code ec;
  if (QV_FAULT("certificate store"))
    ec = make_error_code(boost::system::errc::io_error);
  else
    ctx->load_verify_file(aCAFile, ec);
  if (ec) throw EQvError("Cannot load trusted certificates from '" + aCAFile + "': " + ec.message());
  return ctx;
}

std::string QvWscHostPort(const std::string& aHost, const std::string& aPort) {
  const bool v6 = aHost.find(':') != std::string::npos;
  return (v6 ? "[" + aHost + "]" : aHost) + ":" + aPort;
}

bool QvWscBindToHost(SSL* aSsl, const std::string& aHost) {
  X509_VERIFY_PARAM* param = SSL_get0_param(aSsl);
  if (IsIpAddressHost(aHost)) return X509_VERIFY_PARAM_set1_ip_asc(param, aHost.c_str()) == 1;
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return X509_VERIFY_PARAM_set1_host(param, aHost.c_str(), 0) == 1 &&
         SSL_set_tlsext_host_name(aSsl, const_cast<char*>(aHost.c_str())) == 1;
}

bool QvWscOfferSession(SSL* aSsl, const std::string& aPeer) {
  SSL_set_ex_data(aSsl, PeerIndex(), const_cast<std::string*>(&aPeer));
  SessionCache* cache = CacheOf(aSsl);
  if (cache == nullptr) return false;
  std::shared_ptr<SSL_SESSION> session;
  {
    std::lock_guard<std::mutex> lock(cache->fLock);
    auto it = cache->fSessions.find(aPeer);
    if (it != cache->fSessions.end()) session = it->second;
  }
  return session && SSL_set_session(aSsl, session.get()) == 1;  // takes its own reference
}

void QvWscForgetSession(SSL* aSsl, const std::string& aPeer) {
  SessionCache* cache = CacheOf(aSsl);
  if (cache == nullptr) return;
  std::lock_guard<std::mutex> lock(cache->fLock);
  cache->fSessions.erase(aPeer);
}
