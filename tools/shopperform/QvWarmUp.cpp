#include "tools/shopperform/QvWarmUp.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kLoopback = "127.0.0.1";
// Text and a script: the warm view's load also runs the layout, the fonts and the script engine.
constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>-</title></head>"
    "<body><p>Tax-Free</p><script>document.title = String(1 + 1);</script></body></html>";
// A connection that says nothing holds one server thread for at most this long.
constexpr int kConnectionTimeoutSeconds = 5;
// The request head is read up to about this size; a head without a blank line by then gets no
// reply.
constexpr size_t kMaxRequestHead = 16 * 1024;

// A fresh P-256 key and a self-signed certificate for 127.0.0.1, valid for a day, as one PEM text
// (certificate, then key) the TLS layer reads; empty when OpenSSL fails.
std::string MakeCertificatePem() {
  std::string pem;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  BIO* out = BIO_new(BIO_s_mem());
  X509_EXTENSION* san = nullptr;
  bool ok = key != nullptr && cert != nullptr && out != nullptr;
  if (ok) {
    // Version value 2 is X.509 v3, which the subject-alternative-name extension needs.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Validity starts a minute in the past and ends a day after creation.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(kLoopback), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1");
    // The && chain stops at the first failing step, leaving ok false and pem empty.
    ok = san != nullptr && X509_add_ext(cert, san, -1) == 1 && X509_sign(cert, key, EVP_sha256()) > 0 &&
         PEM_write_bio_X509(out, cert) == 1 &&
         PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  }
  if (ok) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    // The memory BIO's data is copied out here, before BIO_free releases it.
    if (size > 0) pem.assign(data, static_cast<size_t>(size));
  }
  X509_EXTENSION_free(san);
  BIO_free(out);
  X509_free(cert);
  EVP_PKEY_free(key);
  return pem;
}

// One connection, on a server thread of its own: the handshake, the request's head, our page.
gboolean OnConnection(GThreadedSocketService*, GSocketConnection* aConnection, GObject*, gpointer aCertificate) {
  // Bounds each blocking read and write on this socket, so a silent client cannot hold the thread.
  g_socket_set_timeout(g_socket_connection_get_socket(aConnection), kConnectionTimeoutSeconds);
  GIOStream* tls = g_tls_server_connection_new(G_IO_STREAM(aConnection), G_TLS_CERTIFICATE(aCertificate), nullptr);
  // Returning TRUE marks the connection handled, even when no TLS stream could be made.
  if (tls == nullptr) return TRUE;
  if (g_tls_connection_handshake(G_TLS_CONNECTION(tls), nullptr, nullptr)) {
    GInputStream* in = g_io_stream_get_input_stream(tls);
    std::string head;
    char buffer[2048];
    // Reads until the blank line that ends the head, the size cap, or a read that fails, times out
    // or hits end of stream.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
      const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
    // Any complete request head, whatever its path, gets the same page.
    if (head.find("\r\n\r\n") != std::string::npos) {
      const std::string body = kPage;
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                                "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      g_output_stream_write_all(g_io_stream_get_output_stream(tls), reply.data(), reply.size(), nullptr, nullptr,
                                nullptr);
    }
  }
  g_io_stream_close(tls, nullptr, nullptr);
  g_object_unref(tls);
  return TRUE;
}

}  // namespace

QvWarmUp::QvWarmUp(WebKitWebContext* aContext, std::function<void(bool)> aDone)
    : fContext(aContext), fDone(std::move(aDone)) {}

QvWarmUp::~QvWarmUp() {
  // Cleared first, so the Finish(false) inside Stop calls no one while this object is destroyed.
  fDone = nullptr;
  // A pending idle callback would otherwise run on a freed object.
  if (fIdle != 0) g_source_remove(fIdle);
  Stop();
  // Stop keeps the certificate; it is released only here, including after a failed Start.
  if (fCertificate != nullptr) g_object_unref(fCertificate);
}

bool QvWarmUp::Start() {
  const std::string pem = MakeCertificatePem();
  if (pem.empty()) {
    std::fprintf(stderr, "warm-up: no certificate\n");
    return false;
  }
  GError* error = nullptr;
  fCertificate = g_tls_certificate_new_from_pem(pem.c_str(), static_cast<gssize>(pem.size()), &error);
  if (fCertificate == nullptr) {
    std::fprintf(stderr, "warm-up: %s\n", error != nullptr ? error->message : "certificate refused");
    if (error != nullptr) g_error_free(error);
    return false;
  }
  // Up to four connections are served at once, each on a service thread.
  fServer = g_threaded_socket_service_new(4);
  GInetAddress* loopback = g_inet_address_new_from_string(kLoopback);
  // Port 0 lets the system choose a free port; bound receives the one actually taken.
  GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* bound = nullptr;
  const gboolean listening = g_socket_listener_add_address(G_SOCKET_LISTENER(fServer), any, G_SOCKET_TYPE_STREAM,
                                                           G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error);
  g_object_unref(any);
  g_object_unref(loopback);
  if (!listening) {
    std::fprintf(stderr, "warm-up: %s\n", error != nullptr ? error->message : "no loopback server");
    if (error != nullptr) g_error_free(error);
    g_object_unref(fServer);
    fServer = nullptr;
    return false;
  }
  const guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  // The certificate reaches OnConnection as its user-data argument.
  g_signal_connect(fServer, "run", G_CALLBACK(OnConnection), fCertificate);
  g_socket_service_start(fServer);

  // Our certificate, for our loopback host only: the allowance goes to the network process ahead
  // of the view's first request.
  webkit_web_context_allow_tls_certificate_for_host(fContext, fCertificate, kLoopback);
  fView = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(fContext));
  // Takes ownership of the floating reference, so Stop's unref after gtk_widget_destroy releases
  // the view.
  g_object_ref_sink(fView);
  g_signal_connect(fView, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(fView, "load-failed", G_CALLBACK(OnLoadFailed), this);
  const std::string address = "https://" + std::string(kLoopback) + ":" + std::to_string(port) + "/";
  webkit_web_view_load_uri(fView, address.c_str());
  return true;
}

void QvWarmUp::Stop() {
  if (fView != nullptr) {
    // Disconnected first, so nothing stop_loading or destruction emits reaches this object.
    g_signal_handlers_disconnect_by_data(fView, this);
    webkit_web_view_stop_loading(fView);
    gtk_widget_destroy(GTK_WIDGET(fView));
    g_object_unref(fView);
    fView = nullptr;
  }
  if (fServer != nullptr) {
    g_socket_service_stop(fServer);
    g_socket_listener_close(G_SOCKET_LISTENER(fServer));
    g_object_unref(fServer);
    fServer = nullptr;
  }
  // A no-op when the idle path has already reported the load's outcome.
  Finish(false);
}

void QvWarmUp::Finish(bool aLoaded) {
  // Guarantees aDone runs at most once.
  if (fFinished) return;
  fFinished = true;
  if (fDone) fDone(aLoaded);
}

void QvWarmUp::OnLoadChanged(WebKitWebView*, WebKitLoadEvent aEvent, gpointer aSelf) {
  if (aEvent != WEBKIT_LOAD_FINISHED) return;
  auto* self = static_cast<QvWarmUp*>(aSelf);
  // Not from within the view's own signal: destroyed from the main loop.
  if (self->fIdle != 0) return;
  self->fIdle = g_idle_add(
      [](gpointer aWarm) -> gboolean {
        auto* warm = static_cast<QvWarmUp*>(aWarm);
        warm->fIdle = 0;
        // Reporting before Stop makes the load's outcome, not Stop's false, the one aDone
        // receives.
        warm->Finish(!warm->fFailed);
        warm->Stop();
        return G_SOURCE_REMOVE;
      },
      self);
}

gboolean QvWarmUp::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* aError, gpointer aSelf) {
  // Read by the idle callback scheduled on the FINISHED event that follows a failure.
  static_cast<QvWarmUp*>(aSelf)->fFailed = true;
  std::fprintf(stderr, "warm-up load failed: %s\n", aError != nullptr && aError->message ? aError->message : "?");
  return FALSE;  // load-changed FINISHED follows
}
