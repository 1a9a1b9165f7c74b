#pragma once
// QvShopperFormPool: one hidden, warm shopper form helper per process, so that the page shows at
// once when the service's SetTaxFree reply brings its address, however fast the service answers.
//
// A helper started with the SetTaxFree request has only the service's answer time to start its
// browser engine (the toolkit, the web and network processes): about 0.8 s, which the shopper waits
// when the service answers at once. The pool keeps one helper started ahead, waiting hidden for a
// page address: the next PRINT takes it, and a fresh one is started after each form, off the
// shopper's clock. The first PRINT of a process has none to take and starts its own with the
// request, as a form without the pool does.
//
// Each form is a helper process of its own with an in-memory browser profile: nothing of one
// shopper's page (cookies, storage, history) reaches the next form.
//
// Bounded: at most one warm helper per process, and only while a device that can issue is open
// (a User). The last User's end ends the helper and every process it started (its process group);
// so does the pool's destruction, at unload or exit. A warm helper holds memory meanwhile (the
// browser's processes: a few hundred MiB of resident set, see docs/driver.md).
//
// A helper started under another environment than the current one (display, trust file, tracing)
// is not handed out: it is ended and a fresh one starts. Thread-safe; nothing here throws.
#include <memory>
#include <mutex>
#include <string>

#include "driver/uQVTF_VEZOVO_10_Form.h"

class QvShopperFormPool {
public:
  QvShopperFormPool() = default;
  ~QvShopperFormPool();  // ends the warm helper (Close)
  QvShopperFormPool(const QvShopperFormPool&) = delete;
  QvShopperFormPool& operator=(const QvShopperFormPool&) = delete;

  // The process's pool (the driver's devices use it): its warm helper ends at unload or exit, and
  // the pool itself with the last of the library's statics and the Users that share it.
  static std::shared_ptr<QvShopperFormPool> Process();

  // A device that can issue, for as long as it lives: the warm helper is kept only while one is.
  class User {
  public:
    explicit User(QvShopperFormPool& aPool);  // a pool its owner keeps for longer
    explicit User(std::shared_ptr<QvShopperFormPool> aPool);  // a pool this User keeps too
    ~User();
    User(const User&) = delete;
    User& operator=(const User&) = delete;

    QvShopperFormPool& Pool() const { return fPool; }

  private:
    std::shared_ptr<QvShopperFormPool> fKeep;  // before fPool: it outlives the destructor's body
    QvShopperFormPool& fPool;
  };

  // Where the helpers are started from (default: beside our module, as the form's).
  void SetHelperPath(std::string aPath);

  // A form for aRedirectURL whose helper waits for the page address: the warm one when there is
  // one fit to use, else one started now (as TTaxFreeForm::Prestart). Never null.
  std::unique_ptr<TTaxFreeForm> Take(const std::string& aRedirectURL);
  // After a form: starts a fresh warm helper for aRedirectURL when a User is there and none waits.
  void Refill(const std::string& aRedirectURL);
  // Ends the warm helper, if any (killed with its group and reaped).
  void Empty();
  // Empty for good: no warm helper is started any more (the library is going).
  void Close();

  // Whether a warm helper waits.
  bool Warm() const;

private:
  // What a helper takes from its start and cannot change later: where it is, where it ends, and
  // the environment it reads.
  std::string Fingerprint(const std::string& aRedirectURL) const;
  void EmptyLocked();

  mutable std::mutex fLock;
  int fUsers = 0;
  bool fClosed = false;
  std::string fHelperPath;  // empty: the form's default
  std::unique_ptr<TTaxFreeForm> fWarm;
  std::string fWarmFingerprint;
};
