/*
 * Creates folders and files for the current user alone: folders with mode 0700, appended files
 * with 0600, and whole-file replacement through a 0600 temporary file renamed over the target.
 * Before each step that can fail, QV_FAULT is asked by name; when it answers true, that step is
 * treated as failed with a set errno. Failures show as false, nullptr or an error message.
 */
#include "platform/QvPrivateFiles.h"
#include "platform/QvFaultInjection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

QvPathOwner QvGetPathOwner(const std::string& aPath) {
  struct stat st{};
  // lstat examines a symbolic link itself, not its target; an empty path or any failure counts as
  // Missing.
  if (aPath.empty() || ::lstat(aPath.c_str(), &st) != 0) return QvPathOwner::Missing;
  // Compared with the effective user id, which owns the files this process creates.
  return st.st_uid == ::geteuid() ? QvPathOwner::CurrentUser : QvPathOwner::OtherUser;
}

bool QvForcePrivateDirectories(const std::string& aPath) {
  if (aPath.empty()) return false;
  std::string path = aPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st{};
  // An existing path succeeds only if it is a folder, and its mode is left unchanged.
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = path.find_last_of('/');
  // Parents come first: "/a/b/c" makes "/a", then "/a/b", then "/a/b/c"; slash > 0 stops before
  // the root's empty name.
  if (slash != std::string::npos && slash > 0 && !QvForcePrivateDirectories(path.substr(0, slash))) return false;
  if (QV_FAULT("folder create"))
    errno = EACCES;
  else if (::mkdir(path.c_str(), 0700) == 0)
    return true;
  // Another process may have made it meanwhile.
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::FILE* QvOpenPrivateAppend(const std::string& aPath) {
  if (aPath.empty()) return nullptr;
  // The 0600 mode applies only to a new file; O_CLOEXEC keeps the descriptor out of spawned
  // programs.
  const int fd = QV_FAULT("file open") ? -1 : ::open(aPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "ab");
  // On success the FILE owns the descriptor; otherwise it is closed here.
  if (file == nullptr) ::close(fd);
  return file;
}

bool QvReplaceFileAtomically(const std::string& aPath, std::string_view aData, std::string& aError) {
  // The temporary file sits beside the target, so the rename stays within one file system; mkstemp
  // replaces the six X's.
  std::string temp = aPath + ".XXXXXX";
  const int fd = QV_FAULT("file create") ? (errno = ENOSPC, -1) : ::mkstemp(temp.data());  // mode 0600
  if (fd < 0) {
    aError = "Cannot create a temporary file beside " + aPath + ": " + std::strerror(errno);
    return false;
  }
  const char* data = aData.data();
  size_t left = aData.size();
  bool ok = true;
  while (ok && left > 0) {
    const ssize_t n = QV_FAULT("file write") ? (errno = ENOSPC, -1) : ::write(fd, data, left);
    // An interrupted write is retried, and a short write continues with the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (!ok) aError = "Cannot write " + temp + ": " + std::strerror(errno);
  // close can report a delayed write error; only the first error is kept in aError.
  if (::close(fd) != 0 && ok) {
    ok = false;
    aError = "Cannot write " + temp + ": " + std::strerror(errno);
  }
  // rename replaces aPath in one step: readers see either the old content or the new.
  if (ok && (QV_FAULT("file rename") ? (errno = EACCES, true) : ::rename(temp.c_str(), aPath.c_str()) != 0)) {
    ok = false;
    aError = "Cannot replace " + aPath + ": " + std::strerror(errno);
  }
  // Any failure removes the temporary file.
  if (!ok) ::unlink(temp.c_str());
  return ok;
}
