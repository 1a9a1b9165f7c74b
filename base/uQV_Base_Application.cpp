// The application object: start-up, shut-down, log, timers, messages and termination requests.
#include <cstdio>

#include "base/uQV_Base.h"
#include "platform/QvPaths.h"
#include "platform/QvResources.h"

// Published only after construction completes; read by ApplicationHandleException from any thread.
std::atomic<tQV_Application*> gApplication{nullptr};

tQV_Application::tQV_Application() {
  fWait = std::make_unique<tQV_Wait>();
  fSetup = std::make_unique<tQV_Setup>();
  fTerminateOnExceptionIfBatch = true;
  // LogFiles beside the host executable, or under the user's state folder when that cannot be
  // written; a folder that cannot be made anywhere does not stop the start-up, its lines are lost.
  std::string logFiles = GetLogFilesDir();
  // GetLogFilesDir always ends in a separator, so popping it leaves the folder name.
  logFiles.pop_back();  // the writer's folder has no trailing separator
  fLogger = std::make_unique<tQV_LogWriter>(GetApplicationName(), logFiles, 0, false);
  // The logger must exist before this first Log call.
  if (std::string notice = GetLogFilesNotice(); !notice.empty()) Log(let_info, notice);
  // Only presence matters: with aWhole any matching argument, such as "/BATCH:x", makes the text
  // non-empty.
  fIsBatch = !GetCommandLineSwitch("/BATCH", true).empty();
  fIsDebug = !GetCommandLineSwitch("/DEBUG", true).empty();
  fIsTest = !GetCommandLineSwitch("/TEST", true).empty();
  // The exception hook is ApplicationHandleException: window code calls it directly.
  fInfo = std::make_unique<tQV_ApplicationInfo>();
  fInfo->Load();
  if (auto messages = QvLoadResourceData("MESSAGES")) LoadMessages(*messages);
}

tQV_Application::~tQV_Application() {
  if (fNotifyIcon) DeleteNotifyIcon();
  fSingleInstanceMutexHandle.Release();
  fSetup.reset();
  fLogger.reset();  // drains the queue
  fWait.reset();
  fMessages.clear();
  fInfo.reset();
  fTimers.clear();
}

void tQV_Application::StartTimer() { fTimers.push_back(TimerClock::now()); }

int32_t tQV_Application::GetTimerValue() const {
  // Timers form a stack: StartTimer pushes, this reads the newest and StopTimer pops it, so nested
  // timers are stopped innermost first.
  if (fTimers.empty()) throw EQvError("No timer started");
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(TimerClock::now() - fTimers.back());
  return static_cast<int32_t>(elapsed.count());
}

int32_t tQV_Application::StopTimer() {
  int32_t value = GetTimerValue();
  fTimers.pop_back();
  return value;
}

void tQV_Application::Log(tQV_MessageType aEntryType, const std::string& aMessage) {
  if (aEntryType == let_error) {
    std::lock_guard<std::mutex> lock(fLastErrorLock);
    // Stored under the lock so LastError never reads a half-written string.
    fLastError = aMessage;
  }
  fLogger->Write(aEntryType, aMessage);
}

std::string tQV_Application::LastError() const {
  std::lock_guard<std::mutex> lock(fLastErrorLock);
  return fLastError;
}

void tQV_Application::HandleException(const std::string& aMessage) {
  if (!aMessage.empty()) {
    // The wait indicator is hidden while the message shows; an empty message skips the display but
    // can still request termination in batch mode.
    fWait->Hide();
    ShowMessageOrLog(let_error, aMessage);
    fWait->Show();
  }
  if (fIsBatch && fTerminateOnExceptionIfBatch) Terminate();
}

void tQV_Application::Terminate() {
  // The host process belongs to the host: record the request instead of ending it.
  if (!fTerminateRequested.exchange(true, std::memory_order_acq_rel))
    Log(let_info, "Application termination requested; the host process is left running.");
}

void tQV_Application::ChangeLogDirectory(const std::string& aNewDir) {
  bool absolute = QvIsAbsolutePath(aNewDir);
  // A relative name resolves under the LogFiles folder; its trailing separator allows plain
  // concatenation.
  fLogger->SetDirectory(absolute ? aNewDir : GetLogFilesDir() + aNewDir);
}

void tQV_Application::ChangeLogFilename(const std::string& aNewFileName) { fLogger->SetFileName(aNewFileName); }

void tQV_Application::CreateNotifyIcon(void* aForm) {
  // The record is kept for completeness; this library shows no icon.
  fIconData.Id = 1;
  fIconData.CallbackMessage = 1124;
  fIconData.HasMessage = true;
  fIconData.HasIcon = true;
  fIconData.Tip = fInfo->Description();
  fNotifyIcon = true;
}

void tQV_Application::DeleteNotifyIcon() {
  fIconData = {};
  fNotifyIcon = false;
}

void tQV_Application::LoadMessages(const std::string& aText) {
  size_t start = 0;
  // Lines are "id:text"; an empty text or a trailing newline gives an empty line whose empty key
  // is skipped, and the break ends the loop after the last line.
  while (start <= aText.size()) {
    size_t end = aText.find('\n', start);
    std::string line = aText.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string key = GetToken(line, 1, ':');
    // Only the second ":"-field is kept, so text after a further ":" is dropped.
    if (!key.empty()) fMessages.emplace(key, GetToken(line, 2, ':'));  // emplace keeps the first
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

std::string tQV_Application::GetMessage(const std::string& aMessageId, const std::vector<std::string>& aValues) const {
  auto it = fMessages.find(aMessageId);
  if (it == fMessages.end()) return {};
  const std::string& format = it->second;
  std::string out;
  size_t next = 0;
  // %s and %d both insert the next value as text and %% gives %; a missing value inserts nothing
  // but is still counted, so "%s of %d" with {"3"} gives "3 of ".
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      char conversion = format[i + 1];
      if (conversion == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (conversion == 's' || conversion == 'd') {
        if (next < aValues.size()) out += aValues[next];
        ++next;
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

void tQV_Application::SetSingleInstance(bool aValue) {
  // Repeating the current setting does nothing.
  if (aValue == fSingleInstance) return;
  if (!aValue) {
    fSingleInstanceMutexHandle.Release();
    fSingleInstance = false;
    return;
  }
  // The lock is named after the application; on failure the error is shown, termination requested
  // and fSingleInstance stays false.
  if (!fSingleInstanceMutexHandle.TryAcquire(GetApplicationName())) {
    ShowMessageOrLog(let_error, "Impossible to enter single instance mode.");
    Terminate();
    return;
  }
  fSingleInstance = true;
}

void CreateApplication() {
  // A second call keeps the existing application.
  if (gApplication) return;
  auto* app = new tQV_Application();
  gApplication = app;  // only once the constructor has returned
}

void DestroyApplication() {
  // The global is cleared before deletion, so concurrent ApplicationHandleException calls fall
  // back to standard error.
  delete gApplication.exchange(nullptr);
}

void ApplicationHandleException(const std::string& aMessage) {
  if (tQV_Application* app = gApplication)
    app->HandleException(aMessage);
  else if (!aMessage.empty())
    std::fprintf(stderr, "Error: %s\n", aMessage.c_str());
}
