#include "platform/QvProcess.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <vector>

#include "platform/QvPaths.h"
#include "platform/win32/QvWide.h"

namespace {

constexpr size_t kMaxStdErr = 64 * 1024;
constexpr DWORD kPipeBuffer = 64 * 1024;
// An anonymous pipe cannot be waited on: the wait looks at it this often, so a child that writes
// much never stalls on a full pipe for long.
constexpr auto kDrainSlice = std::chrono::milliseconds(20);
// How long SendInput waits for a child that does not read its input.
constexpr auto kInputBound = std::chrono::seconds(5);
// A killed process is gone within moments; never wait for it longer than this.
constexpr DWORD kKillWaitMs = 5000;
// The exit status a killed child reports (as SIGKILL's number on POSIX).
constexpr UINT kKilledExitCode = 9;

// One argument quoted so that the C runtime's command-line parser (and CommandLineToArgvW) gives
// it back unchanged: backslashes are literal except before a quote.
void AppendQuoted(std::wstring& aLine, const std::wstring& aArgument) {
  if (!aLine.empty()) aLine += L' ';
  if (!aArgument.empty() && aArgument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    aLine += aArgument;
    return;
  }
  aLine += L'"';
  size_t backslashes = 0;
  for (wchar_t c : aArgument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      aLine.append(backslashes * 2 + 1, L'\\');
    } else {
      aLine.append(backslashes, L'\\');
    }
    backslashes = 0;
    aLine += c;
  }
  aLine.append(backslashes * 2, L'\\');
  aLine += L'"';
}

void CloseIfOpen(HANDLE& aHandle) {
  if (aHandle && aHandle != INVALID_HANDLE_VALUE) CloseHandle(aHandle);
  aHandle = nullptr;
}

// The shell may hand the file to an extension that needs COM on this thread.
class ComForThisCall {
public:
  ComForThisCall() : fInitialised(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComForThisCall() {
    if (fInitialised) CoUninitialize();
  }
  ComForThisCall(const ComForThisCall&) = delete;
  ComForThisCall& operator=(const ComForThisCall&) = delete;

private:
  bool fInitialised;
};

// A started child's handles; Process is null when it could not be started.
struct Spawned {
  HANDLE Process = nullptr;
  HANDLE Job = nullptr;
  HANDLE ErrRead = nullptr;
  HANDLE InWrite = nullptr;  // our end of its standard input (aInput), else null
};

Spawned SpawnChild(const std::string& aPath, const std::vector<std::string>& aArgs, bool aInput, std::string& aError) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE errRead = nullptr, errWrite = nullptr;
  if (!CreatePipe(&errRead, &errWrite, &inherit, kPipeBuffer)) {
    aError = "Cannot create a pipe: " + QvSystemErrorText(GetLastError());
    return {};
  }
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) {
    aError = "Cannot open NUL: " + QvSystemErrorText(GetLastError());
    CloseIfOpen(errRead);
    CloseIfOpen(errWrite);
    return {};
  }
  // The child's standard input from us: it reads end of file once we close our end.
  HANDLE inRead = nullptr, inWrite = nullptr;
  if (aInput) {
    if (!CreatePipe(&inRead, &inWrite, &inherit, kPipeBuffer)) {
      aError = "Cannot create the input channel: " + QvSystemErrorText(GetLastError());
      CloseIfOpen(nul);
      CloseIfOpen(errRead);
      CloseIfOpen(errWrite);
      return {};
    }
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    // Writes never block: SendInput bounds how long it tries.
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    SetNamedPipeHandleState(inWrite, &mode, nullptr, nullptr);
  }
  HANDLE childIn = aInput ? inRead : nul;

  // The child inherits exactly these handles, not whatever else the host made inheritable
  // (another child's pipe among them).
  HANDLE inherited[] = {nul, errWrite, inRead};
  const SIZE_T inheritedSize = (aInput ? 3 : 2) * sizeof(HANDLE);
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<unsigned char> listMemory(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
  bool haveList = listSize > 0 && InitializeProcThreadAttributeList(list, 1, 0, &listSize);
  if (haveList && !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, inheritedSize,
                                             nullptr, nullptr)) {
    DeleteProcThreadAttributeList(list);
    haveList = false;
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = haveList ? sizeof si : sizeof si.StartupInfo;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = childIn;
  si.StartupInfo.hStdOutput = nul;
  si.StartupInfo.hStdError = errWrite;
  si.lpAttributeList = haveList ? list : nullptr;

  std::wstring line;
  const std::wstring application = QvWiden(aPath);
  AppendQuoted(line, application);
  for (const auto& a : aArgs) AppendQuoted(line, QvWiden(a));

  // Suspended until it is in its job, so that nothing it starts escapes the job.
  const DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                      (haveList ? EXTENDED_STARTUPINFO_PRESENT : 0);
  PROCESS_INFORMATION pi{};
  const BOOL created = !application.empty() && CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                                                               flags, nullptr, nullptr, &si.StartupInfo, &pi);
  const DWORD createError = application.empty() ? ERROR_FILE_NOT_FOUND : GetLastError();
  if (haveList) DeleteProcThreadAttributeList(list);
  CloseIfOpen(nul);
  CloseIfOpen(errWrite);
  CloseIfOpen(inRead);
  if (!created) {
    CloseIfOpen(errRead);
    CloseIfOpen(inWrite);
    aError = "Cannot start " + aPath + ": " + QvSystemErrorText(createError);
    return {};
  }

  // The job kills every process in it when its last handle closes: when we kill the child, and
  // when the host itself ends, however it ends.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job, pi.hProcess)) {
      // A host in a job that forbids nesting (before Windows 8): the child still dies on Kill.
      CloseIfOpen(job);
    }
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  return Spawned{pi.hProcess, job, errRead, inWrite};
}


}  // namespace

void QvShellOpen(const std::string& aPath) {
  if (aPath.empty()) return;
  const std::string configured = QvEnvironmentValue(kQvOpenCommandVariable);
  if (!configured.empty()) {
    // The configured opener gets the path as its one argument; no shell is involved.
    std::wstring line;
    AppendQuoted(line, QvWiden(configured));
    AppendQuoted(line, QvWiden(aPath));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
      // Detached: the system keeps no zombie once both handles are closed.
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
    return;
  }
  ComForThisCall com;
  const std::wstring file = QvWiden(aPath);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error dialogs (failures are ignored); finished before COM goes away again.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = nullptr;  // the file type's default action, "open" for a document
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  ShellExecuteExW(&info);
}

QvChildProcess::~QvChildProcess() { Kill(); }

bool QvChildProcess::Start(const std::string& aPath, const std::vector<std::string>& aArgs, std::string& aError) {
  Kill();
  fStdErr.clear();
  fExitCode = 0;
  const Spawned child = SpawnChild(aPath, aArgs, false, aError);
  if (!child.Process) return false;
  fPid = QvHandleToInt(child.Process);
  fPidFd = QvHandleToInt(child.Job);
  fErrFd = QvHandleToInt(child.ErrRead);
  return true;
}

bool QvChildProcess::StartWithInput(const std::string& aPath, const std::vector<std::string>& aArgs,
                                    std::string& aError) {
  Kill();
  fStdErr.clear();
  fExitCode = 0;
  const Spawned child = SpawnChild(aPath, aArgs, true, aError);
  if (!child.Process) return false;
  fPid = QvHandleToInt(child.Process);
  fPidFd = QvHandleToInt(child.Job);
  fErrFd = QvHandleToInt(child.ErrRead);
  fInFd = QvHandleToInt(child.InWrite);
  return true;
}

bool QvChildProcess::SendInput(const std::string& aText, std::string& aError) {
  if (fInFd < 0) {
    aError = "The child's input is not open";
    return false;
  }
  HANDLE pipe = QvIntToHandle(fInFd);
  const auto deadline = std::chrono::steady_clock::now() + kInputBound;
  size_t sent = 0;
  bool ok = true;
  while (sent < aText.size()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(aText.size() - sent, kPipeBuffer));
    if (!WriteFile(pipe, aText.data() + sent, want, &n, nullptr)) {
      // The reader has closed its end or ended.
      aError = "Cannot write to the child's input: " + QvSystemErrorText(GetLastError());
      ok = false;
      break;
    }
    sent += n;
    if (n > 0) continue;
    // The pipe is full (non-blocking mode writes nothing): the child has not read yet.
    if (std::chrono::steady_clock::now() >= deadline) {
      aError = "The child does not read its input";
      ok = false;
      break;
    }
    Sleep(static_cast<DWORD>(kDrainSlice.count()));
  }
  CloseHandle(pipe);
  fInFd = -1;
  return ok;
}

void QvChildProcess::DrainStdErr(bool aUntilEnd) {
  if (fErrFd < 0) return;
  HANDLE pipe = QvIntToHandle(fErrFd);
  char buffer[4096];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      // Every writer has closed its end.
      CloseHandle(pipe);
      fErrFd = -1;
      return;
    }
    if (available == 0 && !aUntilEnd) return;
    DWORD n = 0;
    const DWORD want = available == 0 ? 1 : std::min<DWORD>(available, sizeof buffer);
    if (!ReadFile(pipe, buffer, want, &n, nullptr) || n == 0) {
      CloseHandle(pipe);
      fErrFd = -1;
      return;
    }
    const size_t room = kMaxStdErr > fStdErr.size() ? kMaxStdErr - fStdErr.size() : 0;
    fStdErr.append(buffer, std::min(room, static_cast<size_t>(n)));
  }
}

QvChildEnd QvChildProcess::Wait(std::chrono::milliseconds aBound, const std::function<bool()>& aCancelled) {
  if (fPid <= 0) return QvChildEnd::Exited;
  HANDLE process = QvIntToHandle(fPid);
  const auto deadline = std::chrono::steady_clock::now() + aBound;
  for (;;) {
    DrainStdErr(false);
    const auto now = std::chrono::steady_clock::now();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const auto slice = std::max(std::chrono::milliseconds(0), std::min(left, std::chrono::milliseconds(kDrainSlice)));
    if (WaitForSingleObject(process, static_cast<DWORD>(slice.count())) == WAIT_OBJECT_0) {
      DWORD code = 0;
      fExitCode = GetExitCodeProcess(process, &code) ? static_cast<int>(code) : -1;
      CloseHandle(process);
      fPid = -1;
      // What it started may still hold the pipe; read what is there without waiting.
      DrainStdErr(false);
      CloseDescriptors();
      return QvChildEnd::Exited;
    }
    if (aCancelled && aCancelled()) {
      Kill();
      return QvChildEnd::Cancelled;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      Kill();
      return QvChildEnd::TimedOut;
    }
  }
}

void QvChildProcess::Kill() {
  if (fPid > 0) {
    HANDLE process = QvIntToHandle(fPid);
    if (fPidFd >= 0) TerminateJobObject(QvIntToHandle(fPidFd), kKilledExitCode);
    TerminateProcess(process, kKilledExitCode);
    // Termination completes asynchronously; it is over in moments.
    WaitForSingleObject(process, kKillWaitMs);
    CloseHandle(process);
    fPid = -1;
    fExitCode = static_cast<int>(kKilledExitCode);
  }
  DrainStdErr(false);
  CloseDescriptors();
}

void QvChildProcess::CloseDescriptors() {
  // Closing the job ends whatever the child started and left running.
  if (fPidFd >= 0) CloseHandle(QvIntToHandle(fPidFd));
  fPidFd = -1;
  if (fErrFd >= 0) CloseHandle(QvIntToHandle(fErrFd));
  fErrFd = -1;
  if (fInFd >= 0) CloseHandle(QvIntToHandle(fInFd));
  fInFd = -1;
}
