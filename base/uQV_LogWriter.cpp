#include "base/uQV_LogWriter.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/QvDate.h"
#include "core/QvError.h"
#include "core/QvUtf.h"
#include "platform/QvClock.h"
#include "platform/QvFiles.h"
#include "platform/QvThreadEnd.h"
#include "platform/QvPaths.h"
#include "platform/QvPrivateFiles.h"

namespace {

// A file that is briefly locked gets this many attempts per wake-up of the thread (not per line).
constexpr int kAppendAttempts = 10;
constexpr auto kRetryPause = std::chrono::milliseconds(50);
// How long closing keeps retrying a file that cannot be written before the rest is dropped.
constexpr auto kClosingGrace = std::chrono::milliseconds(400);
// Bound of the wait for the thread's body during an unload, where the thread cannot be joined:
// the closing grace plus a slow last write.
constexpr auto kUnloadWaitLimit = std::chrono::seconds(5);
// The longest file name (the last part of a path) Linux takes, in bytes. Windows takes 255 UTF-16
// units, which are never more than the bytes: a name over this that does not open is taken as too
// long on both (on Windows it might be a lock, which then loses its retries).
constexpr size_t kMaxFileNameLength = 255;
// How long an opened file serves the lines that follow before it is closed: a device writing a
// few lines per operation pays one open per moment instead of one per line, and a file renamed
// or removed by someone else is opened again by name within this time.
constexpr auto kKeepOpen = std::chrono::milliseconds(250);
// Bound of the wait for a new thread to run (the system starts it in microseconds).
constexpr auto kStartWaitLimit = std::chrono::seconds(5);

std::string JoinPath(const std::string& aDirectory, const std::string& aName) {
  if (aDirectory.empty() || std::string_view(kQvPathDelims).find(aDirectory.back()) != std::string_view::npos)
    return aDirectory + aName;
  return aDirectory + kQvPathDelim + aName;
}

std::string NamePart(const std::string& aPath) {
  auto pos = aPath.find_last_of(kQvPathDelims);
  return pos == std::string::npos ? aPath : aPath.substr(pos + 1);
}

// A path cannot hold a NUL character; anything else is the file system's to judge.
void CheckPathText(const std::string& aValue) {
  if (aValue.find('\0') != std::string::npos) throw EQvError("Invalid character in log path");
}

// <path without extension>_yyyymmddhhnnsszzz.log
std::string RotatedName(const std::string& aFileName) {
  std::string stem = aFileName;
  auto slash = stem.find_last_of(kQvPathDelims);
  auto dot = stem.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.resize(dot);
  QvDateParts p = NowLocalParts();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "_%04d%02d%02d%02d%02d%02d%03d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                p.Second, p.MilliSecond);
  return stem + stamp + ".log";
}

// "yyyy-mm-dd hh:nn:ss:zzz" of the current local time. The part up to the seconds is formatted
// once per second and thread, which keeps Write cheap.
size_t FormatStamp(char (&aOut)[80]) {
  using namespace std::chrono;
  thread_local int64_t cachedSecond = -1;
  thread_local char cachedPrefix[64] = {};
  thread_local size_t cachedLength = 0;
  int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  int64_t second = ms / 1000;
  if (second != cachedSecond) {
    QvLocalTimeParts t;
    QvLocalTimeOf(second, t);  // on failure the stamp shows zeros rather than losing the line
    int n = std::snprintf(cachedPrefix, sizeof cachedPrefix, "%04d-%02d-%02d %02d:%02d:%02d:", t.Year, t.Month, t.Day,
                          t.Hour, t.Minute, t.Second);
    cachedLength = n > 0 ? static_cast<size_t>(n) : 0;
    cachedSecond = second;
  }
  std::memcpy(aOut, cachedPrefix, cachedLength);
  int milli = static_cast<int>(ms % 1000);
  aOut[cachedLength] = static_cast<char>('0' + milli / 100);
  aOut[cachedLength + 1] = static_cast<char>('0' + milli / 10 % 10);
  aOut[cachedLength + 2] = static_cast<char>('0' + milli % 10);
  return cachedLength + 3;
}

std::string FormatLine(tQV_MessageType aEntryType, const std::string& aMessage, int32_t aMaxMessageLength) {
  char stamp[80];
  size_t n = FormatStamp(stamp);
  std::string line;
  line.reserve(n + 11 + aMessage.size());
  line.append(stamp, n);
  line += aEntryType == let_error ? " - ERROR - " : " - ";
  if (aMaxMessageLength > 0)
    line += Utf16Left(aMessage, static_cast<size_t>(aMaxMessageLength));
  else
    line += aMessage;
  return line;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// tQV_LogThread

tQV_LogThread::tQV_LogThread(tQV_LogWriter* aWriter) : fWriter(aWriter), fThread([this] {
      Execute();
      QvLeaveThreadIfUnloading();
    }) {
  // Where a thread still starting when the library is unloaded could neither start nor end before
  // the unload is over (and would then start in freed code), returns once the thread runs our
  // code. Elsewhere the unload joins it wherever it is, and the line's caller goes on at once (a
  // device's first operation does not wait for its log writer's thread).
  if (!QvThreadStartMustBeAwaited()) return;
  std::unique_lock<std::mutex> lock(fLock);
  fWake.wait_for(lock, kStartWaitLimit, [this] { return fStarted; });
}

tQV_LogThread::~tQV_LogThread() {
  if (QvOtherThreadsEnded()) {
    // The process is ending and the system has ended the thread wherever it was, perhaps inside
    // the lock or the condition variable: touch neither, there is nothing left to wait for.
    if (fThread.joinable()) fThread.detach();
    return;
  }
  Terminate();
  if (!fThread.joinable()) return;
  if (QvCanJoinThreads()) {
    fThread.join();
    return;
  }
  // The library is being unloaded and the thread cannot end before that is over: wait until its
  // body has written (or, past the closing grace, dropped) what was queued and returned.
  {
    std::unique_lock<std::mutex> lock(fLock);
    fWake.wait_for(lock, kUnloadWaitLimit, [this] { return fFinished; });
  }
  QvReleaseFinishedThread(fThread);
}

void tQV_LogThread::Enqueue(std::string aLine) {
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> lock(fLock);
    wasEmpty = fQueue.empty();
    if (!wasEmpty && fQueuedBytes + aLine.size() > fQueueLimit) {
      ++fDropped;
      return;
    }
    fQueuedBytes += aLine.size();
    fQueue.push_back(std::move(aLine));
  }
  // The thread only sleeps on an empty queue, so only the first line of a batch needs to wake it.
  if (wasEmpty) fWake.notify_one();
}

void tQV_LogThread::Terminate() {
  {
    std::lock_guard<std::mutex> lock(fLock);
    if (!fTerminated) fGiveUpAt = std::chrono::steady_clock::now() + kClosingGrace;
    fTerminated = true;
  }
  fWake.notify_all();
}

void tQV_LogThread::SetQueueLimit(size_t aBytes) {
  std::lock_guard<std::mutex> lock(fLock);
  fQueueLimit = aBytes;
}

bool tQV_LogThread::PauseBeforeRetry() {
  std::unique_lock<std::mutex> lock(fLock);
  auto until = std::chrono::steady_clock::now() + kRetryPause;
  if (fTerminated) {
    if (std::chrono::steady_clock::now() >= fGiveUpAt) return false;
    if (fGiveUpAt < until) until = fGiveUpAt;
    fWake.wait_until(lock, until);
    return true;
  }
  // Closing while we pause shortens the pause to the closing grace.
  fWake.wait_until(lock, until, [this] { return fTerminated; });
  return true;
}

void tQV_LogThread::Execute() {
  // Nothing here may end the host's process: every failure costs lines at most.
  uint64_t lost = 0;
  std::deque<std::string> batch;
  {
    std::lock_guard<std::mutex> lock(fLock);
    fStarted = true;
  }
  fWake.notify_all();
  for (;;) {
    try {
      {
        std::unique_lock<std::mutex> lock(fLock);
        // An idle writer sleeps here without periodic wake-ups, once the file it holds open is
        // closed.
        const auto more = [this] { return fTerminated || !fQueue.empty(); };
        while (!more()) {
          const auto until = fWriter->OpenFileUntil();
          if (!until) {
            fWake.wait(lock, more);
          } else if (!fWake.wait_until(lock, *until, more)) {
            lock.unlock();
            fWriter->CloseFileIfDue();
            lock.lock();
          }
        }
        if (fQueue.empty()) {  // asked to stop and nothing left to write
          lock.unlock();
          fWriter->CloseFile();
          lock.lock();
          fFinished = true;
          fWake.notify_all();
          return;
        }
        batch.swap(fQueue);
        fQueuedBytes = 0;
        lost += fDropped;
        fDropped = 0;
      }
      lost = fWriter->AppendLines(batch, lost, *this);
    } catch (...) {
      lost += batch.size();
    }
    batch.clear();
  }
}

// ---------------------------------------------------------------------------------------------
// tQV_LogWriter

tQV_LogWriter::tQV_LogWriter(const std::string& aFileName, const std::string& aDirectory, int32_t aMaxMessageLength,
                             bool aDaily) {
  CheckPathText(aFileName);
  // The date of a daily name is fixed here: a writer living past midnight keeps its first file.
  fFileName = aDaily ? aFileName + "_" + DateToCompact(TodayLocal()) + ".log" : aFileName + ".log";
  SetDirectory(aDirectory);
  fMaxMessageLength = aMaxMessageLength;
  fDaily = aDaily;
  fCounter = 0;
  fMaxLogfileSize = 5000;
}

tQV_LogWriter::~tQV_LogWriter() {
  // The thread's destructor waits until every queued line has been appended.
  fThread.reset();
}

void tQV_LogWriter::Write(tQV_MessageType aEntryType, const std::string& aMessage) {
  {
    std::lock_guard<std::mutex> lock(fNameLock);
    if (fFileName.empty()) throw EQvError("Log filename is empty ");
  }
  std::string line = FormatLine(aEntryType, aMessage, fMaxMessageLength);
  Thread().Enqueue(std::move(line));
}

void tQV_LogWriter::Hold(tQV_MessageType aEntryType, const std::string& aMessage) {
  std::string line = FormatLine(aEntryType, aMessage, fMaxMessageLength);
  std::lock_guard<std::mutex> lock(fThreadLock);
  if (fThread)
    fThread->Enqueue(std::move(line));
  else
    fHeld.push_back(std::move(line));
}

bool tQV_LogWriter::Started() const {
  std::lock_guard<std::mutex> lock(fThreadLock);
  return fThread != nullptr;
}

void tQV_LogWriter::SetQueueLimit(size_t aBytes) {
  std::lock_guard<std::mutex> lock(fThreadLock);
  fQueueLimit = aBytes;
  if (fThread) fThread->SetQueueLimit(aBytes);
}

tQV_LogThread& tQV_LogWriter::Thread() {
  std::lock_guard<std::mutex> lock(fThreadLock);
  if (!fThread) {
    // The logs hold shoppers' personal data: folders we create are the user's only. One that
    // cannot be created is not an error here: the appends fail and their lines are lost.
    const std::string directory = Directory();
    if (!directory.empty()) QvForcePrivateDirectories(directory);
    QvBeforeThreadStart();
    auto thread = std::make_unique<tQV_LogThread>(this);
    thread->SetQueueLimit(fQueueLimit);
    // Under the lock, so that no other line can come before them.
    for (std::string& held : fHeld) thread->Enqueue(std::move(held));
    fHeld.clear();
    fThread = std::move(thread);
  }
  return *fThread;
}

std::string tQV_LogWriter::Directory() const {
  std::lock_guard<std::mutex> lock(fNameLock);
  return fDirectory;
}

void tQV_LogWriter::SetDirectory(const std::string& aValue) {
  CheckPathText(aValue);
  std::lock_guard<std::mutex> threadLock(fThreadLock);  // not while the thread starts
  {
    std::lock_guard<std::mutex> lock(fNameLock);
    fDirectory = aValue;
    std::string name = NamePart(fFileName);
    fFileName = name.empty() ? std::string() : JoinPath(fDirectory, name);
  }
  // Before the first line the folder is made when the thread starts (see Thread).
  if (!aValue.empty() && fThread) QvForcePrivateDirectories(aValue);
}

std::string tQV_LogWriter::FileName() const { return CurrentFileName(); }

void tQV_LogWriter::SetFileName(const std::string& aValue) {
  CheckPathText(aValue);
  std::lock_guard<std::mutex> lock(fNameLock);
  std::string name = NamePart(aValue);  // any folder part is ignored
  fFileName = name.empty() ? std::string() : JoinPath(fDirectory, name);
}

std::string tQV_LogWriter::CurrentFileName() const {
  std::lock_guard<std::mutex> lock(fNameLock);
  return fFileName;
}

int64_t tQV_LogWriter::GetLogFileSize() const { return QvFileSize(CurrentFileName()); }

void tQV_LogWriter::CloseFile() {
  if (fOpen.File) std::fclose(fOpen.File);
  fOpen.File = nullptr;
}

void tQV_LogWriter::OpenFile(const std::string& aName) {
  fOpen.File = QvOpenPrivateAppend(aName);  // creates a missing file, private to the user
  fOpen.Name = aName;
  fOpen.Until = std::chrono::steady_clock::now() + kKeepOpen;
  if (!MeasureOpenFile()) CloseFile();
}

bool tQV_LogWriter::MeasureOpenFile() {
  if (!fOpen.File || std::fseek(fOpen.File, 0, SEEK_END) != 0) return false;
  const long pos = std::ftell(fOpen.File);
  fOpen.Size = pos < 0 ? 0 : pos;
  return true;
}

void tQV_LogWriter::CloseFileIfDue() {
  if (fOpen.File && std::chrono::steady_clock::now() >= fOpen.Until) CloseFile();
}

uint64_t tQV_LogWriter::AppendLines(const std::deque<std::string>& aLines, uint64_t aLost, tQV_LogThread& aThread) {
  // A file kept open from an earlier batch is measured again (one seek): another writer of the
  // same name, in this process or another, may have added to it since. Within the batch the size
  // is tracked, so the check before every line costs no system call.
  CloseFileIfDue();
  if (fOpen.File && !MeasureOpenFile()) CloseFile();
  auto append = [&](const std::string& aLine) {
    std::FILE* file = fOpen.File;
    if (std::fwrite(aLine.data(), 1, aLine.size(), file) != aLine.size() || std::fwrite("\r\n", 1, 2, file) != 2 ||
        std::fflush(file) != 0)
      return false;
    fOpen.Size += static_cast<int64_t>(aLine.size()) + 2;
    return true;
  };

  int attemptsLeft = kAppendAttempts;  // shared by the whole batch
  size_t index = 0;
  for (; index < aLines.size(); ++index) {
    const std::string& line = aLines[index];
    std::string name = CurrentFileName();
    if (name.empty()) {
      ++aLost;
      continue;
    }
    if (fOpen.File && name != fOpen.Name) CloseFile();

    if (CheckLogfileSize()) {
      // The size comes from the file opened for the line, so a batch pays no system call of its
      // own for the check; only a file that does not open is measured by its name.
      if (!fOpen.File) OpenFile(name);
      int64_t size = fOpen.File ? fOpen.Size : QvFileSize(name);
      if (size > static_cast<int64_t>(fMaxLogfileSize.load()) * 1024) {
        CloseFile();
        // A rename that fails (or whose target already exists) is ignored: the line goes to the
        // same, over-sized file. An existing target is never overwritten.
        std::string target = RotatedName(name);
        if (!QvFileExists(target)) QvRenameFile(name, target);
      }
    }

    bool written = false;
    while (!written) {
      if (!fOpen.File) OpenFile(name);
      // Lines dropped earlier are reported as soon as the file takes lines again.
      if (fOpen.File && aLost > 0 && append(FormatLine(let_error, std::to_string(aLost) + " log lines were lost", 0)))
        aLost = 0;
      if (fOpen.File && aLost == 0 && append(line)) {
        written = true;
        break;
      }
      CloseFile();
      // A name that is too long stays too long: retrying would only wait (seconds per device).
      if (NamePart(name).size() > kMaxFileNameLength) break;
      if (--attemptsLeft <= 0 || !aThread.PauseBeforeRetry()) break;
    }
    if (!written) break;
  }
  // The file stays open for the batches of the next moment; the thread closes it when that is up.
  // Whatever the budget did not reach is lost; the count goes out with the next line written.
  return aLost + (aLines.size() - index);
}
