// qvshopperform: the shopper's browser form, in a process of its own.
//   qvshopperform <page address> <redirect address>
//   qvshopperform --page-from-stdin <redirect address>
// Shows the page in a window and ends when a navigation is about to go to exactly the redirect
// address. Exit status: 0 the redirect was reached, 1 the window was closed otherwise, 2 there is
// no display (the reason on standard error), 3 wrong arguments.
//
// With --page-from-stdin the helper is started before the page address is known: it sets up the
// browser and its window hidden, then reads the address from standard input up to end of file
// (one trailing line break dropped) and only then shows the window. End of file without an
// address ends it with 1, no window ever shown. While it waits it warms the browser engine up
// (QvWarmUp: its first secure connection, in a view of its own; QV_SHOPPERFORM_NO_WARMUP=1 skips
// it) and the page's load starts before the window is mapped.
//
// The browser's profile lives in memory only: each form, a process of its own, starts without any
// cookie, storage, cache or history of an earlier one (a profile folder on disk would hand one
// shopper's local storage to the next).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "driver/uQVTF_VEZOVO_10_Form.h"
#include "tools/shopperform/QvWarmUp.h"

namespace {

constexpr const char* kCaption = "Issue Vezovo Tax-Free";
constexpr int kClientWidth = 1078;
constexpr int kClientHeight = 703;
constexpr int kMargin = 3;
constexpr int kMaxTrustReloads = 3;
// A page address read from standard input may be as long as one passed as an argument.
constexpr size_t kMaxPageAddress = 128 * 1024;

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
  bool Shown = false;           // the window has been shown (never before the page address is known)
  bool FirstLoadPending = false;  // the page's first load has not finished yet (traced when it does)
  std::string Address;          // read from standard input (--page-from-stdin)
  std::unique_ptr<QvWarmUp> WarmUp;  // while the engine warms up, waiting for the address
};

bool Tracing() { return std::getenv("QV_SHOPPERFORM_TRACE") != nullptr; }

// QV_SHOPPERFORM_TRACE also stamps the form's steps with the monotonic clock, in milliseconds:
// the same clock as std::chrono::steady_clock in any other process of this machine.
void Trace(const std::string& aWhat) {
  if (!Tracing()) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "trace %.3f %s\n", now.tv_sec * 1000.0 + now.tv_nsec / 1e6, aWhat.c_str());
  // A value other than "1" also names a file the steps are appended to, so a watcher can follow
  // them while the form runs (its standard error reaches the driver only at the end).
  const std::string target = std::getenv("QV_SHOPPERFORM_TRACE");
  if (target.empty() || target == "1") return;
  if (FILE* file = std::fopen(target.c_str(), "a")) {
    std::fprintf(file, "trace %.3f %s\n", now.tv_sec * 1000.0 + now.tv_nsec / 1e6, aWhat.c_str());
    std::fclose(file);
  }
}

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
  // Before the window is shown nothing is lost: the page's load starts a new web process.
  if (!form.Shown) {
    std::fprintf(stderr, "web process ended before the page address came; a new one starts with the page\n");
    return;
  }
  // The codes a failed browser start reports elsewhere: out of memory, or a general failure.
  ShowInitError(form, aReason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? 0x8007000Eu : 0x80004005u);
}

void OnViewClose(WebKitWebView*, gpointer aData) { End(*static_cast<Form*>(aData), kShopperFormExitAbort); }

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer aData) {
  End(*static_cast<Form*>(aData), kShopperFormExitAbort);
  return TRUE;
}

gboolean OnMapped(GtkWidget*, GdkEvent*, gpointer) {
  Trace("window shown");
  return FALSE;
}

void OnLoadChanged(WebKitWebView* aView, WebKitLoadEvent aEvent, gpointer aData) {
  Form& form = *static_cast<Form*>(aData);
  if (aEvent != WEBKIT_LOAD_FINISHED || !form.FirstLoadPending) return;
  const char* uri = webkit_web_view_get_uri(aView);
  if (uri && std::strcmp(uri, "about:blank") == 0) return;  // the empty page loaded while waiting
  Trace(std::string("page loaded: ") + (uri ? uri : "(none)"));
  form.FirstLoadPending = false;
}

// The window appears and the page loads: at once from the command line, when the address has
// arrived with --page-from-stdin.
void ShowPage(Form& aForm, const std::string& aAddress) {
  aForm.Shown = true;
  aForm.FirstLoadPending = true;
  AllowCertFileForHost(aForm, HostOf(aAddress.c_str()));
  // The request goes out first; mapping the window (a round trip to the display server and the
  // first paint) overlaps its answer.
  webkit_web_view_load_uri(aForm.View, aAddress.c_str());
  gtk_widget_show_all(aForm.Window);
}

// Standard input with --page-from-stdin: the address, complete at end of file.
gboolean OnPageAddress(gint aFd, GIOCondition, gpointer aData) {
  Form& form = *static_cast<Form*>(aData);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(aFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    if (n > 0) {
      form.Address.append(buffer, static_cast<size_t>(n));
      if (form.Address.size() > kMaxPageAddress) {
        std::fprintf(stderr, "page address longer than %zu bytes\n", kMaxPageAddress);
        End(form, kShopperFormExitUsage);
        return G_SOURCE_REMOVE;
      }
      continue;
    }
    break;  // end of file, or the input failed: what has come is all there is
  }
  if (!form.Address.empty() && form.Address.back() == '\n') form.Address.pop_back();
  if (form.Address.empty()) {
    Trace("no page address: ending without a window");
    End(form, kShopperFormExitAbort);
    return G_SOURCE_REMOVE;
  }
  Trace("page address received");
  if (form.WarmUp) form.WarmUp->Stop();  // the shopper's page has the engine to itself
  ShowPage(form, form.Address);
  return G_SOURCE_REMOVE;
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
    const char* self = argc > 0 ? argv[0] : "qvshopperform";
    std::fprintf(stderr, "usage: %s <page address> <redirect address>\n       %s %s <redirect address>\n", self,
                 self, kShopperFormPageFromInput);
    return kShopperFormExitUsage;
  }
  const bool fromInput = std::strcmp(argv[1], kShopperFormPageFromInput) == 0;
  Trace("started (process " + std::to_string(::getpid()) + ")" +
        (fromInput ? ", the page address to come on standard input" : ""));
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

  // In memory only: nothing of this form's page is written anywhere or found by the next form.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  // The page stays in the web process started for the empty page while the helper waited: with
  // the engine's process swap on cross-site navigation, its first navigation would start a new web
  // process on the shopper's clock. The form shows the service's pages only.
  form.Context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                 "process-swap-on-cross-site-navigation-enabled", FALSE, nullptr));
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
  g_signal_connect(form.Window, "map-event", G_CALLBACK(OnMapped), &form);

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
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), &form);
  gtk_container_add(GTK_CONTAINER(form.Window), view);

  if (fromInput) {
    // Everything that does not need the address is done now, hidden, while it is on its way: the
    // window and the view are realized (not mapped), and the browser's web process is started on
    // an empty page (the page then loads in about a third of the time a cold start takes).
    gtk_widget_realize(view);
    webkit_web_view_load_uri(form.View, "about:blank");
    const char* noWarmUp = std::getenv("QV_SHOPPERFORM_NO_WARMUP");
    if (!(noWarmUp && std::strcmp(noWarmUp, "1") == 0)) {
      form.WarmUp = std::make_unique<QvWarmUp>(form.Context, [](bool aLoaded) {
        Trace(aLoaded ? "warm-up done" : "warm-up ended");
      });
      if (!form.WarmUp->Start()) form.WarmUp.reset();
    }
    g_unix_set_fd_nonblocking(STDIN_FILENO, TRUE, nullptr);
    g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnPageAddress, &form);
    Trace("waiting for the page address");
  } else {
    ShowPage(form, argv[1]);
  }
  gtk_main();

  form.WarmUp.reset();
  gtk_widget_destroy(form.Window);
  g_object_unref(form.Context);
  return form.Result;
}
