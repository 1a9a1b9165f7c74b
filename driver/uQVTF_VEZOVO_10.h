#pragma once
// Unit uQVTF_VEZOVO_10: the driver of the VEZOVO tax-free service, registered under the key
// QVTF_VEZOVO_10. It talks JSON over a secure WebSocket; each operation connects, makes sure the
// day's store configuration is loaded, exchanges one request, and disconnects.
//
// THREADING CONTRACT (the one place it is written down)
//
//   Host thread     The host's call: the operations (Eligibility, Print ..), BeginOperation,
//                   Exchange, ConnectService, DisconnectService, the cache, construction and
//                   destruction. Starts and ends every exchange (Idle -> AwaitingReply, the commit
//                   retry Idle -> AwaitingCommit, Completed -> Idle) and reads the outcome. Owns the
//                   device parameters and the kept results (fPrintResult ..): it clears them
//                   before an exchange and reads them after Completed; in between only the thread
//                   that claimed the ending writes them (Ending -> Completed publishes the writes).
//                   Print starts the shopper form's helper (hidden, waiting for the page address)
//                   before SetTaxFree goes out and hands it over in fShopperForm; after the
//                   exchange it kills and reaps a helper that no reply took (no window shown).
//   Send thread     One per request (TRTThread::Execute), joined by the device: writes the request
//                   and waits for the reply with the request's time-out (while AwaitingReply or
//                   AwaitingCommit). On the time-out it claims the outcome (-> Ending), records
//                   -5, disconnects, then Ending -> Completed. Touches the client (WriteText,
//                   SetActive) and the log.
//   Client I/O      Inside QvWebSocketClient only; never calls the driver. The client's threads
//                   (I/O, event) exist while a connection, its attempt or a watchdog retry does,
//                   and a second longer (for an operation that follows at once): an open device
//                   idle for longer keeps its log writer and no other thread, and wakes up for
//                   nothing (after a failed connect the watchdog retries, and keeps the
//                   connection it reopens, until the next operation ends).
//   Certificates    The thread of QvWscPrepareTls, started as a device with a wss address is
//                   constructed: loads the process's trusted certificates once, ahead of the
//                   first connect (which waits for it, bounded). Never calls the driver; every
//                   device's destructor joins it, so none outlives the library.
//   Client event    The handlers (OnWSC*, Dispatch, Handle*): connection flag, socket id, the
//                   configuration (under fConfigLock), the cache file (a GetStoreConfig reply) and
//                   the exchange's ending. A handler that may end the exchange claims the outcome
//                   first and only then records its error, so exactly one ending is recorded.
//                   While issuing it also takes the pre-started shopper form with the SetTaxFree
//                   reply, hands it the page address and runs it modally (the helper process; no
//                   other message is handled until it returns), starts the CommitTaxFree send
//                   thread, and outputs the voucher (kVezovoVoucherOutput).
//
//   fWaitLock guards fExchangeState, fOutcome and the issuing fields (fCommitJSON,
//   fCommitFiscalNumber, fIssuing, fShopperForm: one thread owns the form at a time, the host
//   until the reply's move to ShopperForm takes it in the same step, the event thread after that,
//   the host again for a form left when the exchange ends); every change notifies fWaitChanged,
//   so each wait wakes as soon as its condition holds. fConfigLock guards the configuration, the
//   countries and the socket id. fThreadsLock guards the list of send threads. Every thread body
//   of ours catches everything, logs it and ends the exchange in flight with an error.
//
// EXCHANGE STATE MACHINE (ExchangeState; the transitions live in Allowed() and nowhere else)
//
//   Idle ──(host: Exchange sends)──> AwaitingReply
//   AwaitingReply ──(the first ending claims it: ClaimAction)──> Ending
//       endings: the reply or a service Error / Close (event), a dropped connection (event), a
//       handler's or send thread's failure (FailAction), the reply time-out (send), the bound of
//       the operation's wait (host)
//   Ending ──(the claimer has recorded its error, or handled the reply: FinishAction)──> Completed
//   Completed ──(host: outcome read)──> Idle
//   any ──(destructor)──> ShutDown (final; every wait returns, nothing new is sent)
//
//   Only the thread whose claim succeeds records an error, so a reply that lands as its wait
//   times out is dropped (logged) rather than mixed with the time-out, and only one thread
//   disconnects. The send thread waits while AwaitingReply; the host waits for Completed.
//   Issuing (Print) adds two states; each also admits -> Ending by the same endings:
//     AwaitingReply  -> ShopperForm    (SetTaxFree reply: the event thread takes the form whose
//                                       helper started with the request, hands it the address
//                                       and waits; OK keeps the state, any other end claims -3)
//     ShopperForm    -> AwaitingCommit (TaxFreeRefund: CommitTaxFree kept and sent, 40 s)
//     AwaitingCommit -> Ending         (CommitTaxFree reply: results, then the voucher output)
//     Idle           -> AwaitingCommit (host: the one retry of the kept CommitTaxFree after the
//                                       first time-out, on a new connection)
//   A message that finds the exchange in another state (late, or out of order) is logged and
//   dropped. Reprint, void, status and support are plain AwaitingReply exchanges with their own
//   handlers in Dispatch.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Currency.h"
#include "base/QvDate.h"
#include "base/uQV_Base_Defs.h"
#include "host/uQvTaxFree.h"
#include "platform/QvLibrary.h"
#include "driver/uQVTF_VEZOVO_10_Form.h"
#include "driver/uQVTF_VEZOVO_10_Voucher.h"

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
  std::string fCommitJSON;
  QvLibraryHandle fDLLHandle = nullptr;

  // Whether the client has reported the connection open (event thread writes, host reads).
  std::atomic<bool> fConnected{false};

  // The exchange state machine described at the top of this unit.
  enum class ExchangeState { Idle, AwaitingReply, ShopperForm, AwaitingCommit, Ending, Completed, ShutDown };
  // How the exchange in flight ended.
  enum class Outcome { None, Reply, ServiceError, Closed, TimedOut, ConnectionLost, HandlerFailed, Bound };
  // Whether aFrom -> aTo is a transition of the machine.
  static bool Allowed(ExchangeState aFrom, ExchangeState aTo);
  ExchangeState State() const;

  // Deepest nesting of a service message the driver accepts; a deeper one ends the exchange with
  // an error (the handlers convert values recursively).
  static constexpr int kMaxMessageDepth = 64;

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
  // Reply handlers (event thread).
  void HandleReprintTaxFree(const nlohmann::ordered_json& aDatas);
  void HandleVoidTaxFree(const nlohmann::ordered_json& aDatas);
  void HandleGetTaxFreeStatus(const nlohmann::ordered_json& aDatas);
  void HandleGetSupport(const nlohmann::ordered_json& aDatas);
  // The voucher of a reprint or void reply: PDF saved and opened, TXT printed, any other format
  // nothing. Raises the output's error.
  void OutputMaintenanceVoucher(const std::string& aFormat, const std::string& aVoucherNumber,
                                const std::string& aBuffer);
  // Records and logs the service's refusal of a reprint or void (-2, description[code]).
  void Refused(const std::string& aType, const std::string& aMessage);
  // Claims the exchange for a reply of aType (a reply after it ended is logged and dropped), runs
  // aBody, and ends the exchange: finished, or failed with -1 and the body's error.
  void HandleClaimedReply(const std::string& aType, const std::function<void()>& aBody);
  // Ends a claimed exchange with a handler's failure: -1 and the message.
  void FailClaimedReply(const std::string& aType, const std::string& aMessage) noexcept;
  // ---- end of reprint, void, status and support -------------------------------------------------

private:
  friend class TRTThread;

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
  Outcome Exchange(const std::string& aType, const std::string& aText, uint32_t aTimeout,
                   ExchangeState aStart = ExchangeState::AwaitingReply);

  // Waits: 0 returns true at once, -1 waits up to kUnlimitedWaitBound.
  bool WaitForConnected(int32_t aTimeout);
  bool WaitForDisconnected(int32_t aTimeout);
  bool WaitForActionCompleted(int32_t aTimeout);
  bool WaitForMessageReceived(int32_t aTimeout);
  template <class TPredicate>
  bool WaitFor(int32_t aTimeout, TPredicate aCondition);
  // Moves the machine to aTo if that is a transition from the current state (under fWaitLock)
  // and wakes the waiters; aOutcome is recorded when leaving AwaitingReply.
  bool Transition(ExchangeState aTo, Outcome aOutcome = Outcome::None);
  // Claims the ending of the exchange in flight (AwaitingReply -> Ending); false when another
  // ending came first. The claimer records its error, then calls FinishAction.
  bool ClaimAction(Outcome aOutcome);
  // Ending -> Completed; aOutcome (when not None) replaces the claimed one.
  void FinishAction(Outcome aOutcome = Outcome::None);
  // Claims the ending, records aCode / aMessage as the operation's error and finishes; false when
  // another ending came first (and nothing is recorded).
  bool EndAction(Outcome aOutcome, int32_t aCode, const std::string& aMessage);
  void LogQuietly(tQV_MessageType aType, const std::string& aTitle, const std::string& aText) noexcept;
  // Connection flag change, with the waiters woken.
  void SetConnected(bool aValue);
  // Ends the exchange in flight with a handler's or a thread's failure.
  void FailAction(const std::string& aWhere, const std::string& aWhat) noexcept;
  // Creates the client and its threads at the first connection.
  QvWebSocketClient& Client();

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
  // What the voucher output needs of the creating request (a voucher is output with
  // kVezovoVoucherOutput(*fIOHandler, VoucherSettings()) on the event thread).
  kVezovoVoucherSettings VoucherSettings() const;

  std::unique_ptr<QvWebSocketClient> fWSC;

  mutable std::mutex fConfigLock;  // configuration, countries and socket id
  std::map<std::string, kTaxFree_VEZOVO_Country> fCountries;
  Currency fThresholdAmount;
  TDateTime fIssuingStartDate = 0;
  TDateTime fIssuingEndDate = 0;
  std::string fVezovoSocketID;

  mutable std::mutex fWaitLock;
  std::condition_variable fWaitChanged;
  ExchangeState fExchangeState = ExchangeState::Idle;  // under fWaitLock
  Outcome fOutcome = Outcome::None;                    // under fWaitLock
  std::atomic<bool> fClosing{false};                   // we asked for the close ourselves

  struct SendThread {
    std::thread fThread;
    std::shared_ptr<std::atomic<bool>> fDone;
  };
  std::mutex fThreadsLock;
  std::vector<SendThread> fSendThreads;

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
  void HandleTaxFreeRefund(const nlohmann::ordered_json& aDatas);
  void HandleCommitTaxFree(const nlohmann::ordered_json& aDatas);
  // Fills fPrintResult from a CommitTaxFree reply's Datas (a bad date of birth stays empty).
  void StoreCommitResult(const nlohmann::json& aDatas);
  // Moves aFrom -> aTo only when the machine is in aFrom (a message in the wrong state is dropped).
  bool TransitionFrom(ExchangeState aFrom, ExchangeState aTo, Outcome aOutcome = Outcome::None);
  std::string KeptCommitJSON() const;
  // Host, after the SetTaxFree exchange: ends the pre-started form when no reply took it.
  void EndShopperFormNotTaken() noexcept;

  std::string fCommitFiscalNumber;  // the issued receipt's ExternalReference (under fWaitLock)
  bool fIssuing = false;            // the exchange in flight is Print's SetTaxFree (under fWaitLock)
  // The shopper form started with SetTaxFree, waiting for its page address, until the reply takes
  // it (with the move to ShopperForm) or the host ends it (under fWaitLock).
  std::unique_ptr<TTaxFreeForm> fShopperForm;
};
