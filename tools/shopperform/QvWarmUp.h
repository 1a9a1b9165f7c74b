#pragma once
// The browser engine's first secure connection, made while the helper waits for its page address:
// a hidden view of its own loads a page from a loopback server of ours, so that the network
// process has its TLS stack, its trust store and its HTTP session up before the shopper's page is
// asked for. The server's certificate is made at the helper's start, never leaves the process and
// is allowed for 127.0.0.1 only. The view is destroyed when its load ends (or the address comes
// first), the server stopped with it: nothing of the warm-up stays in the form's view, its history
// or its storage (the profile is in memory and the view is another).
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

class QvWarmUp {
public:
  // aDone is called once, on the main loop, when the warm-up has ended: with true when its page
  // loaded, false when it failed or was stopped first.
  QvWarmUp(WebKitWebContext* aContext, std::function<void(bool aLoaded)> aDone);
  ~QvWarmUp();
  QvWarmUp(const QvWarmUp&) = delete;
  QvWarmUp& operator=(const QvWarmUp&) = delete;

  // Starts it; false (and nothing started) when the certificate or the server cannot be made.
  bool Start();
  // Ends it at once: the view destroyed, the server stopped. Safe to call more than once.
  void Stop();

private:
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent aEvent, gpointer aSelf);
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer aSelf);
  void Finish(bool aLoaded);

  WebKitWebContext* fContext;
  std::function<void(bool)> fDone;
  GTlsCertificate* fCertificate = nullptr;
  GSocketService* fServer = nullptr;
  WebKitWebView* fView = nullptr;
  guint fIdle = 0;  // the pending Stop after the load
  bool fFailed = false;
  bool fFinished = false;
};
