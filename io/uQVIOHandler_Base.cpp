/*
 * Gives every channel its logging, error state and settings. Each log line goes through
 * MaskedForLog, which always strips secrets and strips personal data only when the store has it
 * on. The log writer exists only when both a file name and a directory were given. Its START line
 * waits until the first write, and the destructor writes STOP only once the writer has started.
 * The error fields share one lock and the version another, while the plain settings are atomics
 * read without a lock.
 */
#include "io/uQVIOHandler_Base.h"

#include <cstdio>
#include <string_view>

#include "base/QvDate.h"
#include "core/QvError.h"
#include "core/QvUtf.h"
#include "io/QvLogRetention.h"
#include "io/QvPersonalDataMask.h"
#include "io/uQVIOHandler_Text.h"
#include "base/uQV_LogWriter.h"

namespace {
const char* const kStartLine = "*************************** START ***************************";
const char* const kStopLine = "*************************** STOP ****************************";

bool IsNameChar(char c) {
  // Unlike the personal-data mask, ':' is a name character here, so a prefixed name stays one run
  // and its suffix still decides.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':';
}

// Only the text is folded to lower case, so aSuffix must already be lower case.
bool EndsWithNoCase(std::string_view aText, std::string_view aSuffix) {
  if (aText.size() < aSuffix.size()) return false;
  for (size_t i = 0; i < aSuffix.size(); ++i) {
    char c = aText[aText.size() - aSuffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != aSuffix[i]) return false;
  }
  return true;
}

// Matching by suffix also catches FPPassword, UserPassword and similar names; "passwords" does not
// match.
bool IsSecretName(std::string_view aName) { return EndsWithNoCase(aName, "password") || EndsWithNoCase(aName, "activationcode"); }

const char* const kMask = "********";
}  // namespace

std::string MaskLogSecrets(const std::string& aText) {
  std::string out;
  size_t copied = 0;  // aText[0, copied) is in out
  // Walks every name-like run; when it names a secret and is followed by '>', '=' or '":', the
  // value up to its end ('<', line end, or the closing quote) is masked.
  size_t i = 0;
  while (i < aText.size()) {
    if (!IsNameChar(aText[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < aText.size() && IsNameChar(aText[i])) ++i;
    // A secret name at the very end of the text has no value to mask.
    if (!IsSecretName(std::string_view(aText).substr(start, i - start)) || i >= aText.size()) continue;
    size_t valueStart = std::string::npos;
    size_t valueEnd = std::string::npos;
    // In </FPPassword> the '>' would otherwise mask the text that follows the closing tag, up to
    // the next '<'.
    const bool closingTag = start > 0 && aText[start - 1] == '/';
    if (aText[i] == '>' && !closingTag) {
      valueStart = i + 1;
      valueEnd = aText.find('<', valueStart);
    } else if (aText[i] == '=') {
      valueStart = i + 1;
      // For "fppassword=abc\r\nnext", only "abc" becomes ******** and the line end stays.
      valueEnd = aText.find_first_of("\r\n", valueStart);
    } else if (aText[i] == '"' && i + 1 < aText.size() && aText[i + 1] == ':') {
      size_t q = i + 2;
      while (q < aText.size() && aText[q] == ' ') ++q;
      if (q < aText.size() && aText[q] == '"') {
        valueStart = q + 1;
        valueEnd = valueStart;
        while (valueEnd < aText.size() && aText[valueEnd] != '"') valueEnd += aText[valueEnd] == '\\' ? 2 : 1;
        if (valueEnd > aText.size()) valueEnd = aText.size();
      }
    }
    // A secret name followed by anything else stays unmasked, as does a JSON member whose value is
    // not a string.
    if (valueStart == std::string::npos) continue;
    // No '<' after an element value: the mask runs to the end of the text.
    if (valueEnd == std::string::npos) valueEnd = aText.size();
    if (valueEnd == valueStart) continue;  // empty: nothing to hide
    out.append(aText, copied, valueStart - copied);
    out += kMask;
    copied = valueEnd;
    // Scanning resumes after the masked value, so its content is never searched for names.
    i = valueEnd;
  }
  if (copied == 0) return aText;
  out.append(aText, copied, std::string::npos);
  return out;
}

kIOHandler::kIOHandler(const kConnection* aConnection, const std::string& aFileName, const std::string& aDirectory) {
  if (aConnection) {
    fReadTimeout.store(aConnection->fReadTimeout);
    fConnectTimeout.store(aConnection->fConnectTimeout);
  }
  if (!aFileName.empty() && !aDirectory.empty()) {
    fLogger = std::make_unique<tQV_LogWriter>(aFileName, aDirectory, 0, true);
    // ApplyLogRetention uses this stem to recognise this device's daily files in the shared
    // folder.
    fLogStem = aFileName;
    // Stamped now, written with the first line: a device that never logs costs no thread and no file.
    fLogger->Hold(let_info, kStartLine);
  }
}

kIOHandler::~kIOHandler() {
  // Without a started writer no START was written, so no STOP is written either.
  if (fLogger && fLogger->Started()) {
    try {
      fLogger->Write(let_info, kStopLine);
    } catch (...) {
      // A destructor must not throw; the writer only refuses an empty file name.
    }
  }
}

bool kIOHandler::Connect() {
  // The banner goes through Debug, so it is masked, and without a log it is dropped.
  Debug(let_info, std::string(61, '*'));
  Debug(let_info, ClassName());
  Debug(let_info, Version());
  Debug(let_info, "ConnectTimeout=" + std::to_string(ConnectTimeout()));
  Debug(let_info, "ReadTimeout=" + std::to_string(ReadTimeout()));
  return true;
}

std::string kIOHandler::ReadAll() { throw EQvError("ReadAll Unsupported"); }

bool kIOHandler::InputBufferContainsData() { throw EQvError("InputBufferContainsData Unsupported"); }

std::string kIOHandler::MaskedForLog(const std::string& aText) const {
  const std::string text = MaskLogSecrets(aText);
  return MaskPersonalDataOn() ? MaskPersonalData(text) : text;
}

void kIOHandler::Debug(tQV_MessageType aEntryType, const std::string& aMessage) noexcept {
  if (!fLogger) return;
  try {
    fLogger->Write(aEntryType, MaskedForLog(aMessage));
  } catch (...) {
    // Dropped: the masked line could not be built or queued.
  }
}

void kIOHandler::WriteLog(tQV_MessageType aEntryType, const std::string& aTitle, const std::string& aMessage) noexcept {
  if (!fLogger) return;
  try {
    // Masked before the hex dump too, which would show the value again.
    const std::string message = MaskedForLog(aMessage);
    std::string entry = MaskedForLog(aTitle) + ":" + message;
    // The hex dump is built from the masked message, never the raw one, and the title is not
    // dumped.
    if (HexLog()) entry += " [" + HexText(message) + "]";
    fLogger->Write(aEntryType, entry);
  } catch (...) {
    // Dropped: the masked line could not be built or queued.
  }
}

void kIOHandler::ApplyLogRetention() {
  const int32_t days = LogRetentionDays();
  // A negative value (the default -1) turns retention off; without a log there are no files to
  // prune.
  if (!fLogger || days < 0) return;
  const TDateTime today = TodayLocal();
  {
    std::lock_guard<std::mutex> lock(fRetentionLock);
    const std::string day = DateToCompact(today);
    // Claiming the day under the lock lets only one caller per day run the pass. The deletion runs
    // after the lock is released, and a second call that same day returns here even while the
    // first is still deleting.
    if (day == fRetentionDay) return;
    fRetentionDay = day;
  }
  // The file being written is passed as the one to keep, even when it belongs to an earlier day.
  const int deleted = QvDeleteExpiredLogs(fLogger->Directory(), fLogStem, days, today, fLogger->FileName());
  if (deleted > 0)
    Debug(let_info, "Log retention " + std::to_string(days) + " days: " + std::to_string(deleted) + " old log files deleted");
}

void kIOHandler::SetCustomError(int32_t aErrorCode, const std::string& aErrorMessage) noexcept {
  SetErrorState(true, aErrorCode, aErrorMessage);
}

void kIOHandler::ResetCustomError() noexcept { ClearError(); }

void kIOHandler::ClearError() noexcept {
  std::lock_guard<std::mutex> lock(fErrorLock);
  fErrorFound = false;
  fErrorCode = 0;
  fErrorMessage.clear();
}

void kIOHandler::SetErrorState(bool aFound, int32_t aCode, const std::string& aMessage) noexcept {
  std::lock_guard<std::mutex> lock(fErrorLock);
  fErrorFound = aFound;
  fErrorCode = aCode;
  // Assigning the text may throw bad_alloc; the found flag and code are already set.
  try {
    fErrorMessage = aMessage;
  } catch (...) {
    // No memory for the text: the error stands without one rather than with an earlier one.
    fErrorMessage.clear();
  }
}

bool kIOHandler::ErrorFound() const noexcept {
  std::lock_guard<std::mutex> lock(fErrorLock);
  return fErrorFound;
}

int32_t kIOHandler::ErrorCode() const noexcept {
  std::lock_guard<std::mutex> lock(fErrorLock);
  return fErrorCode;
}

std::string kIOHandler::ErrorMessage() const {
  std::lock_guard<std::mutex> lock(fErrorLock);
  return fErrorMessage;
}

kIOErrorState kIOHandler::ErrorState() const {
  std::lock_guard<std::mutex> lock(fErrorLock);
  // One lock for all three fields, so flag, code and text belong to the same error.
  return {fErrorFound, fErrorCode, fErrorMessage};
}

std::string kIOHandler::GetLogFileName() const { return fLogger ? fLogger->FileName() : std::string(); }

void kIOHandler::SetTemporaryReadTimeout(int32_t aNewTimeout) {
  const int32_t current = ReadTimeout();
  Debug(let_info, "Set Read Timeout to " + std::to_string(aNewTimeout) + "ms from " + std::to_string(current) + " ms");
  // A value of 0 or less is only logged. Each call overwrites the saved value: 1000, then set 5000
  // (saves 1000), then set 8000 (saves 5000); reset restores 5000.
  if (aNewTimeout > 0) {
    fTemporaryReadTimeout.store(current);
    fReadTimeout.store(aNewTimeout);
  }
}

void kIOHandler::ResetTemporaryReadTimeout() {
  const int32_t saved = fTemporaryReadTimeout.load();
  Debug(let_info, "Reset Timeout to " + std::to_string(saved) + " ms");
  // A saved 0 means no temporary time-out has been set, so nothing is restored. The saved value is
  // not cleared, so a second reset restores it again.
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
  // Going through UTF-16 shows the euro sign's three UTF-8 bytes as one unit, "20ac"; %02x pads to
  // at least two digits.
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
    // Two hex digits and the terminator fit in buf for any byte.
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
