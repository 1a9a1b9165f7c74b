// qvshopperform: the shopper's browser form, in a process of its own.
//   qvshopperform <page address> <redirect address>
// Shows the page in a window and ends when a navigation is about to go to exactly the redirect
// address. Exit status: 0 the redirect was reached, 1 the window was closed otherwise, 2 there is
// no display (the reason on standard error), 3 wrong arguments.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "driver/uQVTF_VEZOVO_10_Form.h"
#include "platform/QvPaths.h"

namespace {

constexpr const char* kCaption = "Issue Vezovo Tax-Free";
constexpr int kClientWidth = 1078;
constexpr int kClientHeight = 703;
constexpr int kMargin = 3;
// One fixed folder for every host, directly under the local application-data folder.
constexpr const char* kUserDataFolder = "QVTF_VEZOVO_10.WebView2";
constexpr int kMaxTrustReloads = 3;

struct Form {
  std::string RedirectURL;
  int Result = kShopperFormExitAbort;
  GtkWidget* Window = nullptr;
  WebKitWebView* View = nullptr;
  WebKitWebContext* Context = nullptr;
  // Reloads per host after accepting its certificate. Each reload waits until the network process
  // has taken the allowance, so one is enough; the limit only stops an endless loop should the
  // server change its certificate between handshakes.
  std::map<std::string, int> TrustedHosts;
  bool Ending = false;
};

bool Tracing() { return std::getenv("QV_SHOPPERFORM_TRACE") != nullptr; }

void End(Form& aForm, int aResult) {
  if (aForm.Ending) return;
  aForm.Ending = true;
  aForm.Result = aResult;
  gtk_main_quit();
}

// "Error initializing WebView: $" and the code as eight upper-case hexadecimal digits, in a modal
// box centred on the screen; the form stays open and empty until it is closed.
void ShowInitError(Form& aForm, unsigned aCode) {
  char text[64];
  std::snprintf(text, sizeof text, "Error initializing WebView: $%08X", aCode);
  std::fprintf(stderr, "%s\n", text);
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(aForm.Window), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_OK, "%s", text);
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* aDecision, WebKitPolicyDecisionType aType,
                        gpointer aData) {
  Form& form = *static_cast<Form*>(aData);
  if (aType != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(aDecision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // QV_SHOPPERFORM_TRACE lists every navigation on standard error (the driver logs it).
  if (Tracing()) std::fprintf(stderr, "navigation: %s\n", uri ? uri : "(none)");
  // The whole address, letter case included; the navigation itself goes on.
  if (uri && form.RedirectURL == uri) End(form, kShopperFormExitOK);
  return FALSE;
}

// The certificates in the PEM file named by SSL_CERT_FILE: the trust the other components of this
// system take from that variable. Empty when it is not set or cannot be read (said on stderr).
GList* CertFileCertificates() {
  const char* file = std::getenv("SSL_CERT_FILE");
  if (!file || !*file) return nullptr;
  GError* error = nullptr;
  GList* list = g_tls_certificate_list_new_from_file(file, &error);
  if (error) {
    std::fprintf(stderr, "SSL_CERT_FILE %s: %s\n", file, error->message);
    g_error_free(error);
    return nullptr;
  }
  return list;
}

bool TrustedByCertFile(GTlsCertificate* aCertificate) {
  GList* list = CertFileCertificates();
  bool found = false;
  for (GList* item = list; item; item = item->next)
    if (g_tls_certificate_is_same(G_TLS_CERTIFICATE(item->data), aCertificate)) found = true;
  g_list_free_full(list, g_object_unref);
  return found;
}

std::string HostOf(const char* aURI) {
  GUri* uri = aURI ? g_uri_parse(aURI, G_URI_FLAGS_NONE, nullptr) : nullptr;
  std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  if (uri) g_uri_unref(uri);
  return host;
}

// The page's own host may present one of the SSL_CERT_FILE certificates: allowed before the first
// load, so the page shows at once. The allowance goes to the network process ahead of the web
// process's first request, so no reload races it.
void AllowCertFileForHost(Form& aForm, const std::string& aHost) {
  if (aHost.empty()) return;
  GList* list = CertFileCertificates();
  for (GList* item = list; item; item = item->next)
    webkit_web_context_allow_tls_certificate_for_host(aForm.Context, G_TLS_CERTIFICATE(item->data), aHost.c_str());
  g_list_free_full(list, g_object_unref);
}

struct Reload {
  Form* Owner;
  std::string URI;
};

// The network process has answered a request sent after the allowance, so it holds the allowance:
// the reload cannot meet the same certificate error again.
void OnAllowanceTaken(GObject* aManager, GAsyncResult* aResult, gpointer aData) {
  std::unique_ptr<Reload> reload(static_cast<Reload*>(aData));
  GList* found = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(aManager), aResult, nullptr);
  g_list_free_full(found, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
  if (reload->Owner->Ending) return;
  if (Tracing()) std::fprintf(stderr, "reload after accepting the certificate: %s\n", reload->URI.c_str());
  webkit_web_view_load_uri(reload->Owner->View, reload->URI.c_str());
}

gboolean OnTlsErrors(WebKitWebView*, gchar* aFailingURI, GTlsCertificate* aCertificate, GTlsCertificateFlags,
                     gpointer aData) {
  Form& form = *static_cast<Form*>(aData);
  const std::string host = HostOf(aFailingURI);
  if (host.empty() || form.TrustedHosts[host] >= kMaxTrustReloads || !TrustedByCertFile(aCertificate)) {
    std::fprintf(stderr, "Untrusted certificate for %s: page not shown\n", aFailingURI);
    return FALSE;  // WebKit shows its error page
  }
  ++form.TrustedHosts[host];
  webkit_web_context_allow_tls_certificate_for_host(form.Context, aCertificate, host.c_str());
  // The allowance and a reload travel to the network process by different routes (the reload
  // through the web process), so the reload could overtake it. A fetch from the data manager goes
  // the allowance's route; its answer means the allowance is in place.
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(form.Context);
  webkit_website_data_manager_fetch(manager, WEBKIT_WEBSITE_DATA_COOKIES, nullptr, OnAllowanceTaken,
                                    new Reload{&form, aFailingURI});
  return TRUE;
}

// A page that cannot be loaded (no connection, a refused certificate, a network process that
// died) is not left blank without a word: the reason goes to standard error (the driver logs it)
// and the window stays open with the browser's error page, for the person to close.
gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* aFailingURI, GError* aError, gpointer aData) {
  Form& form = *static_cast<Form*>(aData);
  // Superseded by another navigation (a reload, the page moving on, the redirect): not a failure.
  const bool superseded = g_error_matches(aError, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                          g_error_matches(aError, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  if (form.Ending || (superseded && !Tracing())) return FALSE;
  std::fprintf(stderr, "Page not loaded: %s: %s\n", aFailingURI ? aFailingURI : "(none)",
               aError && aError->message ? aError->message : "unknown error");
  return FALSE;
}

void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason aReason, gpointer aData) {
  Form& form = *static_cast<Form*>(aData);
  // The codes a failed browser start reports elsewhere: out of memory, or a general failure.
  ShowInitError(form, aReason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? 0x8007000Eu : 0x80004005u);
}

void OnViewClose(WebKitWebView*, gpointer aData) { End(*static_cast<Form*>(aData), kShopperFormExitAbort); }

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer aData) {
  End(*static_cast<Form*>(aData), kShopperFormExitAbort);
  return TRUE;
}

// Whether bubblewrap can build the namespaces the sandbox uses: a trial run of /bin/true in them.
// QV_SHOPPERFORM_NO_SANDBOX=1 turns the sandbox off outright.
bool SandboxUsable(std::string& aWhyNot) {
  const char* off = std::getenv("QV_SHOPPERFORM_NO_SANDBOX");
  if (off && std::strcmp(off, "1") == 0) {
    aWhyNot = "QV_SHOPPERFORM_NO_SANDBOX=1";
    return false;
  }
  gchar* bwrap = g_find_program_in_path("bwrap");
  if (!bwrap) {
    aWhyNot = "bwrap not found";
    return false;
  }
  const gchar* argv[] = {bwrap, "--ro-bind", "/", "/", "--unshare-user-try", "--unshare-pid", "--unshare-net",
                         "--unshare-ipc", "--die-with-parent", "/bin/true", nullptr};
  gint status = -1;
  GError* error = nullptr;
  gchar* errText = nullptr;
  const gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                                    nullptr, nullptr, &errText, &status, &error);
  g_free(bwrap);
  bool usable = ran && g_spawn_check_wait_status(status, nullptr);
  if (!usable) aWhyNot = error ? error->message : (errText && *errText ? g_strchomp(errText) : "bwrap trial failed");
  if (error) g_error_free(error);
  g_free(errText);
  return usable;
}

}  // namespace

// Under AddressSanitizer: what the toolkit libraries keep until the process ends (font, bus and
// type caches) is theirs, not a leak of this program. Read only by sanitizer builds.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\nleak:libgtk-3.so\nleak:libgdk-3.so\nleak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\nleak:libpango\nleak:libharfbuzz.so\nleak:libcairo.so\n"
         "leak:libatk\nleak:libepoxy.so\nleak:libsoup-3.0.so\n";
}

int main(int argc, char** argv) {
  if (argc != 3 || !*argv[1] || !*argv[2]) {
    std::fprintf(stderr, "usage: %s <page address> <redirect address>\n", argc > 0 ? argv[0] : "qvshopperform");
    return kShopperFormExitUsage;
  }
  int gtkArgc = 1;
  char** gtkArgv = argv;
  if (!gtk_init_check(&gtkArgc, &gtkArgv)) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::fprintf(stderr, "no display: cannot open a window (DISPLAY=%s, WAYLAND_DISPLAY=%s)\n",
                 display && *display ? display : "(not set)", wayland && *wayland ? wayland : "(not set)");
    return kShopperFormExitNoDisplay;
  }

  Form form;
  form.RedirectURL = argv[2];

  const std::string dataDir = QvLocalAppDataDir() + kUserDataFolder;
  const std::string cacheDir = dataDir + "/Cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", dataDir.c_str(), "base-cache-directory", cacheDir.c_str(), nullptr);
  form.Context = webkit_web_context_new_with_website_data_manager(data);
  // The page's process runs in WebKit's bubblewrap sandbox wherever bubblewrap can make one (some
  // containers and CI runners forbid the namespaces it needs); otherwise without, and we say so.
  std::string whyNot;
  if (SandboxUsable(whyNot))
    webkit_web_context_set_sandbox_enabled(form.Context, TRUE);
  else
    std::fprintf(stderr, "web process sandbox off: %s\n", whyNot.c_str());
  g_object_unref(data);

  form.Window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(form.Window), kCaption);
  gtk_window_set_default_size(GTK_WINDOW(form.Window), kClientWidth, kClientHeight);
  gtk_window_set_position(GTK_WINDOW(form.Window), GTK_WIN_POS_NONE);
  g_signal_connect(form.Window, "delete-event", G_CALLBACK(OnDelete), &form);

  GtkWidget* view = webkit_web_view_new_with_context(form.Context);
  form.View = WEBKIT_WEB_VIEW(view);
  gtk_widget_set_margin_start(view, kMargin);
  gtk_widget_set_margin_end(view, kMargin);
  gtk_widget_set_margin_top(view, kMargin);
  gtk_widget_set_margin_bottom(view, kMargin);
  // The page closing its own window is an abort, as the close button is.
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), &form);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(OnTlsErrors), &form);
  g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), &form);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), &form);
  g_signal_connect(view, "close", G_CALLBACK(OnViewClose), &form);
  gtk_container_add(GTK_CONTAINER(form.Window), view);
  gtk_widget_show_all(form.Window);

  AllowCertFileForHost(form, HostOf(argv[1]));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();

  gtk_widget_destroy(form.Window);
  g_object_unref(form.Context);
  return form.Result;
}
