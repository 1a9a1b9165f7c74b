/*
 * Tests the spool handler against a CUPS scheduler that is started once for the suite and whose
 * queues send their jobs to loopback listeners owned by each test, so the bytes a job delivers can
 * be compared. Raw jobs are checked byte for byte for each code page. Normal jobs turn a bitmap
 * into a PDF page, which pdfinfo and pdftoppm then measure for page count, page size and the box
 * of dark pixels. PlaceBitmap's scaling and centring are checked as plain arithmetic, and the last
 * test shows the handler has no reading side.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "io/uQVIOHandler.h"
#include "tests/io/TestCupsServer.h"
#include "tests/io/TestTcpPeer.h"

namespace {

// Only std::exception and its subclasses become their what() text; other thrown types escape.
std::string ErrorOf(const std::function<void()>& aAction) {
  try {
    aAction();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// A spool connection needs only the queue name and a connect timeout; no read settings are given.
kConnection SpoolTo(const std::string& aPrinter) {
  kConnection c;
  c.SetConnectionType(qvConnectionType::Spool);
  c.SetPrinterName(aPrinter);
  c.SetConnectTimeOut(5000);
  return c;
}

QvBitmap BlackBitmap(int32_t aWidth, int32_t aHeight) {
  QvBitmap b;
  b.Width = aWidth;
  b.Height = aHeight;
  // Both sides are cast to size_t before multiplying, so the pixel count cannot overflow int;
  // every pixel gets the same value.
  b.Pixels.assign(static_cast<size_t>(aWidth) * static_cast<size_t>(aHeight), 0xFF000000u);
  return b;
}

// A printer on a loopback port: takes one job's bytes up to the close of the connection.
std::unique_ptr<TestTcpPeer> JobReceiver() {
  // ReadFor waits at most 30000 ms for the job's bytes.
  return std::make_unique<TestTcpPeer>([](TestTcpPeer::Conn& c) { c.Record(c.ReadFor(30000)); });
}

// One scheduler for the whole suite; each test adds its own queues.
class SpoolChannel : public ::testing::Test {
protected:
  // Runs once before the suite's first test; the static pointer is shared by every test and
  // deleted and reset in TearDownTestSuite.
  static void SetUpTestSuite() { sServer = new TestCupsServer(); }
  static void TearDownTestSuite() {
    delete sServer;
    sServer = nullptr;
  }
  void SetUp() override {
    // Each test stops here with the scheduler's failure text if it did not start, instead of
    // adding queues to a scheduler that is not running.
    ASSERT_TRUE(sServer->Running()) << "The CUPS scheduler of the spooler tests is not running: "
                                    << sServer->Failure();
  }
  // A queue whose device is a printer the test listens on.
  std::unique_ptr<TestTcpPeer> Queue(const std::string& aName, const std::map<std::string, std::string>& aDefaults = {}) {
    // The listener is created first because its port goes into the queue's device URI; an empty
    // complaint from AddQueue means the queue was added. The peer is returned so the caller keeps
    // it alive until the job arrives.
    auto peer = JobReceiver();
    const std::string complaint =
        sServer->AddQueue(aName, "socket://127.0.0.1:" + std::to_string(peer->Port()), aDefaults);
    EXPECT_EQ(complaint, "");
    return peer;
  }

  static TestCupsServer* sServer;
  TempFolder fTmp;
};
TestCupsServer* SpoolChannel::sServer = nullptr;

TEST_F(SpoolChannel, RawJobsReachThePrinterUnchangedInTheCodePage) {
  const struct {
    const char* queue;
    int32_t codePage;
    std::string bytes;
  } cases[] = {{"raw1252", 1252, "\x1B@caf\xE9\r\n"}, {"raw65001", 65001, "\x1B@caf\xC3\xA9\r\n"},
               {"rawansi", 0, "\x1B@caf\xE9\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queue);
    auto printer = Queue(c.queue);
    kIOHandler_Spool h(SpoolTo(c.queue), "", "");
    h.SetCodePage(c.codePage);
    h.SetOutputType(qvSpoolOutputType::Raw);
    EXPECT_TRUE(h.Write("\x1B@caf\xC3\xA9\r\n")) << h.ErrorMessage();
    EXPECT_EQ(printer->RecordedWhenDone(20000), c.bytes);
  }
  std::string log;
  // Page log lines can appear after the job is received, so this polls up to 100 times at 20 ms
  // until the last queue's name shows, then checks the raw job's line for its job title.
  for (int i = 0; i < 100 && log.find("rawansi") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = sServer->PageLog();
  }
  EXPECT_TRUE(std::regex_search(log, std::regex("raw1252 .*OMD Receipt"))) << log;
}

TEST_F(SpoolChannel, WriteBytesSendsTheBytesAsGiven) {
  auto printer = Queue("bytes");
  kIOHandler_Spool h(SpoolTo("bytes"), "", "");
  const std::vector<uint8_t> bytes = {0x1B, 0x40, 0x00, 0xFF, 0x0A};
  EXPECT_TRUE(h.WriteBytes(bytes));
  // The expected string is built with an explicit length of 5 so the zero byte does not end it.
  EXPECT_EQ(printer->RecordedWhenDone(20000), std::string("\x1B\x40\x00\xFF\x0A", 5));
}

TEST_F(SpoolChannel, ARawJobToAQueueThatDoesNotExistFailsWithTheSpoolerText) {
  kIOHandler_Spool h(SpoolTo("no_such_queue"), "", "");
  h.SetCustomError(-3, "earlier");
  EXPECT_FALSE(h.WriteRaw("x"));
  // A failed raw job replaces only the message with the spooler's text; the code and the error
  // flag set before stay unchanged.
  EXPECT_EQ(h.ErrorCode(), -3);  // flag and code stay as they were
  EXPECT_TRUE(h.ErrorFound());
  EXPECT_NE(h.ErrorMessage(), "earlier");
  EXPECT_NE(h.ErrorMessage(), "");
}

// Renders a received PDF page at 60 dpi and finds the box of its dark pixels.
struct Box {
  // Each field stays -1 when the page has no dark pixel.
  int left = -1, top = -1, right = -1, bottom = -1;
};

Box DarkBox(const std::string& aPdf, const TempFolder& aTmp, std::string& aInfo) {
  const std::string pdf = aTmp / "page.pdf";
  std::ofstream(pdf, std::ios::binary) << aPdf;
  TestCupsServer::Run({"pdfinfo", pdf}, aInfo);
  std::string ignored;
  // pdftoppm writes a single grey page as page.pgm; the header is read as magic, width, height and
  // maximum, then one separator byte, then one byte per pixel.
  TestCupsServer::Run({"pdftoppm", "-r", "60", "-gray", "-singlefile", pdf, aTmp / "page"}, ignored);
  std::ifstream in(aTmp / "page.pgm", std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maxValue = 0;
  in >> magic >> width >> height >> maxValue;
  in.get();
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  Box box;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Values above 128 count as light and are skipped; top is set by the first dark row, bottom
      // by the last, left and right by the smallest and largest dark column.
      if (pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] > 128) continue;
      if (box.left < 0 || x < box.left) box.left = x;
      if (x > box.right) box.right = x;
      if (box.top < 0) box.top = y;
      box.bottom = y;
    }
  }
  return box;
}

TEST_F(SpoolChannel, WriteNormalPrintsTheBitmapAsOneCentredPageAt300Dpi) {
  const struct {
    const char* queue;
    const char* dpi;
  } cases[] = {{"Page600", "600dpi"}, {"Page300", "300dpi"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queue);
    auto printer = Queue(c.queue, {{"printer-resolution-default", c.dpi}, {"media-default", "iso_a4_210x297mm"}});
    // The name in other letter case still finds the queue.
    kIOHandler_Spool h(SpoolTo(std::string("page") + (c.dpi[0] == '6' ? "600" : "300")), "", "");
    const QvBitmap bitmap = BlackBitmap(576, 200);
    h.SetBitmap(&bitmap);
    EXPECT_TRUE(h.Write("ignored"));
    const std::string pdf = printer->RecordedWhenDone(20000);
    // rfind from position 0 tests only for the "%PDF" prefix; on failure the first 40 bytes are
    // shown.
    ASSERT_EQ(pdf.rfind("%PDF", 0), 0u) << pdf.substr(0, 40);
    std::string info;
    const Box box = DarkBox(pdf, fTmp, info);
    EXPECT_TRUE(std::regex_search(info, std::regex("Pages:\\s+1\\n"))) << info;
    // 595 x 841 points is the A4 size the queue was given by default.
    EXPECT_TRUE(std::regex_search(info, std::regex("Page size:\\s+595\\.\\d* x 841\\.\\d* pts"))) << info;
    // 576 x 200 pixels at 300 dpi are 1.92 x 0.667 inches whatever the printer's resolution:
    // 115 x 40 pixels at 60 dpi, centred on the 496 x 701 pixel page.
    EXPECT_NEAR(box.right - box.left + 1, 115, 2);
    EXPECT_NEAR(box.bottom - box.top + 1, 40, 2);
    EXPECT_NEAR(box.left, (496 - 115) / 2, 2);
    EXPECT_NEAR(box.top, (701 - 40) / 2, 2);
  }
  std::string log;
  for (int i = 0; i < 100 && log.find("Page300") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = sServer->PageLog();
  }
  EXPECT_TRUE(std::regex_search(log, std::regex("Page600 .*Tillora Spool Output"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("Page300 .*Tillora Spool Output"))) << log;
}

TEST_F(SpoolChannel, WriteNormalNeedsAnInstalledPrinterAndABitmap) {
  auto printer = Queue("Present");
  kIOHandler_Spool missing(SpoolTo("Absent"), "", "");
  const QvBitmap bitmap = BlackBitmap(10, 10);
  missing.SetBitmap(&bitmap);
  // Write is not needed to reach WriteNormal's checks; an unknown printer is reported by name.
  EXPECT_EQ(ErrorOf([&] { missing.WriteNormal(); }), "kIOHandler_Spool.WriteNormal: Printer Absent not found");
  kIOHandler_Spool noBitmap(SpoolTo("Present"), "", "");
  // With the default Normal output type, Write goes to WriteNormal, which throws when no bitmap
  // was set.
  EXPECT_EQ(ErrorOf([&] { noBitmap.Write("x"); }), "kIOHandler_Spool.WriteNormal: No bitmap to print for printer Present");
}

TEST(SpoolPlacement, ScaleFitAndCentre) {
  QvPageMetrics page;
  page.PrintableWidth = 4800;
  page.PrintableHeight = 6800;
  page.OffsetX = 80;
  page.OffsetY = 100;
  page.DpiX = 600;
  // At 600 dpi a 576 pixel bitmap is drawn twice as large and centred.
  auto p = kIOHandler_Spool::PlaceBitmap(page, 576, 300);
  EXPECT_EQ(p.Scale, 2.0);
  EXPECT_EQ(p.Width, 1152);
  EXPECT_EQ(p.Height, 600);
  EXPECT_EQ(p.X, 80 + (4800 - 1152) / 2);
  EXPECT_EQ(p.Y, 100 + (6800 - 600) / 2);
  // At 300 dpi it is drawn unscaled.
  page.DpiX = 300;
  p = kIOHandler_Spool::PlaceBitmap(page, 576, 300);
  EXPECT_EQ(p.Scale, 1.0);
  EXPECT_EQ(p.Width, 576);
  // Wider than the printable area: shrunk to exactly its width, proportions kept.
  p = kIOHandler_Spool::PlaceBitmap(page, 9600, 1000);
  EXPECT_EQ(p.Width, 4800);
  EXPECT_EQ(p.Height, 500);
  EXPECT_EQ(p.X, 80);
  // Then taller than the printable height: the height decides.
  p = kIOHandler_Spool::PlaceBitmap(page, 100, 13600);
  EXPECT_EQ(p.Height, 6800);
  EXPECT_EQ(p.Width, 50);
  EXPECT_EQ(p.Y, 100);
  // Odd leftover: the centre rounds toward zero.
  page.DpiX = 300;
  page.PrintableWidth = 101;
  // The leftover is 101 - 50 = 51, and integer division gives 25.
  p = kIOHandler_Spool::PlaceBitmap(page, 50, 10);
  EXPECT_EQ(p.X, 80 + 25);
}

// A spool handler reports itself connected without any Connect, and Connect and Disconnect both
// return true; the two text reads return empty, while ReadAll and InputBufferContainsData throw.
TEST(SpoolChannelOperations, NoByteStream) {
  kIOHandler_Spool h(SpoolTo("x"), "", "");
  EXPECT_EQ(h.OutputType(), qvSpoolOutputType::Normal);
  EXPECT_TRUE(h.Connected());
  EXPECT_TRUE(h.Connect());
  EXPECT_TRUE(h.Disconnect());
  EXPECT_EQ(h.ReadUpTo({13}), "");
  EXPECT_EQ(h.ReadChars(1), "");
  EXPECT_EQ(ErrorOf([&] { h.ReadAll(); }), "ReadAll Unsupported");
  EXPECT_EQ(ErrorOf([&] { h.InputBufferContainsData(); }), "InputBufferContainsData Unsupported");
}

}  // namespace
