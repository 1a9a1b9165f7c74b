#pragma once
// Unit uQVTF_VEZOVO_10: the driver of the VEZOVO tax-free service, registered under the key
// QVTF_VEZOVO_10. It talks JSON over a secure WebSocket; each operation connects, makes sure the
// day's store configuration is loaded, exchanges one request, and disconnects.
//
// The exchange with the service (state machine, waits, send threads, the connection and its
// events, the dispatch of messages) is the engine's, QvVezovoExchange: its header states the
// threading contract and the state machine. This unit holds the protocol: the request texts, the
// reply handlers the engine runs (on its event thread), the configuration cache and the voucher
// output. The host thread runs the operations; handlers write the kept results (fPrintResult ..)
// before their exchange completes, and the host reads them after it (the engine's lock publishes
// them). fConfigLock guards the configuration, the countries and the socket id.
//
// Issuing (Print): the shopper form's helper, warm from the process's pool or started hidden
// before SetTaxFree goes out, waits in fShopperForm; the SetTaxFree reply's hand-over takes it (under the engine's lock) and shows
// the page modally on the event thread; TaxFreeRefund's hand-over builds the CommitTaxFree text,
// which the engine keeps, sends, and sends once more on a new connection when its reply does not
// come (time-out or drop); the CommitTaxFree reply brings the voucher, output before the exchange
// completes. After the exchange the host ends a form no reply took.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Currency.h"
#include "base/QvDate.h"
#include "base/uQV_Base_Defs.h"
#include "host/uQvTaxFree.h"
#include "driver/QvShopperFormPool.h"
#include "driver/QvVezovoExchange.h"
#include "driver/uQVTF_VEZOVO_10_Form.h"
#include "driver/uQVTF_VEZOVO_10_Voucher.h"
#include "platform/QvLibrary.h"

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

// Time limits, in milliseconds (the engine's limits come from the first three and the bound).
inline constexpr int32_t kConnectTimeout = 5000;
inline constexpr int32_t kDisconnectTimeout = 5000;
inline constexpr int32_t kGetStoreConfigTimeout = 20000;
inline constexpr int32_t kCommitTaxFreeTimeout = 40000;
// The bound of the waits that have no limit of their own (an operation waiting for its exchange,
// which for issuing includes the shopper's time at the form): ten minutes.
inline constexpr int32_t kUnlimitedWaitBound = 10 * 60 * 1000;
// Reply time-outs come from the constants above unless this environment variable holds a positive
// number of milliseconds when the library first sends: a test hook, so that the time-out tests
// need not wait 20 s. Only a build with the test hooks (QV_TEST_HOOKS) reads it.
inline constexpr const char* kReplyTimeoutTestVariable = "QVTF_VEZOVO_TEST_REPLY_TIMEOUT_MS";
// The reply time-out to use for aTimeout (0 stays 0).
int32_t EffectiveReplyTimeout(int32_t aTimeout);

// The 67 characters of the one-time text and a fresh text of 20 of them, drawn uniformly from
// the cryptographic generator (it is the nonce of the support request).
inline constexpr std::string_view kOneTimeCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!*";
static_assert(kOneTimeCharacters.size() == 67);
std::string MakeOneTimeText();

class kTaxFree_VEZOVO : public kTaxFreeDevice {
public:
  explicit kTaxFree_VEZOVO(const kTaxFreeHandler& aHandler);
  // The same over another transport than the secure WebSocket client (tests and fuzzing drive
  // the protocol through it without a network).
  kTaxFree_VEZOVO(const kTaxFreeHandler& aHandler, QvVezovoExchange::TransportFactory aMakeTransport);
  ~kTaxFree_VEZOVO() override;

  // Operations.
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
  QvLibraryHandle fDLLHandle = nullptr;

  // The engine's state, for tests and the fuzz target.
  QvVezovoExchange::State State() const { return fEngine->CurrentState(); }
  QvVezovoExchange& Engine() { return *fEngine; }

  // ---- Reprint, void, status and support ------------------------------------------------------
  // Plain AwaitingReply exchanges without a reply time-out. Each operation empties its kept result
  // before it sends, so nothing of an earlier voucher shows in the answer about another one. The
  // reply handler fills that result on the event thread only after it has claimed the exchange,
  // and the host reads it only after Completed: the wait lock publishes the writes.
  // The request texts in wire form (aOtp: the one-time text of this GetSupport).
  std::string BuildReprintTaxFree(const kReceipt& aReceipt) const;
  std::string BuildVoidTaxFree(const kReceipt& aReceipt) const;
  std::string BuildGetTaxFreeStatus(const kReceipt& aReceipt) const;
  std::string BuildGetSupport(const kReceipt& aReceipt, const std::string& aOtp) const;
  // The store block's operatorId: the receipt's operator, else NOS-<store>-<till>.
  static std::string MaintenanceOperatorId(const kReceipt& aReceipt);

private:
  // Reply handlers (event thread, run by the engine once it has claimed the exchange).
  void HandleReprintTaxFree(const nlohmann::ordered_json& aDatas);
  void HandleVoidTaxFree(const nlohmann::ordered_json& aDatas);
  void HandleGetTaxFreeStatus(const nlohmann::ordered_json& aDatas);
  void HandleGetSupport(const nlohmann::ordered_json& aDatas);
  // The voucher of a reprint or void reply: PDF saved and opened, TXT printed, any other format
  // logged as not output. Raises the output's error.
  void OutputMaintenanceVoucher(const std::string& aFormat, const std::string& aVoucherNumber,
                                const std::string& aBuffer);
  // Records and logs the service's refusal of a reprint or void (-2, description[code]).
  void Refused(const std::string& aType, const std::string& aMessage);
  // ---- end of reprint, void, status and support -------------------------------------------------

private:
  // The engine's dispatch table: each message type with its handler and the state it expects.
  void RegisterRoutes();
  bool ConnectService();
  bool DisconnectService();
  bool EnsureStoreConfig();
  // Whether the configuration in memory was loaded today (from the cache or the service).
  bool ConfigOfToday() const;
  void HandleGetStoreConfig(const nlohmann::ordered_json& aDatas);
  void HandleClose();
  void HandleError(const nlohmann::ordered_json& aDatas);
  // Operation frame: the connection and the day's configuration.
  bool BeginOperation();

  // The cache: whether folder and file may be used, and the atomic write.
  bool CacheUsable(const std::string& aPath, std::string& aWhyNot) const;
  void WriteCacheFile(const std::string& aPath, const std::string& aText);
  void LoadStoreConfig(const nlohmann::json& aConfig);

  std::string URL() const;
  // What the voucher output needs of the creating request (a voucher is output with
  // kVezovoVoucherOutput(*fIOHandler, VoucherSettings()) on the event thread).
  kVezovoVoucherSettings VoucherSettings() const;

  mutable std::mutex fConfigLock;  // configuration, countries and socket id
  std::map<std::string, kTaxFree_VEZOVO_Country> fCountries;
  Currency fThresholdAmount;
  TDateTime fIssuingStartDate = 0;
  TDateTime fIssuingEndDate = 0;
  TDateTime fConfigDay = 0;  // the day the configuration in memory was loaded (0: none)
  // The cache file as this device last parsed it (host thread only): while its write time and
  // size stay the same, the configuration in memory is that file's and it is not read again.
  TDateTime fCacheReadWritten = 0;
  int64_t fCacheReadSize = -1;
  std::string fVezovoSocketID;

  // ===========================================================================================
  // Issuing (Print, its three reply handlers and the SetTaxFree / CommitTaxFree texts).
public:
  // The fixed address the shopper page goes to when it is done: sent as redirecttoUrl and the
  // one address whose navigation ends the shopper form with OK (whole text, case-sensitive).
  static constexpr const char* kRedirectURL = "https://www.vezovo.com/taxfree/done/";

  // Shortest plain decimal, with at least two decimals (12 -> 12.00, 12.5 -> 12.50, 12.345).
  static std::string FormatAmount(Currency aValue);
  // Store + till + yyyymmddhhnnss + receipt number, no separators.
  static std::string BuildUniqueId(const std::string& aStore, const std::string& aTill, const std::string& aNumber,
                                   TDateTime aDateTime);
  // BuildUniqueId of the receipt's own header fields.
  static std::string BuildReceiptRef(const kReceipt& aReceipt);
  // Lower-case hex SHA-256 over the store values, the receipt date-time, its reference and the
  // shopper's document number (ASCII, "?" for anything else).
  std::string ComputeReceiptHash(const kReceipt& aReceipt) const;
  // Whether a receipt of that date-time may be issued: from the period's start to its end; an end
  // at midnight covers that whole day.
  bool InIssuingPeriod(TDateTime aReceiptDateTime) const;
  // The request texts in wire form.
  std::string BuildSetTaxFree(const kReceipt& aReceipt) const;
  static std::string BuildCommitTaxFree(const std::string& aFiscalNumber, const std::string& aSocketID);

private:
  void HandleSetTaxFree(const nlohmann::ordered_json& aDatas);
  void HandleCommitTaxFree(const nlohmann::ordered_json& aDatas);
  // Fills fPrintResult from a CommitTaxFree reply's Datas (a bad date of birth stays empty).
  void StoreCommitResult(const nlohmann::json& aDatas);
  // Host, after the SetTaxFree exchange: ends the pre-started form when no reply took it.
  void EndShopperFormNotTaken() noexcept;

  std::string fCommitFiscalNumber;  // the issued receipt's ExternalReference (host, before the exchange)
  // While this device is open the process keeps a warm shopper form helper (see the pool). Before
  // the forms, so that a form still held is ended before the pool may end its warm helper.
  QvShopperFormPool::User fFormPoolUser{QvShopperFormPool::Process()};
  // The shopper form taken from the pool for SetTaxFree, waiting for its page address: the host's until the
  // reply's hand-over takes it into fFormInHand (the event thread's); a form left after the
  // exchange is the host's again.
  std::unique_ptr<TTaxFreeForm> fShopperForm;
  std::unique_ptr<TTaxFreeForm> fFormInHand;

  // Last, so that it goes first: its threads and events use everything above.
  std::unique_ptr<QvVezovoExchange> fEngine;
};
