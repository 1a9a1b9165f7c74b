#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/QvDate.h"
#include "core/QvError.h"
#include "io/uQVIOHandler.h"
#include "tests/io/LogFile.h"

namespace fs = std::filesystem;

namespace {

const std::string kStart = "*************************** START ***************************";
const std::string kStop = "*************************** STOP ****************************";

kConnection HttpConnection() {
  kConnection c;
  c.SetConnectionType(qvConnectionType::HTTP);
  c.SetURL("http://127.0.0.1:1/none");
  c.SetConnectTimeOut(1500);
  c.SetReadTimeOut(1000);
  return c;
}

TEST(IOHandlerLog, DailyFileWithStartTitledLinesHexAndStopLast) {
  TempFolder tmp;
  const kConnection c = HttpConnection();
  std::string fileName;
  {
    kIOHandler_HTTP h(c, "QVTF_VEZOVO_10_42", tmp.Path());
    fileName = h.GetLogFileName();
    h.Debug(let_info, "=== PRINT ===");
    h.WriteLog(let_info, "Write", "AB");
    h.WriteLog(let_error, "Read Timeout", "");
    h.SetHexLog(true);
    h.Debug(let_info, "banner AB");  // Debug never adds hex
    h.WriteLog(let_info, "Write", "AB");
    h.WriteLog(let_info, "Write", "");
    h.WriteLog(let_info, "Write", "\xE2\x82\xAC\x01\xF0\x9F\x98\x80");  // euro, U+0001, emoji (surrogate pair)
    h.SetCustomError(-1, "not logged");
  }
  EXPECT_EQ(std::filesystem::path(fileName).generic_string(), tmp / ("QVTF_VEZOVO_10_42_" + DateToCompact(TodayLocal()) + ".log"));
  const auto entries = ReadLogEntries(fileName);
  const std::vector<std::string> expected = {
      kStart, "=== PRINT ===", "Write:AB", "Read Timeout:", "banner AB", "Write:AB [41 42]", "Write: []",
      "Write:\xE2\x82\xAC\x01\xF0\x9F\x98\x80 [20ac 01 d83d de00]", kStop};
  EXPECT_EQ(EntryTexts(entries), expected);
  ASSERT_EQ(entries.size(), expected.size());
  EXPECT_EQ(kStart.size(), 61u);
  EXPECT_EQ(kStop.size(), 61u);
  EXPECT_TRUE(entries[3].Error);
  EXPECT_FALSE(entries[2].Error);
}

TEST(IOHandlerLog, WithoutFileNameOrDirectoryThereIsNoLogButErrorsWork) {
  TempFolder tmp;
  const kConnection c = HttpConnection();
  for (auto [name, dir] : {std::pair<std::string, std::string>{"", tmp.Path()}, {"DRV", ""}}) {
    kIOHandler_HTTP h(c, name, dir);
    EXPECT_EQ(h.GetLogFileName(), "");
    h.Debug(let_info, "nothing");
    h.WriteLog(let_info, "Write", "x");
    h.SetTemporaryReadTimeout(5000);
    EXPECT_TRUE(h.Connect());
    h.SetCustomError(-5, "time-out");
    EXPECT_TRUE(h.ErrorFound());
    EXPECT_EQ(h.ErrorCode(), -5);
    EXPECT_EQ(h.ErrorMessage(), "time-out");
  }
  EXPECT_TRUE(fs::is_empty(tmp.Path()));
}

TEST(IOHandlerLog, ConnectBannerNamesClassVersionTimeOutsAndUrl) {
  TempFolder tmp;
  kConnection c = HttpConnection();
  c.SetURL("https://merchant:topsecret@127.0.0.1:8443/api");
  std::string fileName;
  {
    kIOHandler_HTTP h(c, "DRV_1", tmp.Path());
    h.SetVersion("1.4.0.7");
    fileName = h.GetLogFileName();
    EXPECT_TRUE(h.Connect());
  }
  const std::vector<std::string> expected = {kStart,
                                             std::string(61, '*'),
                                             "kIOHandler_HTTP",
                                             "1.4.0.7",
                                             "ConnectTimeout=1500",
                                             "ReadTimeout=1000",
                                             "URL=https://merchant:***@127.0.0.1:8443/api",
                                             kStop};
  EXPECT_EQ(EntryTexts(ReadLogEntries(fileName)), expected);
  EXPECT_EQ(ReadWholeFile(fileName).find("topsecret"), std::string::npos);
}

TEST(IOHandlerLog, TemporaryReadTimeoutLogsAndRestoresWithoutNesting) {
  TempFolder tmp;
  const kConnection c = HttpConnection();
  std::string fileName;
  {
    kIOHandler_HTTP h(c, "DRV_1", tmp.Path());
    fileName = h.GetLogFileName();
    h.ResetTemporaryReadTimeout();  // never set: logs 0, changes nothing
    EXPECT_EQ(h.ReadTimeout(), 1000);
    h.SetTemporaryReadTimeout(0);  // logged, ignored
    EXPECT_EQ(h.ReadTimeout(), 1000);
    h.SetTemporaryReadTimeout(5000);
    EXPECT_EQ(h.ReadTimeout(), 5000);
    h.ResetTemporaryReadTimeout();
    EXPECT_EQ(h.ReadTimeout(), 1000);
    h.SetTemporaryReadTimeout(200);
    h.SetTemporaryReadTimeout(300);  // saves 200, not the original
    h.ResetTemporaryReadTimeout();
    EXPECT_EQ(h.ReadTimeout(), 200);
  }
  const std::vector<std::string> expected = {kStart,
                                             "Reset Timeout to 0 ms",
                                             "Set Read Timeout to 0ms from 1000 ms",
                                             "Set Read Timeout to 5000ms from 1000 ms",
                                             "Reset Timeout to 1000 ms",
                                             "Set Read Timeout to 200ms from 1000 ms",
                                             "Set Read Timeout to 300ms from 200 ms",
                                             "Reset Timeout to 200 ms",
                                             kStop};
  EXPECT_EQ(EntryTexts(ReadLogEntries(fileName)), expected);
}

TEST(IOHandler, TimeOutsComeFromTheConnectionOrStayZero) {
  const kConnection c = HttpConnection();
  kIOHandler_HTTP with(c, "", "");
  EXPECT_EQ(with.ConnectTimeout(), 1500);
  EXPECT_EQ(with.ReadTimeout(), 1000);
  kIOHandler_HTTP without(nullptr, "", "");
  EXPECT_EQ(without.ConnectTimeout(), 0);
  EXPECT_EQ(without.ReadTimeout(), 0);
  EXPECT_EQ(without.URL(), "");
}

TEST(IOHandler, ErrorStateSetAndReset) {
  kIOHandler_HTTP h(nullptr, "", "");
  EXPECT_FALSE(h.ErrorFound());
  EXPECT_EQ(h.ErrorCode(), 0);
  h.SetCustomError(-10, "service error");
  h.SetCustomError(-2, "refused");  // the last one counts
  const kIOErrorState s = h.ErrorState();
  EXPECT_TRUE(s.Found);
  EXPECT_EQ(s.Code, -2);
  EXPECT_EQ(s.Message, "refused");
  h.ResetCustomError();
  EXPECT_FALSE(h.ErrorFound());
  EXPECT_EQ(h.ErrorCode(), 0);
  EXPECT_EQ(h.ErrorMessage(), "");
}

TEST(IOHandler, HexTextAndCurrencyText) {
  EXPECT_EQ(kIOHandler::HexText(""), "");
  EXPECT_EQ(kIOHandler::HexText("AB"), "41 42");
  EXPECT_EQ(kIOHandler::HexText("\r\n"), "0d 0a");
  EXPECT_EQ(kIOHandler::HexText("\xC3\xBF\xC4\x80"), "ff 100");  // U+00FF, U+0100
  EXPECT_EQ(kIOHandler::CurrencyToText(Currency::Parse("12.5")), "12.5");
  EXPECT_EQ(kIOHandler::CurrencyToText(Currency::Parse("3")), "3");
  EXPECT_EQ(kIOHandler::CurrencyToText(Currency::Parse("-0.25")), "-0.25");
}

// The driver reports from its event and send threads while the host thread logs and polls.
TEST(IOHandlerThreads, ErrorStateAndLogFromSeveralThreads) {
  TempFolder tmp;
  const kConnection c = HttpConnection();
  std::string fileName;
  {
    kIOHandler_HTTP h(c, "DRV_1", tmp.Path());
    fileName = h.GetLogFileName();
    std::atomic<bool> done{false};
    std::thread reporter([&] {
      for (int i = 0; i < 200; ++i) {
        h.SetCustomError(-i, "error " + std::to_string(i));
        h.WriteLog(let_error, "Event", std::to_string(i));
      }
      done.store(true, std::memory_order_release);
    });
    std::thread timer([&] {
      for (int i = 0; i < 50; ++i) {
        h.SetTemporaryReadTimeout(100 + i);
        h.ResetTemporaryReadTimeout();
      }
    });
    while (!done.load(std::memory_order_acquire)) {
      const kIOErrorState s = h.ErrorState();
      if (s.Found) {
        EXPECT_EQ(s.Message, "error " + std::to_string(-s.Code));
      }
      h.Debug(let_info, "poll");
    }
    reporter.join();
    timer.join();
    EXPECT_EQ(h.ErrorCode(), -199);
    EXPECT_EQ(h.ReadTimeout(), 1000);
  }
  const auto entries = ReadLogEntries(fileName);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().Text, kStart);
  EXPECT_EQ(entries.back().Text, kStop);
  int events = 0;
  for (const auto& e : entries) events += e.Text.rfind("Event:", 0) == 0;
  EXPECT_EQ(events, 200);
}

}  // namespace
