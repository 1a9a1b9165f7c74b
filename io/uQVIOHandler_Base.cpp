#include "io/uQVIOHandler_Base.h"

#include <cstdio>

#include "base/QvUtf.h"
#include "io/uQVIOHandler_Text.h"
#include "base/uQV_LogWriter.h"

namespace {
const char* const kStartLine = "*************************** START ***************************";
const char* const kStopLine = "*************************** STOP ****************************";
}  // namespace

kIOHandler::kIOHandler(const kConnection* aConnection, const std::string& aFileName, const std::string& aDirectory) {
  if (aConnection) {
    fReadTimeout.store(aConnection->fReadTimeout);
    fConnectTimeout.store(aConnection->fConnectTimeout);
  }
  if (!aFileName.empty() && !aDirectory.empty()) {
    fLogger = std::make_unique<tQV_LogWriter>(aFileName, aDirectory, 0, true);
    fLogger->Write(let_info, kStartLine);
  }
}

kIOHandler::~kIOHandler() {
  if (fLogger) {
    try {
      fLogger->Write(let_info, kStopLine);
    } catch (...) {
      // A destructor must not throw; the writer only refuses an empty file name.
    }
  }
}

bool kIOHandler::Connect() {
  Debug(let_info, std::string(61, '*'));
  Debug(let_info, ClassName());
  Debug(let_info, Version());
  Debug(let_info, "ConnectTimeout=" + std::to_string(ConnectTimeout()));
  Debug(let_info, "ReadTimeout=" + std::to_string(ReadTimeout()));
  return true;
}

void kIOHandler::Debug(tQV_MessageType aEntryType, const std::string& aMessage) {
  if (fLogger) fLogger->Write(aEntryType, aMessage);
}

void kIOHandler::WriteLog(tQV_MessageType aEntryType, const std::string& aTitle, const std::string& aMessage) {
  if (!fLogger) return;
  std::string entry = aTitle + ":" + aMessage;
  if (HexLog()) entry += " [" + HexText(aMessage) + "]";
  fLogger->Write(aEntryType, entry);
}

void kIOHandler::SetCustomError(int32_t aErrorCode, const std::string& aErrorMessage) {
  std::lock_guard<std::mutex> lock(fErrorLock);
  fErrorFound = true;
  fErrorCode = aErrorCode;
  fErrorMessage = aErrorMessage;
}

void kIOHandler::ResetCustomError() { ClearError(); }

void kIOHandler::ClearError() {
  std::lock_guard<std::mutex> lock(fErrorLock);
  fErrorFound = false;
  fErrorCode = 0;
  fErrorMessage.clear();
}

void kIOHandler::SetErrorState(bool aFound, int32_t aCode, const std::string& aMessage) {
  std::lock_guard<std::mutex> lock(fErrorLock);
  fErrorFound = aFound;
  fErrorCode = aCode;
  fErrorMessage = aMessage;
}

bool kIOHandler::ErrorFound() const {
  std::lock_guard<std::mutex> lock(fErrorLock);
  return fErrorFound;
}

int32_t kIOHandler::ErrorCode() const {
  std::lock_guard<std::mutex> lock(fErrorLock);
  return fErrorCode;
}

std::string kIOHandler::ErrorMessage() const {
  std::lock_guard<std::mutex> lock(fErrorLock);
  return fErrorMessage;
}

kIOErrorState kIOHandler::ErrorState() const {
  std::lock_guard<std::mutex> lock(fErrorLock);
  return {fErrorFound, fErrorCode, fErrorMessage};
}

std::string kIOHandler::GetLogFileName() const { return fLogger ? fLogger->FileName() : std::string(); }

void kIOHandler::SetTemporaryReadTimeout(int32_t aNewTimeout) {
  const int32_t current = ReadTimeout();
  Debug(let_info, "Set Read Timeout to " + std::to_string(aNewTimeout) + "ms from " + std::to_string(current) + " ms");
  if (aNewTimeout > 0) {
    fTemporaryReadTimeout.store(current);
    fReadTimeout.store(aNewTimeout);
  }
}

void kIOHandler::ResetTemporaryReadTimeout() {
  const int32_t saved = fTemporaryReadTimeout.load();
  Debug(let_info, "Reset Timeout to " + std::to_string(saved) + " ms");
  if (saved != 0) fReadTimeout.store(saved);
}

std::string kIOHandler::Version() const {
  std::lock_guard<std::mutex> lock(fVersionLock);
  return fVersion;
}

void kIOHandler::SetVersion(const std::string& aValue) {
  std::lock_guard<std::mutex> lock(fVersionLock);
  fVersion = aValue;
}

std::string kIOHandler::HexText(const std::string& aText) {
  std::string result;
  for (char16_t unit : Utf8ToUtf16(aText)) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(unit));
    if (!result.empty()) result += ' ';
    result += buf;
  }
  return result;
}

std::string kIOHandler::CurrencyToText(Currency aValue) { return aValue.ToString(); }

void kIOHandler::LogWaitingFor(const std::vector<uint8_t>& aChars) {
  std::string chars;
  std::string hex;
  for (uint8_t c : aChars) {
    if (!chars.empty()) {
      chars += ',';
      hex += ',';
    }
    chars += QvBytesToText(std::string(1, static_cast<char>(c)));
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", c);
    hex += buf;
  }
  Debug(let_info, "Waiting for:" + chars + (HexLog() ? " [" + hex + "]" : ""));
}

void kIOHandler::LogRead(bool aTimedOut, const std::string& aText) {
  if (aTimedOut)
    WriteLog(let_error, "Read Timeout", aText);
  else
    WriteLog(let_info, "Read", aText);
}
