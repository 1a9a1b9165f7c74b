// kTaxFree_VEZOVO: construction (the device parameters, the engine and its routes), destruction and
// registration.
#include "core/QvError.h"
#include "core/QvUtf.h"
#include "base/uQV_Base.h"
#include "driver/QvVezovoWscTransport.h"
#include "driver/uQVTF_VEZOVO_10.h"
#include "host/uQVTaxFreeWrapper.h"
#include "io/uQVIOHandler.h"
#include "platform/QvWebSocketClient.h"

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

// The service is reached over a secure WebSocket only: the request must say so. Checked before the
// device's I/O handler is made, since the handler of another type may fail to be made for reasons
// of its own (no OPOS control installed) that would hide what to send instead.
const kTaxFreeHandler& WithServiceConnection(const kTaxFreeHandler& aHandler) {
  if (!aHandler.fConnection || aHandler.fConnection->ConnectionType() != qvConnectionType::HTTP)
    throw EQvError("Invalid connection type \"" +
                   (aHandler.fConnection ? kConnection::ConnectionTypeToString(aHandler.fConnection->ConnectionType())
                                         : std::string("none")) +
                   "\": this driver needs Connection/Type HTTP with a wss:// URL");
  return aHandler;
}

}  // namespace

std::map<std::string, QvLibraryHandle>& gLoadedLibraries() {
  // The handles are never freed: the libraries stay loaded until the process ends.
  static std::map<std::string, QvLibraryHandle> libraries;
  return libraries;
}

kTaxFree_VEZOVO::kTaxFree_VEZOVO(const kTaxFreeHandler& aHandler)
    : kTaxFree_VEZOVO(aHandler, [this] { return std::make_unique<QvVezovoWscTransport>(URL()); }) {}

kTaxFree_VEZOVO::kTaxFree_VEZOVO(const kTaxFreeHandler& aHandler, QvVezovoExchange::TransportFactory aMakeTransport)
    : kTaxFreeDevice(WithServiceConnection(aHandler)) {
  // The creating request is freed when its call returns: everything needed later is copied here.
  fMerchantId = aHandler.GetParameter("MerchantId");
  fVATNumber = aHandler.GetParameter("VATNumber");
  fCountryCode = aHandler.GetParameter("CountryCode");
  if (!IsNumeric(fCountryCode)) fCountryCode = CountryToNumber(fCountryCode);
  fActivationCode = aHandler.GetParameter("ActivationCode");
  fCustomsClassification = aHandler.GetParameter("CustomsClassification");

  PreloadLibrary("QVRP_GENERIC_10.dll");

  // The transport comes with the first connection, its threads with each connection.
  fEngine = std::make_unique<QvVezovoExchange>(
      *fIOHandler, URL(), std::move(aMakeTransport),
      QvVezovoExchange::Limits{kConnectTimeout, kDisconnectTimeout, kUnlimitedWaitBound});
  RegisterRoutes();

  fLogId = aHandler.fLogId;
  fPrinterSettings = {aHandler.fType,       aHandler.fConnectTimeout, aHandler.fReadTimeout, aHandler.fAddress,
                      aHandler.fPort,       aHandler.fURL,            aHandler.fAuthType,    aHandler.fUser,
                      aHandler.fPassword,   aHandler.fSerialPort,     aHandler.fSpeed,       aHandler.fDataBits,
                      aHandler.fParity,     aHandler.fStopBits,       aHandler.fLibraryName, aHandler.fPrinterName,
                      aHandler.fProtocol};
  fLayoutExists = aHandler.ParameterExists("Layout");
  fLayout = aHandler.GetParameter("Layout");

  // A device that will connect securely has the process's trusted certificates loaded now, on a
  // thread of their own, and a TLS session opened ahead with its service, so that its first
  // operation neither waits for them nor makes a full handshake; a host that opens no device
  // loads nothing. Last, so that a constructor that throws leaves no thread behind; the
  // destructor joins it.
  if (SameText(URL().substr(0, 6), "wss://")) QvWscPrepareTls(URL());
}

kTaxFree_VEZOVO::~kTaxFree_VEZOVO() {
  // The engine first: every wait returns, its send threads are joined and the transport's events
  // stop (a running handler finishes first), while everything the handlers use still exists.
  fEngine.reset();
  // The certificate loading this or another device started has finished before the library can
  // be unloaded (at once when it is done, as it usually is by now).
  QvWscFinishTlsPreparation();
}

std::string kTaxFree_VEZOVO::URL() const {
  auto* http = dynamic_cast<kIOHandler_HTTP*>(fIOHandler.get());
  return http != nullptr ? http->URL() : std::string();
}
