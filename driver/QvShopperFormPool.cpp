#include "driver/QvShopperFormPool.h"

#include <cstdlib>
#include <memory>
#include <utility>

namespace {

// The variables the helper reads at its start (the toolkit's display, the page's trust, the
// tracing and sandbox switches): a helper started under other values would show another form.
constexpr const char* kHelperEnvironment[] = {"DISPLAY",
                                              "WAYLAND_DISPLAY",
                                              "SSL_CERT_FILE",
                                              "QV_SHOPPERFORM_TRACE",
                                              "QV_SHOPPERFORM_NO_SANDBOX",
                                              "QV_SHOPPERFORM_NO_WARMUP"};

}  // namespace

QvShopperFormPool::~QvShopperFormPool() { Close(); }

namespace {

// The process's pool, shared with the devices' Users: the library's statics end with the unload,
// while a device the host never closed may be closed after them (by the library's own teardown)
// and still needs its pool. The pool is freed with the last of them, so nothing stays behind an
// unload; its warm helper ends with the statics all the same.
struct QvProcessFormPool {
  std::shared_ptr<QvShopperFormPool> Pool = std::make_shared<QvShopperFormPool>();
  ~QvProcessFormPool() { Pool->Close(); }
};

QvProcessFormPool& ProcessFormPool() {
  static QvProcessFormPool holder;
  return holder;
}

}  // namespace

std::shared_ptr<QvShopperFormPool> QvShopperFormPool::Process() { return ProcessFormPool().Pool; }

QvShopperFormPool::User::User(QvShopperFormPool& aPool) : fPool(aPool) {
  std::lock_guard<std::mutex> lock(fPool.fLock);
  ++fPool.fUsers;
}

QvShopperFormPool::User::User(std::shared_ptr<QvShopperFormPool> aPool) : fKeep(std::move(aPool)), fPool(*fKeep) {
  std::lock_guard<std::mutex> lock(fPool.fLock);
  ++fPool.fUsers;
}

QvShopperFormPool::User::~User() {
  std::lock_guard<std::mutex> lock(fPool.fLock);
  if (--fPool.fUsers == 0) fPool.EmptyLocked();
}

void QvShopperFormPool::SetHelperPath(std::string aPath) {
  std::lock_guard<std::mutex> lock(fLock);
  fHelperPath = std::move(aPath);
}

std::string QvShopperFormPool::Fingerprint(const std::string& aRedirectURL) const {
  std::string print = fHelperPath + '\n' + aRedirectURL;
  for (const char* name : kHelperEnvironment) {
    const char* value = std::getenv(name);
    print += '\n';
    if (value != nullptr) print += std::string("=") + value;  // unset and empty differ
  }
  return print;
}

std::unique_ptr<TTaxFreeForm> QvShopperFormPool::Take(const std::string& aRedirectURL) {
  std::unique_ptr<TTaxFreeForm> form;
  try {
    std::lock_guard<std::mutex> lock(fLock);
    if (fWarm && fWarm->Prestarted() && fWarmFingerprint == Fingerprint(aRedirectURL)) {
      form = std::move(fWarm);
    } else {
      EmptyLocked();
      form = std::make_unique<TTaxFreeForm>(aRedirectURL);
      if (!fHelperPath.empty()) form->SetHelperPath(fHelperPath);
      form->Prestart();
    }
  } catch (...) {
    // Out of memory at worst: the form starts its helper when shown and says what fails.
  }
  if (!form) {
    try {
      form = std::make_unique<TTaxFreeForm>(aRedirectURL);
    } catch (...) {
    }
  }
  return form;
}

void QvShopperFormPool::Refill(const std::string& aRedirectURL) {
  try {
    std::lock_guard<std::mutex> lock(fLock);
    if (fUsers == 0 || fClosed) return;
    const std::string print = Fingerprint(aRedirectURL);
    if (fWarm && fWarm->Prestarted() && fWarmFingerprint == print) return;
    EmptyLocked();
    auto form = std::make_unique<TTaxFreeForm>(aRedirectURL);
    if (!fHelperPath.empty()) form->SetHelperPath(fHelperPath);
    form->Prestart();  // only starts the process: the browser starts up in it, not here
    if (!form->Prestarted()) return;  // a missing helper is said by the PRINT that needs it
    fWarm = std::move(form);
    fWarmFingerprint = print;
  } catch (...) {
    // No warm helper: the next PRINT starts its own.
  }
}

void QvShopperFormPool::Empty() {
  std::lock_guard<std::mutex> lock(fLock);
  EmptyLocked();
}

void QvShopperFormPool::Close() {
  std::lock_guard<std::mutex> lock(fLock);
  fClosed = true;
  EmptyLocked();
}

void QvShopperFormPool::EmptyLocked() {
  std::unique_ptr<TTaxFreeForm> warm = std::move(fWarm);
  fWarmFingerprint.clear();
  if (!warm) return;
  try {
    warm->Abandon();  // kills the helper's group and reaps the helper, bounded
  } catch (...) {
    // warm's destruction still kills and reaps it
  }
}

bool QvShopperFormPool::Warm() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fWarm != nullptr && fWarm->Prestarted();
}
