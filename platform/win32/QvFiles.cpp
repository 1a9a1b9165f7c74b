/*
 * Win32 file operations on UTF-8 paths, each widened before the call; an empty path fails. The
 * existence, size and time checks share one attribute query. Creating a directory makes missing
 * parents first, reading lets others keep using the file, and listing returns the names of files
 * only.
 */
#include "platform/QvFiles.h"

#include <windows.h>

#include "platform/win32/QvWide.h"

namespace {

bool Attributes(const std::string& aPath, WIN32_FILE_ATTRIBUTE_DATA& aData) {
  // aData is filled only when this returns true, and callers read it only then.
  return !aPath.empty() && GetFileAttributesExW(QvWiden(aPath).c_str(), GetFileExInfoStandard, &aData);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool QvForceDirectories(const std::string& aPath) {
  if (aPath.empty()) return false;
  std::string path = aPath;
  while (path.size() > 1 && IsSeparator(path.back()) && path[path.size() - 2] != ':') path.pop_back();
  if (QvDirectoryExists(path)) return true;
  const size_t slash = path.find_last_of("\\/");
  // Parents first; a drive root ("C:\") or a share's root always exists or never will.
  if (slash != std::string::npos && slash > 0) {
    // For "C:\a" the parent keeps its separator ("C:\"); for "C:\a\b" it is "C:\a".
    const std::string parent = path.substr(0, slash + (path[slash - 1] == ':' ? 1 : 0));
    if (parent != path && !QvDirectoryExists(parent) && !QvForceDirectories(parent)) return false;
  }
  if (CreateDirectoryW(QvWiden(path).c_str(), nullptr)) return true;
  // Another process may have made it meanwhile.
  return QvDirectoryExists(path);
}

bool QvDirectoryExists(const std::string& aPath) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return Attributes(aPath, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool QvFileExists(const std::string& aPath) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return Attributes(aPath, data) && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

int64_t QvFileSize(const std::string& aPath) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Attributes(aPath, data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return -1;
  // -1 means missing or a directory, so 0 is a real empty file.
  return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

bool QvRenameFile(const std::string& aFrom, const std::string& aTo) {
  // As rename(2): an existing target is replaced.
  return !aFrom.empty() && !aTo.empty() &&
         MoveFileExW(QvWiden(aFrom).c_str(), QvWiden(aTo).c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool QvDeleteFile(const std::string& aPath) {
  // A directory or missing path gives false without calling DeleteFileW.
  return QvFileExists(aPath) && DeleteFileW(QvWiden(aPath).c_str());
}

std::optional<std::string> QvReadFile(const std::string& aPath) {
  if (aPath.empty()) return std::nullopt;
  // Others may go on writing, renaming or deleting it meanwhile.
  HANDLE h = CreateFileW(QvWiden(aPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string data;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
      ok = false;  // a folder, or a read error
      break;
    }
    // A successful read of zero bytes is the end of the file.
    if (n == 0) break;
    data.append(buffer, n);
  }
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return data;
}

std::optional<int64_t> QvFileLastWriteUnixMs(const std::string& aPath) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Attributes(aPath, data)) return std::nullopt;
  const uint64_t ticks =
      (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  // 100-ns ticks since 1601-01-01 to milliseconds since 1970-01-01.
  return static_cast<int64_t>(ticks / 10000ULL) - 11644473600000LL;
}

std::vector<std::string> QvListFileNames(const std::string& aDirectory) {
  std::vector<std::string> names;
  if (aDirectory.empty()) return names;
  std::string pattern = aDirectory;
  if (pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  WIN32_FIND_DATAW found;
  // The pattern "dir\*" matches every entry of the directory.
  HANDLE h = FindFirstFileW(QvWiden(pattern + "*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    // "." and ".." are directories, so they are skipped along with real subfolders.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(QvNarrow(found.cFileName));
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return names;
}
