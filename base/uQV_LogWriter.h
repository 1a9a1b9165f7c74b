#pragma once
// Threaded log file writer: Write formats a line and queues it; the writer's own thread appends
// queued lines to the file, checking the size before every line.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/uQV_Base_Defs.h"

class tQV_LogWriter;

class tQV_LogThread {
public:
  explicit tQV_LogThread(tQV_LogWriter* aWriter);
  // Waits until every queued line has been appended, then ends the thread.
  ~tQV_LogThread();
  tQV_LogThread(const tQV_LogThread&) = delete;
  tQV_LogThread& operator=(const tQV_LogThread&) = delete;

  void Enqueue(std::string aLine);
  // Asks the thread to end once the queue is empty; the destructor waits for that.
  void Terminate();

private:
  void Execute();

  std::mutex fLock;
  std::condition_variable fWake;
  std::deque<std::string> fQueue;
  bool fTerminated = false;
  tQV_LogWriter* fWriter;
  std::thread fThread;
};

class tQV_LogWriter {
public:
  tQV_LogWriter(const std::string& aFileName, const std::string& aDirectory, int32_t aMaxMessageLength, bool aDaily);
  // Drains the queue: every line written before destruction is in the file afterwards.
  ~tQV_LogWriter();
  tQV_LogWriter(const tQV_LogWriter&) = delete;
  tQV_LogWriter& operator=(const tQV_LogWriter&) = delete;

  // Queues one line; fails only for an empty file name ("Log filename is empty ").
  void Write(tQV_MessageType aEntryType, const std::string& aMessage);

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

private:
  friend class tQV_LogThread;
  // Runs on the writer's thread: size check, rename past the limit, then up to 10 appends.
  void AppendLines(const std::deque<std::string>& aLines);
  std::string CurrentFileName() const;

  mutable std::mutex fNameLock;  // Directory/FileName may change while the thread appends
  std::string fDirectory;
  int32_t fMaxMessageLength = 0;
  std::string fFileName;
  bool fDaily = false;
  std::atomic<int32_t> fMaxLogfileSize{5000};
  int32_t fCounter = 0;
  std::unique_ptr<tQV_LogThread> fThread;
};
