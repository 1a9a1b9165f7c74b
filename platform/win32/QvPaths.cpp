/*
 * Answers path questions for the rest of the program on Windows: where the executable and the
 * module holding this code live, the temp and per-user data folders, environment values,
 * command-line arguments, and whether a folder accepts writes. The Win32 calls work on wide
 * strings, converted by QvWiden and QvNarrow. Results that name folders end in a separator, or are
 * empty when the system gives nothing.
 */
#include "platform/QvPaths.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>

#include "platform/QvFiles.h"
#include "platform/win32/QvWide.h"

namespace {

std::string WithDelim(std::string aPath) {
  if (!aPath.empty() && aPath.back() != '\\' && aPath.back() != '/') aPath += kQvPathDelim;
  return aPath;
}

// Keeps the trailing separator: C:\app\pos.exe gives C:\app\, and a bare name gives an empty
// string.
std::string FolderOf(const std::string& aPath) {
  auto pos = aPath.find_last_of("\\/");
  return pos == std::string::npos ? std::string() : aPath.substr(0, pos + 1);
}

// The full file name of a module (nullptr: the executable), however long it is.
std::string ModuleFileName(HMODULE aModule) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // GetModuleFileNameW returns the buffer size when it has truncated, so only a shorter result
    // is complete. The buffer doubles from MAX_PATH (260, 520, ...), and the function gives up
    // with an empty string once a buffer of at least 32768 is still too small.
    const DWORD n = GetModuleFileNameW(aModule, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return QvNarrow(std::wstring_view(buffer.data(), n));
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string QvEnvironmentValue(const char* aName) {
  const std::wstring name = QvWiden(aName ? aName : "");
  if (name.empty()) return {};
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    // When the buffer is too small, the return is the size needed with the null included, so one
    // resize is enough unless the value grows meanwhile. A variable set to an empty value also
    // returns 0 and reads like a missing one.
    const DWORD n = GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    if (n < value.size()) return QvNarrow(std::wstring_view(value.data(), n));
    value.resize(n);
  }
}

std::string QvProgramFileName(const std::string& aName) {
  const bool hasExe = aName.size() > 4 && _stricmp(aName.c_str() + aName.size() - 4, ".exe") == 0;
  return aName.empty() || hasExe ? aName : aName + ".exe";
}

bool QvIsAbsolutePath(const std::string& aPath) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (!aPath.empty() && separator(aPath.front())) return true;  // a share, a device (\\.\COM1), the root
  const bool letter = aPath.size() >= 3 && ((aPath[0] >= 'A' && aPath[0] <= 'Z') || (aPath[0] >= 'a' && aPath[0] <= 'z'));
  // C:\x is absolute; C:x (relative to drive C's current folder) and pos.exe are not.
  return letter && aPath[1] == ':' && separator(aPath[2]);
}

std::string QvExecutableDir() { return FolderOf(ModuleFileName(nullptr)); }

std::string QvExecutableName() {
  std::string path = ModuleFileName(nullptr);
  // With no separator, find_last_of gives npos and npos + 1 wraps to 0, so the whole name is kept.
  // C:\app\pos.exe gives pos, while a name whose only dot is its first character keeps that dot.
  std::string name = path.substr(path.find_last_of("\\/") + 1);
  auto dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::vector<std::string> QvCommandLineArgs() {
  std::vector<std::string> args;
  int count = 0;
  // The system's own rules for splitting a command line (quotes and backslashes).
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return args;
  for (int i = 0; i < count; ++i) args.push_back(QvNarrow(argv[i]));
  LocalFree(argv);
  return args;
}

std::string QvTempDir() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  // A return above the buffer's length is the size needed rather than a path, and it is treated as
  // no temp folder.
  if (n == 0 || n > MAX_PATH + 1) return {};
  return WithDelim(QvNarrow(std::wstring_view(buffer, n)));
}

std::string QvLocalAppDataDir() {
  wchar_t* path = nullptr;
  std::string dir;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &path)) && path)
    dir = QvNarrow(path);
  CoTaskMemFree(path);
  if (dir.empty()) dir = QvEnvironmentValue("LOCALAPPDATA");
  return WithDelim(dir);
}

// Windows keeps per-user state of programs in the local application-data folder.
std::string QvStateDir() { return QvLocalAppDataDir(); }

bool QvCanWriteDirectory(const std::string& aPath) {
  if (aPath.empty()) return false;
  // Folder permissions (and a read-only medium) are only known by trying: a file that vanishes
  // when its handle closes.
  if (!QvForceDirectories(aPath)) return false;
  const DWORD attributes = GetFileAttributesW(QvWiden(aPath).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  // The process id and tick count make the probe name unlikely to meet another process's probe,
  // and CREATE_NEW fails rather than open a file that already exists.
  const std::string probe = WithDelim(aPath) + "qvwrite_" + std::to_string(GetCurrentProcessId()) + "_" +
                            std::to_string(GetTickCount64()) + ".tmp";
  HANDLE h = CreateFileW(QvWiden(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

std::string QvModuleDir() {
  HMODULE module = nullptr;
  // The address of this function finds the module that contains this code, which can be a library
  // rather than the executable. The reference count is left as it is, so no FreeLibrary is owed.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&QvModuleDir), &module))
    return QvExecutableDir();
  const std::string path = ModuleFileName(module);
  return path.empty() ? QvExecutableDir() : FolderOf(path);
}
