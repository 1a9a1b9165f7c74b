#pragma once
// A named, system-wide mutex that is only ever tried, never waited for (single-instance mode).
#include <string>

class QvNamedMutex {
public:
  QvNamedMutex() = default;
  ~QvNamedMutex() { Release(); }
  QvNamedMutex(const QvNamedMutex&) = delete;
  QvNamedMutex& operator=(const QvNamedMutex&) = delete;

  // Takes the mutex without waiting; false when another holder has it or it cannot be made.
  bool TryAcquire(const std::string& aName);
  void Release();
  bool Held() const { return fHandle >= 0; }

private:
  int fHandle = -1;  // a descriptor, or on Windows the mutex handle as HandleToLong gives it
};
