#pragma once
// The process-wide application object: version information, application log, command-line
// flags, timers, settings, message table and the (never shown) wait window and notify icon.
#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/QvDate.h"
#include "base/uQV_Base_Defs.h"
#include "base/uQV_LogWriter.h"
#include "platform/QvMutex.h"

// One version of the history.
class tQV_ApplicationHistory {
public:
  explicit tQV_ApplicationHistory(std::string aVersion) : fVersion(std::move(aVersion)) {}
  const std::string& Version() const { return fVersion; }
  TDateTime ReleaseDate() const { return fReleaseDate; }
  const std::string& Author() const { return fAuthor; }
  const std::vector<std::string>& Text() const { return fText; }

private:
  friend class tQV_ApplicationInfo;
  std::string fVersion;
  TDateTime fReleaseDate = 0;
  std::string fAuthor;
  std::vector<std::string> fText;
};

class tQV_ApplicationInfo {
public:
  // Reads the version history from the module's string table, from number 10000 up.
  void Load();
  const std::string& Description() const { return fDescription; }
  const std::string& Copyright() const { return fCopyright; }
  const std::string& Version() const { return fVersion; }
  TDateTime ReleaseDate() const { return fReleaseDate; }
  // "[" + Version + " - " + release date in the process's short date format + "]".
  std::string VersionString() const;
  const std::vector<tQV_ApplicationHistory>& History() const { return fHistory; }

private:
  std::string fDescription;
  std::string fCopyright;
  std::string fVersion;
  TDateTime fReleaseDate = 0;
  std::vector<tQV_ApplicationHistory> fHistory;
};

struct tQV_SetupEntry {
  std::string fName;
  std::any fValue;  // empty when undefined
};

// Settings registry; names compare case-insensitively.
class tQV_Setup {
public:
  // Adds the name with an empty value; an existing entry keeps its value.
  void Define(const std::string& aName);
  // The value, or an empty value when the name is absent.
  std::any GetValue(const std::string& aName) const;
  void SetValue(const std::string& aName, std::any aValue);
  size_t Count() const { return fList.size(); }

private:
  std::vector<tQV_SetupEntry> fList;
};

// The wait window. This library never shows a window: it keeps the state and the label text.
class tQV_Wait {
public:
  tQV_Wait();
  // Label: the language's "wait" text, then a line break and aText when given.
  void SetText(const std::string& aText);
  void Start(const std::string& aText);
  void Stop();
  // Hides and shows again without changing the text (around a message box).
  void Hide();
  void Show();
  bool Started() const { return fStarted; }
  const std::string& Label() const { return fLabel; }

private:
  std::string fLabel;
  bool fStarted = false;
  bool fHidden = false;
  std::string fText_IT = "Attendere prego ...";
  std::string fText_EN = "Wait please ...";
};

// The notification-area icon record (never shown in this library).
struct tQV_NotifyIconData {
  int Id = 0;
  int CallbackMessage = 0;
  bool HasMessage = false;
  bool HasIcon = false;
  std::string Tip;
};

class tQV_Application {
public:
  // Start-up: wait window, settings, application log (GetLogFilesDir: LogFiles beside the host executable, or in the user's state folder),
  // message table, command-line flags, version information, timers, messages resource.
  tQV_Application();
  // Shut-down: removes the icon, then drains the application log and frees everything.
  ~tQV_Application();
  tQV_Application(const tQV_Application&) = delete;
  tQV_Application& operator=(const tQV_Application&) = delete;

  // Timers: a stack of start times; readings refer to the top entry. GetTimerValue and
  // StopTimer fail with EQvError on an empty stack.
  void StartTimer();
  int32_t GetTimerValue() const;
  int32_t StopTimer();
  int32_t GetTimerCount() const { return static_cast<int32_t>(fTimers.size()); }

  // Writes to the application log; an error entry is also kept as LastError.
  void Log(tQV_MessageType aEntryType, const std::string& aMessage);

  // Hook for exceptions escaping window event handlers: shows or logs the message, and in batch
  // mode with TerminateOnExceptionIfBatch asks for termination.
  void HandleException(const std::string& aMessage);
  // A library must not end its host process: termination is logged and only requested.
  void Terminate();
  bool TerminateRequested() const { return fTerminateRequested.load(std::memory_order_acquire); }

  void ForceIsBatch(bool aValue) { fIsBatch = aValue; }
  std::string GetLogDirectory() const { return fLogger->Directory(); }
  std::string GetLogFileName() const { return fLogger->FileName(); }
  // A relative folder is taken below the LogFiles folder (GetLogFilesDir).
  void ChangeLogDirectory(const std::string& aNewDir);
  void ChangeLogFilename(const std::string& aNewFileName);

  void CreateNotifyIcon(void* aForm);
  void DeleteNotifyIcon();

  // Message table: "key:value" lines; a key already present is not replaced.
  void LoadMessages(const std::string& aText);
  // The message, with each %s / %d replaced in turn by the next value ("%%" is a '%'); empty
  // when the id is unknown.
  std::string GetMessage(const std::string& aMessageId, const std::vector<std::string>& aValues = {}) const;

  tQV_Setup& Setup() { return *fSetup; }
  tQV_Wait& Wait() { return *fWait; }
  bool NotifyIcon() const { return fNotifyIcon; }
  const tQV_NotifyIconData& IconData() const { return fIconData; }
  bool HideOnMinimize() const { return fHideOnMinimize; }
  void SetHideOnMinimize(bool aValue) { fHideOnMinimize = aValue; }
  std::string LastError() const;
  bool IsBatch() const { return fIsBatch; }
  bool IsDebug() const { return fIsDebug; }
  bool IsTest() const { return fIsTest; }
  bool SingleInstance() const { return fSingleInstance; }
  void SetSingleInstance(bool aValue);
  const std::string& DefaultLanguage() const { return fDefaultLanguage; }
  void SetDefaultLanguage(const std::string& aValue) { fDefaultLanguage = aValue; }
  const std::string& Language() const { return fLanguage; }
  void SetLanguage(const std::string& aValue) { fLanguage = aValue; }
  const tQV_ApplicationInfo& Info() const { return *fInfo; }
  bool TerminateOnExceptionIfBatch() const { return fTerminateOnExceptionIfBatch; }
  void SetTerminateOnExceptionIfBatch(bool aValue) { fTerminateOnExceptionIfBatch = aValue; }

private:
  using TimerClock = std::chrono::steady_clock;

  std::unique_ptr<tQV_Setup> fSetup;
  std::unique_ptr<tQV_Wait> fWait;
  tQV_NotifyIconData fIconData;
  bool fNotifyIcon = false;
  bool fHideOnMinimize = false;
  std::unique_ptr<tQV_LogWriter> fLogger;
  mutable std::mutex fLastErrorLock;  // Log runs on the host's thread and on driver threads
  std::string fLastError;
  bool fIsBatch = false;
  bool fIsDebug = false;
  bool fIsTest = false;
  bool fSingleInstance = false;
  QvNamedMutex fSingleInstanceMutexHandle;
  bool fTerminateOnExceptionIfBatch = false;
  std::string fDefaultLanguage;
  std::string fLanguage;
  std::map<std::string, std::string> fMessages;
  std::unique_ptr<tQV_ApplicationInfo> fInfo;
  std::vector<TimerClock::time_point> fTimers;
  std::atomic<bool> fTerminateRequested{false};
};

// The one application object; set once its constructor has returned, null before and after.
// Atomic: threads of open devices read it while a later export call may make it again (after a
// first attempt failed).
extern std::atomic<tQV_Application*> gApplication;

// Library lifetime: called at load and unload. Destroying drains the application log.
void CreateApplication();
void DestroyApplication();
// The exception hook as a free function: forwards to gApplication when it exists, else to
// standard error.
void ApplicationHandleException(const std::string& aMessage);
