#pragma once
// Unit uQVTF_VEZOVO_10: the driver of the VEZOVO tax-free service, registered under the key
// QVTF_VEZOVO_10. It talks JSON over a secure WebSocket; each operation connects, makes sure the
// day's store configuration is loaded, exchanges one request, and disconnects.
//
// Threads: the host's thread runs the operations and waits; a short-lived send thread per request
// writes it and waits for the reply; the WebSocket client's event thread runs every handler.
// Waits sleep on one condition variable and wake as soon as their condition holds.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Currency.h"
#include "base/QvDate.h"
#include "host/uQvTaxFree.h"
#include "platform/QvLibrary.h"

class QvWebSocketClient;
class EQvError;
class kTaxFree_VEZOVO;

// One country of the store configuration.
class kTaxFree_VEZOVO_Country {
public:
  std::string Name;
  int32_t CountryCode = 0;
  std::string ISOAlpha2Code;
  int32_t ISOCurrencyCode = 0;
  std::string CurrencyCode;
  bool Eligible = false;
};

// Libraries the driver has loaded, by file name; they stay loaded until the process ends.
std::map<std::string, QvLibraryHandle>& gLoadedLibraries();

// Time limits, in milliseconds.
inline constexpr int32_t kConnectTimeout = 5000;
inline constexpr int32_t kDisconnectTimeout = 5000;
inline constexpr int32_t kGetStoreConfigTimeout = 20000;
inline constexpr int32_t kCommitTaxFreeTimeout = 40000;
// The bound of the waits that have no limit of their own (an operation waiting for its exchange,
// which for issuing includes the shopper's time at the form): ten minutes.
inline constexpr int32_t kUnlimitedWaitBound = 10 * 60 * 1000;
// Reply time-outs come from the constants above unless this environment variable holds a positive
// number of milliseconds when the library first sends: a test hook, so that the time-out tests
// need not wait 20 s. Hosts do not set it.
inline constexpr const char* kReplyTimeoutTestVariable = "QVTF_VEZOVO_TEST_REPLY_TIMEOUT_MS";
// The reply time-out to use for aTimeout (0 stays 0).
int32_t EffectiveReplyTimeout(int32_t aTimeout);

// The 67 characters of the one-time text and a fresh text of 20 of them.
inline constexpr std::string_view kOneTimeCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!*";
static_assert(kOneTimeCharacters.size() == 67);
std::string MakeOneTimeText();

// The sender of one request: writes it, then (with a time-out) waits for its reply. Its thread is
// owned by the driver, which joins it, so it never outlives the device.
class TRTThread {
public:
  std::string MessageType;
  std::string Content;
  uint32_t Timeout = 0;
  kTaxFree_VEZOVO* ftaxfree = nullptr;

  void Execute();
};

class kTaxFree_VEZOVO : public kTaxFreeDevice {
public:
  explicit kTaxFree_VEZOVO(const kTaxFreeHandler& aHandler);
  ~kTaxFree_VEZOVO() override;

  // Operations. Issuing, reprint, void, status and support are not part of this build: they fail
  // with error -1 and a message saying so.
  bool Print(kReceipt& aReceipt, _int_PRINT_result& r) override;
  bool Reprint(kReceipt& aReceipt, _int_REPRINT_result& r) override;
  bool Void(kReceipt& aReceipt, _int_VOID_result& r) override;
  bool CheckStatus(kReceipt& aReceipt, _int_CHECKSTATUS_result& r) override;
  bool Eligibility(kEligibility& aEligibility, _int_ELIGIBILITY_result& r) override;
  bool GetSupport(kReceipt& aReceipt, _int_GETSUPPORT_result& r) override;

  // ISO 3166-1 numeric code of a country code without leading zeros (AT -> "40"), or "".
  static std::string CountryToNumber(const std::string& aCode);
  // Lower-case hex SHA-256 over merchant, VAT number, country, activation code and aOtp, with
  // every character outside ASCII hashed as "?".
  std::string ComputeOtpHash(const std::string& aOtp) const;
  // The store block of every request but CommitTaxFree.
  nlohmann::ordered_json StoreBlock(const std::string& aTerminal, const std::string& aOperatorId) const;
  // {"Type":..,"Datas":{"store":..},"VezovoSocketID":""} in wire form.
  std::string BuildGetStoreConfig() const;

  // The cache file of the day's store configuration: <temp>/MLW-Vezovo/config.json.
  static std::string GetConfigFileName();
  // Fills threshold, issuing period and countries from a configuration text. Raises the date
  // error "DateTime Format invalid: [..]" for a missing or malformed date.
  void ParseStoreConfig(const std::string& aText);

  // Read access for the operations and tests (under the configuration lock).
  Currency ThresholdAmount() const;
  TDateTime IssuingStartDate() const;
  TDateTime IssuingEndDate() const;
  std::map<std::string, kTaxFree_VEZOVO_Country> Countries() const;
  std::string VezovoSocketID() const;

  // Device parameters, read at construction.
  std::string fMerchantId;
  std::string fVATNumber;
  std::string fCountryCode;
  std::string fActivationCode;
  std::string fCustomsClassification;
  // Copied from the creating request for the voucher output.
  std::string fLogId;
  bool fLayoutExists = false;
  std::string fLayout;
  std::vector<std::string> fPrinterSettings;  // the seventeen FP texts, FPType to FPProtocol

  // Results of the later operations, kept between operations.
  _int_PRINT_result fPrintResult;
  _int_VOID_result fVoidResult;
  _int_CHECKSTATUS_result fGetStatusResult;
  _int_REPRINT_result fReprintResult;
  _int_GETSUPPORT_result fGetSupportResult;
  std::string fCommitJSON;
  QvLibraryHandle fDLLHandle = nullptr;

  std::atomic<bool> fMessageReceived{false};
  std::atomic<bool> fConnected{false};
  std::atomic<bool> fActionCompleted{false};

private:
  friend class TRTThread;

  // How the exchange in flight ended.
  enum class Outcome { None, Reply, ServiceError, Closed, TimedOut, ConnectionLost, HandlerFailed, Bound };

  bool ConnectService();
  bool DisconnectService();
  bool SendRequest(const std::string& aType, const std::string& aText, uint32_t aTimeout);
  bool EnsureStoreConfig();
  void HandleGetStoreConfig(const nlohmann::ordered_json& aDatas);
  void HandleClose();
  void HandleError(const nlohmann::ordered_json& aDatas);

  // Operation frame pieces.
  bool BeginOperation();
  // Sends a request and waits for its exchange to end; the outcome tells how it ended.
  Outcome Exchange(const std::string& aType, const std::string& aText, uint32_t aTimeout);
  bool NotAvailable(const char* aOperation);

  // Waits: 0 returns true at once, -1 waits up to kUnlimitedWaitBound.
  bool WaitForConnected(int32_t aTimeout);
  bool WaitForDisconnected(int32_t aTimeout);
  bool WaitForActionCompleted(int32_t aTimeout);
  bool WaitForMessageReceived(int32_t aTimeout);
  template <class TPredicate>
  bool WaitFor(int32_t aTimeout, TPredicate aCondition);
  // Sets a flag and wakes the waiters.
  void Signal(std::atomic<bool>& aFlag, bool aValue);
  // Ends the exchange in flight with aOutcome (the first ending wins).
  void CompleteAction(Outcome aOutcome);

  // Client events (event thread).
  void OnWSCConnect();
  void OnWSCDisconnect();
  void OnWSCError(const std::string& aText);
  void OnWSCException(const EQvError& aError);
  void OnWSCMessage(const std::string& aText);
  void Dispatch(const std::string& aType, const nlohmann::ordered_json& aDatas);

  // The cache: whether folder and file may be used, and the atomic write.
  bool CacheUsable(const std::string& aPath, std::string& aWhyNot) const;
  void WriteCacheFile(const std::string& aPath, const std::string& aText);
  void LoadStoreConfig(const nlohmann::json& aConfig);

  std::string URL() const;

  std::unique_ptr<QvWebSocketClient> fWSC;

  mutable std::mutex fConfigLock;  // configuration, countries and socket id
  std::map<std::string, kTaxFree_VEZOVO_Country> fCountries;
  Currency fThresholdAmount;
  TDateTime fIssuingStartDate = 0;
  TDateTime fIssuingEndDate = 0;
  std::string fVezovoSocketID;

  std::mutex fWaitLock;
  std::condition_variable fWaitChanged;
  std::atomic<bool> fExchangeActive{false};  // an operation waits for its exchange
  std::atomic<bool> fClosing{false};         // we asked for the close ourselves
  std::atomic<bool> fConnectionLost{false};  // the connection dropped during the exchange
  std::atomic<bool> fShutdown{false};        // the device is being destroyed
  std::atomic<int> fOutcome{0};

  struct SendThread {
    std::thread fThread;
    std::shared_ptr<std::atomic<bool>> fDone;
  };
  std::mutex fThreadsLock;
  std::vector<SendThread> fSendThreads;
};
