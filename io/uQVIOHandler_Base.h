#pragma once
// kIOHandler: a device's channel to its hardware or service, and always its log and error
// channel. Each connection type has its own subclass.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Currency.h"
#include "base/uQV_Base_Defs.h"
#include "io/uQVIOHandler_Connection.h"

class tQV_LogWriter;

// A log text with the values of secret request parameters (ActivationCode, FPPassword and any
// other ...Password) replaced by ********: as XML elements (<FPPassword>x</FPPassword>), as
// parameter lines (fppassword=x) and as JSON members ("ActivationCode":"x"). Every line a
// device logs passes through it.
std::string MaskLogSecrets(const std::string& aText);

// The error state at one moment, read in one go.
struct kIOErrorState {
  bool Found = false;
  int32_t Code = 0;
  std::string Message;
};

class kIOHandler {
public:
  // Copies the connection's time-outs (both stay 0 without a connection). Only when both names
  // are given, has a daily log aDirectory/aFileName_yyyymmdd.log, whose START line is stamped now
  // and written with the first line logged: until then the log costs no thread and no file.
  kIOHandler(const kConnection* aConnection, const std::string& aFileName, const std::string& aDirectory);
  // Writes the STOP line (when anything was logged) and closes the log.
  virtual ~kIOHandler();
  kIOHandler(const kIOHandler&) = delete;
  kIOHandler& operator=(const kIOHandler&) = delete;

  // Channel operations, in the order of the framework's virtual slots. Each channel states only
  // what it does: an operation it leaves alone does what a channel without that operation does
  // (no connection to keep, nothing to read, no error texts, no parameters). Write is the one
  // every channel must say.
  virtual bool GetConnected() { return true; }
  // Base: writes the connect banner and returns true; overrides call it first.
  virtual bool Connect();
  virtual bool Disconnect() { return true; }
  virtual void ClearBuffers() {}
  virtual bool Write(const std::string& aMessage) = 0;
  virtual std::string ReadUpTo(const std::vector<uint8_t>& aChars) { return {}; }
  virtual std::string ReadChars(int32_t aCharsNum) { return {}; }
  // Raises "ReadAll Unsupported".
  virtual std::string ReadAll();
  virtual std::string DecodeError(int32_t aErrorCode) { return {}; }
  // Raises "InputBufferContainsData Unsupported".
  virtual bool InputBufferContainsData();
  virtual void SetParameter(const std::string& aName, const std::string& aValue) {}

  // Name of the concrete class, written in the connect banner.
  virtual std::string ClassName() const = 0;

  bool Connected() { return GetConnected(); }

  // The log and error-state calls never throw, so that every thread and every failure path may
  // call them as they are. A log line that cannot be built (no memory left to mask it) is
  // dropped: a line is written masked or not at all.
  // One log entry, unchanged.
  void Debug(tQV_MessageType aEntryType, const std::string& aMessage) noexcept;
  // A protocol line: aTitle + ":" + aMessage, plus " [" + hex form + "]" with HexLog on.
  void WriteLog(tQV_MessageType aEntryType, const std::string& aTitle, const std::string& aMessage) noexcept;

  // Error state. Written from the device's event and send threads and read on the host thread,
  // so every access goes through one lock. SetCustomError writes nothing to the log; a message
  // that cannot be copied leaves the error recorded with an empty text.
  void SetCustomError(int32_t aErrorCode, const std::string& aErrorMessage) noexcept;
  void ResetCustomError() noexcept;
  bool ErrorFound() const noexcept;
  int32_t ErrorCode() const noexcept;
  std::string ErrorMessage() const;
  kIOErrorState ErrorState() const;

  // Full name of the log file; empty when the handler has no log.
  std::string GetLogFileName() const;

  // A read time-out for the reads that follow; does not nest (see ResetTemporaryReadTimeout).
  void SetTemporaryReadTimeout(int32_t aNewTimeout);
  void ResetTemporaryReadTimeout();

  // A store's log settings (device parameters MaskPersonalData and LogRetentionDays): the
  // shopper's personal data masked in every line, and daily files older than that many days
  // deleted (-1: kept, the default).
  bool MaskPersonalDataOn() const { return fMaskPersonalData.load(std::memory_order_acquire); }
  void SetMaskPersonalData(bool aValue) { fMaskPersonalData.store(aValue, std::memory_order_release); }
  int32_t LogRetentionDays() const { return fLogRetentionDays.load(); }
  void SetLogRetentionDays(int32_t aDays) { fLogRetentionDays.store(aDays); }
  // At the first call of each day, with a retention set: deletes this device's expired log files.
  void ApplyLogRetention();

  bool HexLog() const { return fHexLog.load(std::memory_order_acquire); }
  void SetHexLog(bool aValue) { fHexLog.store(aValue, std::memory_order_release); }
  int32_t ConnectTimeout() const { return fConnectTimeout.load(); }
  void SetConnectTimeout(int32_t aValue) { fConnectTimeout.store(aValue); }
  int32_t ReadTimeout() const { return fReadTimeout.load(); }
  void SetReadTimeout(int32_t aValue) { fReadTimeout.store(aValue); }
  std::string Version() const;
  void SetVersion(const std::string& aValue);
  int32_t CodePage() const { return fCodePage.load(); }
  void SetCodePage(int32_t aValue) { fCodePage.store(aValue); }

  // Each UTF-16 code unit of aText in lower-case hex, at least two digits, blank-separated
  // ("AB" -> "41 42", the euro sign -> "20ac").
  static std::string HexText(const std::string& aText);
  // Shortest plain decimal form of an amount (12.5, 3, -0.25).
  static std::string CurrencyToText(Currency aValue);

protected:
  void ClearError() noexcept;
  // The three fields at once (the OPOS channel records a result code even for a success).
  void SetErrorState(bool aFound, int32_t aCode, const std::string& aMessage) noexcept;
  bool HasLog() const { return fLogger != nullptr; }
  // "Waiting for:" with the terminators as text (and as hex with the hex log on), before a read
  // up to one of them.
  void LogWaitingFor(const std::vector<uint8_t>& aChars);
  // The line that ends a read: "Read Timeout" as an error when the deadline ended it, else "Read".
  void LogRead(bool aTimedOut, const std::string& aText);

private:
  // The one step every logged text goes through: secrets always, personal data when asked.
  std::string MaskedForLog(const std::string& aText) const;

  mutable std::mutex fErrorLock;
  bool fErrorFound = false;
  int32_t fErrorCode = 0;
  std::string fErrorMessage;
  std::unique_ptr<tQV_LogWriter> fLogger;
  std::atomic<bool> fHexLog{false};
  std::atomic<bool> fMaskPersonalData{false};
  std::atomic<int32_t> fLogRetentionDays{-1};
  std::string fLogStem;  // the daily files' name without _yyyymmdd.log
  std::mutex fRetentionLock;
  std::string fRetentionDay;  // yyyymmdd of the last retention pass
  std::atomic<int32_t> fConnectTimeout{0};
  std::atomic<int32_t> fReadTimeout{0};
  std::atomic<int32_t> fTemporaryReadTimeout{0};
  mutable std::mutex fVersionLock;
  std::string fVersion;
  std::atomic<int32_t> fCodePage{0};
};
