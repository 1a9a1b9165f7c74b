#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "base/QvDate.h"
#include "core/QvError.h"
#include "base/uQV_LogWriter.h"
#include "tests/base/TempFolder.h"

namespace fs = std::filesystem;

namespace {

const std::regex kLineRe(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}):(\d{3}) - (ERROR - )?(.*)$)");

std::vector<fs::path> LogFilesIn(const std::string& aDir) {
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(aDir))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// A file name with its separators written as '/', as the test folder's are (Windows joins with '\').
std::string Generic(const std::string& aPath) { return fs::path(aPath).generic_string(); }

std::string MessageOf(const std::string& aLine) {
  std::smatch m;
  return std::regex_match(aLine, m, kLineRe) ? m[9].str() : "<malformed: " + aLine + ">";
}

TEST(LogWriter, FileNamesFollowBaseNameDailyDateAndFolderSetters) {
  TempFolder tmp;
  {
    tQV_LogWriter w("App", tmp.Path(), 0, false);
    EXPECT_EQ(Generic(w.FileName()), tmp / "App.log");
    EXPECT_EQ(w.Directory(), tmp.Path());
    EXPECT_EQ(w.GetLogFileSize(), -1);  // nothing written yet

    w.SetFileName("/elsewhere/Other.log");  // the folder part is ignored
    EXPECT_EQ(Generic(w.FileName()), tmp / "Other.log");

    w.SetDirectory(tmp / "a/b/c");  // made with its parents by the first line, not before
    EXPECT_FALSE(fs::exists(tmp / "a"));
    EXPECT_EQ(Generic(w.FileName()), tmp / "a/b/c/Other.log");
    w.SetDirectory(tmp.Path() + "/a/");  // no doubled separator
    EXPECT_EQ(Generic(w.FileName()), tmp / "a/Other.log");

    w.Write(let_info, "x");
    EXPECT_THROW(w.SetFileName(std::string("bad\0name", 8)), EQvError);
    EXPECT_THROW(w.SetDirectory(std::string("bad\0dir", 7)), EQvError);
    EXPECT_EQ(Generic(w.FileName()), tmp / "a/Other.log");  // unchanged by the refused names
  }
  EXPECT_TRUE(fs::exists(tmp / "a/Other.log"));
  EXPECT_FALSE(fs::exists(tmp / "App.log"));  // existing files stay where they are; none made early

  tQV_LogWriter daily("App", tmp.Path(), 0, true);
  EXPECT_EQ(Generic(daily.FileName()), tmp / ("App_" + DateToCompact(TodayLocal()) + ".log"));
  EXPECT_TRUE(daily.Daily());
  EXPECT_EQ(daily.MaxLogFileSize(), 5000);
}

TEST(LogWriter, EmptyFileNameFailsWrite) {
  TempFolder tmp;
  tQV_LogWriter w("App", tmp.Path(), 0, false);
  w.SetFileName("");
  EXPECT_EQ(w.FileName(), "");
  try {
    w.Write(let_info, "lost");
    FAIL() << "Write accepted an empty file name";
  } catch (const EQvError& e) {
    EXPECT_STREQ(e.what(), "Log filename is empty ");
  }
}

TEST(LogWriter, LineFormatCutAndEncoding) {
  TempFolder tmp;
  std::string longText(300, 'x');
  // "€" is one UTF-16 unit over three bytes, "😀" two units over four bytes.
  std::string wide = "ab\xE2\x82\xAC" "cd\xF0\x9F\x98\x80" "ef";
  {
    tQV_LogWriter cut("Cut", tmp.Path(), 100, false);
    cut.Write(let_info, longText);
    cut.Write(let_error, "failure text");
    cut.Write(let_info, wide);  // 8 units: fits
    tQV_LogWriter cut6("Cut6", tmp.Path(), 6, false);
    cut6.Write(let_info, wide);  // first 6 units: a b € c d, the surrogate pair is not split
    tQV_LogWriter whole("Whole", tmp.Path(), 0, false);
    whole.Write(let_info, longText);
  }
  std::string raw = ReadWholeFile(tmp / "Cut.log");
  ASSERT_GE(raw.size(), 3u);
  EXPECT_NE(raw.substr(0, 3), "\xEF\xBB\xBF");  // no byte-order mark
  auto lines = ReadCrLfLines(tmp / "Cut.log");
  ASSERT_EQ(lines.size(), 3u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kLineRe)) << lines[0];
  EXPECT_FALSE(m[8].matched);
  EXPECT_EQ(m[9].str(), std::string(100, 'x'));
  int hour = std::stoi(m[4].str()), minute = std::stoi(m[5].str()), second = std::stoi(m[6].str());
  EXPECT_TRUE(hour < 24 && minute < 60 && second < 60);
  ASSERT_TRUE(std::regex_match(lines[1], m, kLineRe)) << lines[1];
  EXPECT_TRUE(m[8].matched);
  EXPECT_EQ(lines[1].substr(23), " - ERROR - failure text");
  EXPECT_EQ(lines[0].substr(23, 3), " - ");
  EXPECT_EQ(MessageOf(lines[2]), wide);

  EXPECT_EQ(MessageOf(ReadCrLfLines(tmp / "Cut6.log").at(0)), "ab\xE2\x82\xAC" "cd");
  EXPECT_EQ(MessageOf(ReadCrLfLines(tmp / "Whole.log").at(0)), longText);
}

TEST(LogWriter, FileGrowingPastTheLimitIsRenamedBeforeTheNextLine) {
  TempFolder tmp;
  // Each line is 23 (stamp) + 3 + 100 + 2 = 128 bytes: after 8 lines the file is exactly at the
  // 1 KiB limit and stays; after 9 it is over, so line 10 goes to a fresh file.
  auto message = [](int i) {
    std::string s = "line-" + std::to_string(100 + i);
    s.resize(100, '.');
    return s;
  };
  {
    tQV_LogWriter w("Grow", tmp.Path(), 0, false);
    w.SetMaxLogFileSize(1);
    for (int i = 1; i <= 12; ++i) w.Write(let_info, message(i));
  }
  auto files = LogFilesIn(tmp.Path());
  ASSERT_EQ(files.size(), 2u);
  fs::path rotated = files[0].filename() == "Grow.log" ? files[1] : files[0];
  EXPECT_TRUE(std::regex_match(rotated.filename().string(), std::regex(R"(Grow_\d{17}\.log)")))
      << rotated.filename();
  auto old = ReadCrLfLines(rotated.string());
  auto fresh = ReadCrLfLines(tmp / "Grow.log");
  ASSERT_EQ(old.size(), 9u);
  ASSERT_EQ(fresh.size(), 3u);
  EXPECT_EQ(fs::file_size(rotated), 9u * 128u);
  EXPECT_EQ(MessageOf(old.front()), message(1));
  EXPECT_EQ(MessageOf(old.back()), message(9));
  EXPECT_EQ(MessageOf(fresh.front()), message(10));  // the triggering line opens the fresh file
  EXPECT_EQ(MessageOf(fresh.back()), message(12));
}

// A batch that opens the file takes its size from the opened file: a file left over the limit by
// an earlier writer is renamed before the first line; one exactly at the limit takes that line,
// and the next batch renames it.
TEST(LogWriter, FileFoundOverTheLimitIsRenamedBeforeTheNextLine) {
  struct Case {
    const char* Name;
    size_t Existing;                  // bytes already in the file
    std::vector<std::string> Moved;   // the lines that went into the renamed file after them
    std::vector<std::string> Fresh;   // the lines of the fresh file
  };
  const Case cases[] = {
      {"over", 1025, {}, {"line-1", "line-2"}},
      {"at", 1024, {"line-1"}, {"line-2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder tmp;
    const std::string old(c.Existing, 'o');
    std::ofstream(tmp / "Left.log", std::ios::binary) << old;
    for (int i = 1; i <= 2; ++i) {  // a writer a line: each line a batch of its own
      tQV_LogWriter w("Left", tmp.Path(), 0, false);
      w.SetMaxLogFileSize(1);
      w.Write(let_info, "line-" + std::to_string(i));
    }
    auto files = LogFilesIn(tmp.Path());
    ASSERT_EQ(files.size(), 2u);
    fs::path rotated = files[0].filename() == "Left.log" ? files[1] : files[0];
    EXPECT_TRUE(std::regex_match(rotated.filename().string(), std::regex(R"(Left_\d{17}\.log)")));
    const std::string moved = ReadWholeFile(rotated.string());
    ASSERT_EQ(moved.substr(0, old.size()), old);
    std::vector<std::string> movedLines;
    const std::string after = moved.substr(old.size());
    for (size_t start = 0, pos; (pos = after.find("\r\n", start)) != std::string::npos; start = pos + 2)
      movedLines.push_back(MessageOf(after.substr(start, pos - start)));
    EXPECT_EQ(movedLines, c.Moved);
    std::vector<std::string> fresh;
    for (const std::string& line : ReadCrLfLines(tmp / "Left.log")) fresh.push_back(MessageOf(line));
    EXPECT_EQ(fresh, c.Fresh);
  }
}

TEST(LogWriter, LinesQueuedRightBeforeDestructionAreAllWritten) {
  TempFolder tmp;
  constexpr int kLines = 2000;
  {
    tQV_LogWriter w("Drain", tmp.Path(), 0, true);
    for (int i = 0; i < kLines; ++i) w.Write(i % 2 ? let_error : let_info, std::to_string(i));
  }
  auto files = LogFilesIn(tmp.Path());
  ASSERT_EQ(files.size(), 1u);
  auto lines = ReadCrLfLines(files[0].string());
  ASSERT_EQ(lines.size(), static_cast<size_t>(kLines));
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(MessageOf(lines[i]), std::to_string(i)) << "line " << i;
}

TEST(LogWriter, HeldLinesCostNothingAndComeFirstWithTheFirstLine) {
  TempFolder tmp;
  {
    // Held only: no folder, no file (and no thread) for a writer nobody writes to.
    tQV_LogWriter idle("Idle", tmp / "idle", 0, false);
    idle.Hold(let_info, "START");
    EXPECT_FALSE(idle.Started());
  }
  EXPECT_FALSE(fs::exists(tmp / "idle"));
  {
    tQV_LogWriter w("Used", tmp / "used", 0, false);
    w.Hold(let_info, "START");
    EXPECT_FALSE(w.Started());
    w.Write(let_error, "first");
    EXPECT_TRUE(w.Started());
    w.Hold(let_info, "later");  // once started, a held line is queued at once
  }
  const std::vector<std::string> lines = ReadCrLfLines(tmp / "used/Used.log");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(MessageOf(lines[0]), "START");
  EXPECT_EQ(MessageOf(lines[1]), "first");
  EXPECT_EQ(MessageOf(lines[2]), "later");
}

// The writer keeps its file open only a moment after a line: a file someone else removes (an
// operator clearing logs, a cleaner) is created again by name for the lines after that moment,
// and an idle writer holds no descriptor.
TEST(LogWriter, AFileRemovedByOthersIsCreatedAgainForTheLinesAfterAMoment) {
  TempFolder tmp;
  const std::string file = (tmp / "Gone.log");
  auto waitForLine = [&](const std::string& aMessage) {
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(file))
        for (const std::string& line : ReadCrLfLines(file))
          if (MessageOf(line) == aMessage) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  tQV_LogWriter w("Gone", tmp.Path(), 0, false);
  w.Write(let_info, "before");
  ASSERT_TRUE(waitForLine("before"));
#ifdef __linux__
  // The file is kept open a quarter second for the lines that follow; then the writer lets it go
  // (waited for generously: a busy machine wakes the writer late, it does not keep the file).
  auto holdsFile = [&] {
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fs::read_symlink(fd.path(), ec) == fs::path(file)) return true;
    }
    return false;
  };
  for (int i = 0; i < 500 && holdsFile(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(holdsFile()) << "an idle writer still holds its file";
#endif
  // Where an open file cannot be removed, or stays until its last handle is closed (Windows), it
  // is gone once the writer has let it go.
  for (int i = 0; i < 500 && fs::exists(file); ++i) {
    std::error_code ignored;
    fs::remove(file, ignored);
    if (fs::exists(file)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(fs::exists(file)) << "the writer never let its file go";
  w.Write(let_info, "after");
  ASSERT_TRUE(waitForLine("after")) << "the line went to the removed file";
  EXPECT_EQ(ReadCrLfLines(file).size(), 1u);
}

TEST(LogWriter, ANameTooLongForAnySystemIsGivenUpAtOnce) {
  TempFolder tmp;
  const auto started = std::chrono::steady_clock::now();
  {
    tQV_LogWriter w(std::string(300, 'n'), tmp.Path(), 0, true);
    for (int i = 0; i < 3; ++i) w.Write(let_info, "lost " + std::to_string(i));
  }
  // Retrying waited out the closing grace (400 ms) and, per batch, up to half a second.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_TRUE(LogFilesIn(tmp.Path()).empty());
}

// A folder under a regular file can be created by nobody, root included.
struct UnwritableFolder {
  TempFolder tmp;
  std::string dir;
  UnwritableFolder() {
    std::ofstream(tmp / "blocker") << "a regular file";
    dir = tmp / "blocker/sub";
  }
};

TEST(LogWriter, ClosingOnAFolderThatCannotBeCreatedReturnsPromptly) {
  UnwritableFolder blocked;
  auto started = std::chrono::steady_clock::now();
  EXPECT_NO_THROW({
    tQV_LogWriter w("Lost", blocked.dir, 0, false);
    EXPECT_EQ(Generic(w.FileName()), blocked.dir + "/Lost.log");
    // As many lines as a few dozen operations log; each used to cost half a second of retries.
    for (int i = 0; i < 40; ++i) w.Write(let_info, "gone " + std::to_string(i));
    EXPECT_EQ(w.GetLogFileSize(), -1);
  });
  // The retries of a batch end within the closing grace; the bound leaves room for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_FALSE(fs::exists(blocked.dir));
}

TEST(LogWriter, FullQueueDropsLinesAndReportsTheirCountOnceWritingWorks) {
  UnwritableFolder blocked;
  TempFolder good;
  constexpr int kLines = 100, kQueued = 10;
  {
    tQV_LogWriter w("Lost", blocked.dir, 0, false);
    w.SetQueueLimit(kQueued * 30);  // a line here is 23 + 3 + at most 4 bytes
    for (int i = 0; i < kLines; ++i) w.Write(let_info, std::to_string(i));
    // The thread is retrying its first batch by now; the folder that works takes the rest, and
    // closing drains it.
    w.SetDirectory(good.Path());
  }
  auto lines = ReadCrLfLines(good / "Lost.log");
  ASSERT_GE(lines.size(), 1u);
  const std::regex lostRe(R"(^\d+ log lines were lost$)");
  int lost = -1, written = 0, lostLines = 0;
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kLineRe)) << line;
    std::string msg = m[9].str();
    if (std::regex_match(msg, lostRe)) {
      EXPECT_TRUE(m[8].matched) << "the count is an error line";
      lost = std::stoi(msg);
      ++lostLines;
    } else {
      ++written;
    }
  }
  EXPECT_EQ(lostLines, 1);  // reported once
  // Only what the bounded queue held (plus the batch in hand) could wait for the folder; every
  // other line is in the count, so none is missing without a trace.
  EXPECT_LE(written, 2 * kQueued);
  EXPECT_EQ(lost + written, kLines);
}

TEST(LogWriter, ConcurrentWritersKeepEveryLineWholeAndInOrder) {
  TempFolder tmp;
  constexpr int kThreads = 8, kPerThread = 500;
  {
    // Two writers on one file, as two devices with the same key and log identifier would be.
    tQV_LogWriter a("Shared", tmp.Path(), 0, false);
    tQV_LogWriter b("Shared", tmp.Path(), 0, false);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        tQV_LogWriter& w = t % 2 ? b : a;
        for (int i = 0; i < kPerThread; ++i) w.Write(let_info, "t" + std::to_string(t) + ":" + std::to_string(i));
      });
    for (auto& th : threads) th.join();
  }
  auto lines = ReadCrLfLines(tmp / "Shared.log");
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kPerThread));
  std::vector<int> next(kThreads, 0);
  for (auto& line : lines) {
    std::string msg = MessageOf(line);
    auto colon = msg.find(':');
    ASSERT_TRUE(msg.size() > 1 && msg[0] == 't' && colon != std::string::npos) << line;
    int t = std::stoi(msg.substr(1, colon - 1)), i = std::stoi(msg.substr(colon + 1));
    ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
    ++next[t];
  }
}

}  // namespace
