#include "platform/QvMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/QvPaths.h"

// The mutex is an advisory lock on a file in the temporary folder named after the mutex; the
// lock disappears with its holder, so a crashed instance never blocks the next one.
bool QvNamedMutex::TryAcquire(const std::string& aName) {
  Release();
  std::string safe;
  for (char c : aName) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    safe += plain ? c : '_';
  }
  if (safe.empty() || safe.front() == '.') safe = "_" + safe;
  std::string path = QvTempDir() + "qvmutex_" + safe + ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fHandle = fd;
  return true;
}

void QvNamedMutex::Release() {
  if (fHandle < 0) return;
  ::flock(fHandle, LOCK_UN);
  ::close(fHandle);
  fHandle = -1;
}
