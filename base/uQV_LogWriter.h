#pragma once
// Threaded log file writer: Write formats a line and queues it; the writer's own thread appends
// queued lines to the file, checking the size before every line, and keeps the file open a
// moment for the lines that follow. The thread and the folder are made by the first line
// written: a writer nobody writes to costs no thread and no file. The queue is bounded: lines
// that find it full are counted, and the count is written as a line of its own once writing
// works again. A file that cannot be written gets a few retries per wake-up of the thread, and
// closing waits for a failing disk at most about half a second.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/uQV_Base_Defs.h"

class tQV_LogWriter;

class tQV_LogThread {
public:
  // Queued bytes beyond which new lines are dropped (and counted).
  static constexpr size_t kDefaultQueueLimit = 16u << 20;

  explicit tQV_LogThread(tQV_LogWriter* aWriter);
  // Waits until every queued line has been appended or, on a failing disk, dropped.
  ~tQV_LogThread();
  tQV_LogThread(const tQV_LogThread&) = delete;
  tQV_LogThread& operator=(const tQV_LogThread&) = delete;

  void Enqueue(std::string aLine);
  // Asks the thread to end once the queue is empty; from now on, retries end within the
  // closing grace. The destructor waits for the thread.
  void Terminate();
  void SetQueueLimit(size_t aBytes);

  // Runs on the thread between two attempts of a batch: false when it should give up instead.
  bool PauseBeforeRetry();

private:
  void Execute();

  std::mutex fLock;
  std::condition_variable fWake;
  std::deque<std::string> fQueue;
  size_t fQueuedBytes = 0;
  size_t fQueueLimit = kDefaultQueueLimit;
  uint64_t fDropped = 0;  // lines refused by the full queue since the last report
  bool fTerminated = false;
  bool fStarted = false;   // the thread runs its body
  bool fFinished = false;  // the thread's body has returned
  std::chrono::steady_clock::time_point fGiveUpAt;  // set by Terminate
  tQV_LogWriter* fWriter;
  std::thread fThread;
};

class tQV_LogWriter {
public:
  tQV_LogWriter(const std::string& aFileName, const std::string& aDirectory, int32_t aMaxMessageLength, bool aDaily);
  // Drains the queue: every line written before destruction is in the file afterwards, unless
  // the file cannot be written (then the wait ends after about half a second).
  ~tQV_LogWriter();
  tQV_LogWriter(const tQV_LogWriter&) = delete;
  tQV_LogWriter& operator=(const tQV_LogWriter&) = delete;

  // Queues one line; fails only for an empty file name ("Log filename is empty ") or a thread
  // that cannot be started (the line is then lost, and a later Write tries again).
  void Write(tQV_MessageType aEntryType, const std::string& aMessage);
  // Stamps a line now and keeps it for the next Write, which queues it first: a writer that
  // only ever holds lines writes nothing.
  void Hold(tQV_MessageType aEntryType, const std::string& aMessage);
  // Whether a line has been queued: the thread runs and the file exists, or was tried.
  bool Started() const;

  std::string Directory() const;
  void SetDirectory(const std::string& aValue);
  std::string FileName() const;
  void SetFileName(const std::string& aValue);
  int32_t MaxMessageLength() const { return fMaxMessageLength; }
  bool Daily() const { return fDaily; }
  int32_t MaxLogFileSize() const { return fMaxLogfileSize; }
  void SetMaxLogFileSize(int32_t aKiloBytes) { fMaxLogfileSize = aKiloBytes; }

  // Size of the current file in bytes, -1 when it cannot be read.
  int64_t GetLogFileSize() const;
  bool CheckLogfileSize() const { return fCounter % 20 == 0; }
  // Bounds the queue of lines not yet written (in bytes; at least one line is always taken).
  void SetQueueLimit(size_t aBytes);

private:
  friend class tQV_LogThread;
  // Runs on the writer's thread: for every line a size check, a rename past the limit, then the
  // append. Failed attempts are retried while the batch's budget lasts; aLost lines dropped
  // earlier are reported first. Returns the lines lost so far, this batch's included.
  uint64_t AppendLines(const std::deque<std::string>& aLines, uint64_t aLost, tQV_LogThread& aThread);
  std::string CurrentFileName() const;
  // The file the thread appends to, kept open for the lines of a short while (see kKeepOpen).
  // Writer's thread only.
  void OpenFile(const std::string& aName);  // closed again when it cannot be measured
  bool MeasureOpenFile();  // the open file's size, again from the file
  void CloseFile();
  void CloseFileIfDue();
  std::optional<std::chrono::steady_clock::time_point> OpenFileUntil() const {
    if (!fOpen.File) return std::nullopt;
    return fOpen.Until;
  }
  // The thread, started (with the folder made and the held lines queued) by the first call.
  tQV_LogThread& Thread();

  mutable std::mutex fNameLock;  // Directory/FileName may change while the thread appends
  std::string fDirectory;
  int32_t fMaxMessageLength = 0;
  std::string fFileName;
  bool fDaily = false;
  std::atomic<int32_t> fMaxLogfileSize{5000};
  int32_t fCounter = 0;
  mutable std::mutex fThreadLock;  // guards the start of the thread and what waits for it
  std::deque<std::string> fHeld;
  size_t fQueueLimit = tQV_LogThread::kDefaultQueueLimit;
  std::unique_ptr<tQV_LogThread> fThread;
  struct OpenLog {
    std::FILE* File = nullptr;
    std::string Name;
    int64_t Size = 0;  // tracked from the file's size when measured
    std::chrono::steady_clock::time_point Until;
  };
  OpenLog fOpen;  // writer's thread only
};
