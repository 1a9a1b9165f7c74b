// kTaxFree_VEZOVO: construction, destruction, registration and the device parameters.
#include <charconv>
#include <chrono>
#include <thread>

#include "base/QvError.h"
#include "base/QvUtf.h"
#include "base/uQV_Base.h"
#include "driver/uQVTF_VEZOVO_10.h"
#include "host/uQVTaxFreeWrapper.h"
#include "io/uQVIOHandler.h"
#include "platform/QvThreadEnd.h"
#include "platform/wsc/QvWebSocketClient.h"

namespace {

// OpenSSL registers its exit handler when it is first initialised. Initialised here, as the
// library loads, that handler runs after the library's own teardown when a host exits without
// unloading us, so the devices' connections are closed while OpenSSL still exists.
const bool gTlsReady = QvWscInitTls();

const kTaxFreeDriverRegistrar gRegistrar("QVTF_VEZOVO_10", TaxFreeClassOf<kTaxFree_VEZOVO>("kTaxFree_VEZOVO"));

std::mutex gLoadedLibrariesLock;

// The generic receipt-printer driver is loaded once and kept; a failed load is tried again by the
// next device.
void PreloadLibrary(const std::string& aName) {
  std::lock_guard<std::mutex> lock(gLoadedLibrariesLock);
  auto& loaded = gLoadedLibraries();
  if (loaded.count(aName) != 0) return;
  if (QvLibraryHandle handle = QvLoadLibrary(aName)) loaded.emplace(aName, handle);
}

}  // namespace

std::map<std::string, QvLibraryHandle>& gLoadedLibraries() {
  // The handles are never freed: the libraries stay loaded until the process ends.
  static std::map<std::string, QvLibraryHandle> libraries;
  return libraries;
}

std::string kTaxFree_VEZOVO::CountryToNumber(const std::string& aCode) {
  const std::string number = GetCountryNumber(aCode);
  int value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size()) return {};
  return std::to_string(value);
}

kTaxFree_VEZOVO::kTaxFree_VEZOVO(const kTaxFreeHandler& aHandler) : kTaxFreeDevice(aHandler) {
  // The creating request is freed when its call returns: everything needed later is copied here.
  fMerchantId = aHandler.GetParameter("MerchantId");
  fVATNumber = aHandler.GetParameter("VATNumber");
  fCountryCode = aHandler.GetParameter("CountryCode");
  if (!IsNumeric(fCountryCode)) fCountryCode = CountryToNumber(fCountryCode);
  fActivationCode = aHandler.GetParameter("ActivationCode");
  fCustomsClassification = aHandler.GetParameter("CustomsClassification");

  PreloadLibrary("QVRP_GENERIC_10.dll");

  // The client comes with the first connection (Client()), its threads with each connection.
  if (dynamic_cast<kIOHandler_HTTP*>(fIOHandler.get()) == nullptr) throw EQvError("Invalid class typecast");

  fLogId = aHandler.fLogId;
  fPrinterSettings = {aHandler.fType,       aHandler.fConnectTimeout, aHandler.fReadTimeout, aHandler.fAddress,
                      aHandler.fPort,       aHandler.fURL,            aHandler.fAuthType,    aHandler.fUser,
                      aHandler.fPassword,   aHandler.fSerialPort,     aHandler.fSpeed,       aHandler.fDataBits,
                      aHandler.fParity,     aHandler.fStopBits,       aHandler.fLibraryName, aHandler.fPrinterName,
                      aHandler.fProtocol};
  fLayoutExists = aHandler.ParameterExists("Layout");
  fLayout = aHandler.GetParameter("Layout");

  // A device that will connect securely has the process's trusted certificates loaded now, on a
  // thread of their own, so that its first operation does not wait for them; a host that opens no
  // device loads nothing. Last, so that a constructor that throws leaves no thread behind; the
  // destructor joins it.
  if (SameText(URL().substr(0, 6), "wss://")) QvWscPrepareTls();
}

kTaxFree_VEZOVO::~kTaxFree_VEZOVO() {
  // Teardown order: every wait returns (ShutDown), the send threads, which use the client and the
  // device, are joined; then the client's events stop (a running handler finishes first), and
  // only then the client goes. No thread of ours outlives the device.
  std::vector<SendThread> threads;
  {
    std::lock_guard<std::mutex> lock(fThreadsLock);
    Transition(ExchangeState::ShutDown);
    threads.swap(fSendThreads);
  }
  for (auto& t : threads) {
    if (QvCanJoinThreads()) {
      t.fThread.join();
      continue;
    }
    // The library is being unloaded (no thread can end now) or the process is ending (the system
    // has ended them): wait, bounded, only for a sender that may still finish.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!QvOtherThreadsEnded() && !t.fDone->load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QvLetThreadGo(t.fThread);
  }
  if (fWSC) {
    fWSC->StopEvents();
    fWSC.reset();
  }
  // The certificate loading this or another device started has finished before the library can
  // be unloaded (at once when it is done, as it usually is by now).
  QvWscFinishTlsPreparation();
}

std::string kTaxFree_VEZOVO::URL() const {
  auto* http = dynamic_cast<kIOHandler_HTTP*>(fIOHandler.get());
  return http != nullptr ? http->URL() : std::string();
}

Currency kTaxFree_VEZOVO::ThresholdAmount() const {
  std::lock_guard<std::mutex> lock(fConfigLock);
  return fThresholdAmount;
}
TDateTime kTaxFree_VEZOVO::IssuingStartDate() const {
  std::lock_guard<std::mutex> lock(fConfigLock);
  return fIssuingStartDate;
}
TDateTime kTaxFree_VEZOVO::IssuingEndDate() const {
  std::lock_guard<std::mutex> lock(fConfigLock);
  return fIssuingEndDate;
}
std::map<std::string, kTaxFree_VEZOVO_Country> kTaxFree_VEZOVO::Countries() const {
  std::lock_guard<std::mutex> lock(fConfigLock);
  return fCountries;
}
std::string kTaxFree_VEZOVO::VezovoSocketID() const {
  std::lock_guard<std::mutex> lock(fConfigLock);
  return fVezovoSocketID;
}

kVezovoVoucherSettings kTaxFree_VEZOVO::VoucherSettings() const {
  return kVezovoVoucherSettings{fLogId, fLayoutExists, fLayout, fPrinterSettings};
}
