/*
 * Finds process and per-user locations on POSIX: the running executable's folder and base name
 * from the /proc/self/exe link, the command-line arguments from /proc/self/cmdline, the temporary
 * folder, the XDG state and data folders, and the folder of the loaded object holding this code.
 * Folder results end in kQvPathDelim, so a file name can be appended directly. The executable and
 * home lookups give an empty string when their source is missing. QvCanWriteDirectory creates a
 * folder when needed and then checks it.
 */
#include "platform/QvPaths.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <filesystem>

namespace {

std::string WithDelim(std::string aPath) {
  // Empty stays empty, so a missing folder never becomes a lone separator.
  if (!aPath.empty() && aPath.back() != kQvPathDelim) aPath += kQvPathDelim;
  return aPath;
}

std::string FolderOf(const std::string& aPath) {
  auto pos = aPath.find_last_of(kQvPathDelim);
  // The trailing separator is kept: "/usr/bin/qv" gives "/usr/bin/", and a path with no separator
  // gives an empty string.
  return pos == std::string::npos ? std::string() : aPath.substr(0, pos + 1);
}

std::string ExecutablePath() {
  std::error_code ec;
  // A failure, such as /proc not being mounted, becomes an empty string instead of an exception.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

}  // namespace

std::string QvEnvironmentValue(const char* aName) {
  const char* v = std::getenv(aName);
  return v ? std::string(v) : std::string();
}

// On POSIX a program name takes no suffix, so it is returned unchanged.
std::string QvProgramFileName(const std::string& aName) { return aName; }

bool QvIsAbsolutePath(const std::string& aPath) { return !aPath.empty() && aPath.front() == '/'; }

std::string QvExecutableDir() { return FolderOf(ExecutablePath()); }

std::string QvExecutableName() {
  std::string path = ExecutablePath();
  // With an empty path, npos + 1 wraps to 0 and the empty string is taken whole.
  std::string name = path.substr(path.find_last_of(kQvPathDelim) + 1);
  auto dot = name.find_last_of('.');
  // dot > 0 keeps a leading-dot name such as ".qv" whole, while "qv.bin" becomes "qv".
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::vector<std::string> QvCommandLineArgs() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  // Each argument ends in a NUL byte; binary mode keeps those bytes as they are.
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    // A last argument without its NUL still counts: "a\0b\0" gives {"a", "b"}, and an empty or
    // unreadable file gives no arguments.
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string QvTempDir() {
  std::string dir = QvEnvironmentValue("TMPDIR");
  // An empty TMPDIR falls back to /tmp; either way a trailing separator is added.
  return WithDelim(dir.empty() ? std::string("/tmp") : dir);
}

namespace {
// An absolute $aVariable, else $HOME/aFallback, with a trailing separator; empty without a home.
std::string XdgDir(const char* aVariable, const char* aFallback) {
  // Only an absolute value counts, as the base-directory rules say.
  std::string dir = QvEnvironmentValue(aVariable);
  if (!dir.empty() && dir.front() == '/') return WithDelim(dir);
  std::string home = QvEnvironmentValue("HOME");
  if (home.empty()) {
    // Without HOME, the password entry of the real user id supplies the home folder.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  // HOME=/home/u with ".local/state/" gives "/home/u/.local/state/".
  return home.empty() ? std::string() : WithDelim(home) + aFallback;
}
}  // namespace

std::string QvStateDir() { return XdgDir("XDG_STATE_HOME", ".local/state/"); }

bool QvCanWriteDirectory(const std::string& aPath) {
  if (aPath.empty()) return false;
  std::error_code ec;
  // Errors from creating are ignored here; the checks below decide.
  std::filesystem::create_directories(aPath, ec);
  // access() also answers for root: a read-only file system gives EROFS.
  return std::filesystem::is_directory(aPath, ec) && access(aPath.c_str(), W_OK | X_OK) == 0;
}

std::string QvLocalAppDataDir() { return XdgDir("XDG_DATA_HOME", ".local/share/"); }

std::string QvModuleDir() {
  Dl_info info{};
  // The address of this function tells dladdr which loaded object holds this code; when it cannot
  // tell, the executable's folder is used.
  if (!dladdr(reinterpret_cast<void*>(&QvModuleDir), &info) || !info.dli_fname || !*info.dli_fname)
    return QvExecutableDir();
  std::error_code ec;
  auto full = std::filesystem::canonical(info.dli_fname, ec);
  // When the name cannot be resolved, the folder of the name as dladdr reported it is used.
  return ec ? FolderOf(info.dli_fname) : FolderOf(full.string());
}
