// Voucher output: PDF vouchers saved and handed to the opener, text vouchers printed through the
// real printer manager stand-in (beside this test, as beside the driver library), the printer
// command and its log line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <pugixml.hpp>

#include "core/QvError.h"
#include "driver/uQVTF_VEZOVO_10_Voucher.h"
#include "io/uQVIOHandler.h"
#include "platform/QvProcess.h"
#include "platform/QvResources.h"
#include "receipt/uQvReceipt.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<fs::path> FilesIn(const fs::path& aDir, const std::string& aPrefix) {
  std::vector<fs::path> out;
  if (!fs::exists(aDir)) return out;
  // Using rfind with start position 0 can only match at index 0, so this is a prefix test on the
  // file name.
  for (const auto& e : fs::directory_iterator(aDir))
    if (e.path().filename().string().rfind(aPrefix, 0) == 0) out.push_back(e.path());
  // Sorts by the number after the last underscore in the stem, so "_10" comes after "_2", which
  // plain string order would reverse; every matched name must end in digits after its last
  // underscore.
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    auto num = [](const fs::path& p) {
      std::string s = p.stem().string();
      return std::stol(s.substr(s.find_last_of('_') + 1));
    };
    return num(a) < num(b);
  });
  return out;
}

// Each test gets a fresh folder from mkdtemp holding tmp (where PDFs and the logo land), jobs
// (printer output), the opener script and the log files. Environment variables point the code
// under test at these, and TearDown clears them.
class VoucherOutput : public testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qv-voucher-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, so afterwards pattern holds the created
    // folder's path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fRoot = pattern;
    fTemp = fRoot / "tmp";
    fJobs = fRoot / "jobs";
    fs::create_directories(fTemp);
    fs::create_directories(fJobs);
    // The opener writes the path it was handed to a file we can read.
    fOpener = fRoot / "opener.sh";
    // printf '%s' adds no newline, so opened.txt can be compared byte for byte with the path. The
    // temporary stream closes at the end of this statement, before the permissions are set.
    std::ofstream(fOpener) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (fRoot / "opened.txt").string() << "'\n";
    fs::permissions(fOpener, fs::perms::owner_all);
    // The file-name test expects paths under fTemp, which comes from this variable, so it must be
    // set before any voucher call.
    setenv("TMPDIR", fTemp.c_str(), 1);
    setenv("QV_PRINTER_OUTPUT_DIR", fJobs.c_str(), 1);
    setenv(kQvOpenCommandVariable, fOpener.c_str(), 1);
    // The log is created after the environment is ready, and its files go to fRoot with the prefix
    // used by LogText.
    fLog = std::make_unique<kIOHandler_HTTP>(nullptr, "VoucherTest", fRoot.string());
  }
  // The log is closed first so its thread has finished writing before remove_all deletes the
  // folder.
  void TearDown() override {
    fLog.reset();
    unsetenv("TMPDIR");
    unsetenv("QV_PRINTER_OUTPUT_DIR");
    unsetenv(kQvOpenCommandVariable);
    fs::remove_all(fRoot);
  }

  // PrinterSettings is positional. Index 15 is expected back as Connection/PrinterName and index
  // 16 as Parameters/Protocol. The User and Password entries are the ones the masking check looks
  // for in the log.
  kVezovoVoucherSettings Settings() const {
    kVezovoVoucherSettings s;
    s.LogId = "till-7";
    s.LayoutExists = true;
    s.Layout = "Voucher";
    s.PrinterSettings = {"Network", "5000", "9000", "10.0.0.9", "9100", "", "None", "clerk", "s3cr\xC3\xA9t-pw",
                         "",        "",     "",     "",         "",     "",  "Front", "ESCPOS"};
    return s;
  }
  // The log is written by its own thread: closing it writes out everything queued.
  std::string LogText() {
    // Destroying the handler flushes it but leaves fLog null, so nothing may log after this in the
    // same test.
    fLog.reset();
    std::string all;
    for (const auto& p : FilesIn(fRoot, "VoucherTest")) all += Read(p);
    return all;
  }
  // PDF stems end in the timestamp digits, so the numeric sort puts them in time order.
  std::vector<fs::path> Pdfs() const { return FilesIn(fTemp, "TFPL_"); }

  fs::path fRoot, fTemp, fJobs, fOpener;
  std::unique_ptr<kIOHandler> fLog;
};

TEST_F(VoucherOutput, PdfIsSavedPrivatelyWithTheDecodedBytesAndOpened) {
  kVezovoVoucherOutput out(*fLog, Settings());
  // "%PDF-1.4\n\x00\xFF" in Base64: binary bytes survive.
  const std::string path = out.SavePdfVoucher("123456", "JVGYAb4rDwCFXE2=");
  // The length 11 is given explicitly because the bytes contain a NUL, where the char* constructor
  // would stop.
  EXPECT_EQ(Read(path), std::string("%PDF-1.4\n\0\xFF", 11));
  const std::string name = fs::path(path).filename().string();
  EXPECT_EQ(fs::path(path).parent_path(), fTemp);
  // Only the length is checked because the timestamp comes from the clock: "TFPL_" + 6 digits +
  // "_" + 14 digits + ".pdf" is 30 characters.
  ASSERT_EQ(name.size(), std::string("TFPL_123456_20240307090503.pdf").size()) << name;
  EXPECT_EQ(name.rfind("TFPL_123456_", 0), 0u) << name;
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the owner may read and write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing else was left in the folder (no temporary file of the atomic write).
  EXPECT_EQ(std::distance(fs::directory_iterator(fTemp), fs::directory_iterator()), 1);

  const fs::path opened = fRoot / "opened.txt";
  // The opener runs without the test waiting on it, so the test polls every 20 ms for up to 10
  // seconds until the file holds the path.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Read(opened) != path && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Read(opened), path);
}

// The name is TMPDIR + "/TFPL_" + number + "_" + zero-padded YYYYMMDDhhmmss. For example, 2025-1-1
// 00:00:05 gives 20250101000005, and an empty number keeps both underscores.
TEST_F(VoucherOutput, FileNamePattern) {
  QvDateParts at;
  at.Year = 2025, at.Month = 1, at.Day = 1, at.Hour = 0, at.Minute = 0, at.Second = 5;
  EXPECT_EQ(kVezovoVoucherOutput::GetVoucherFileName("77", at), fTemp.string() + "/TFPL_77_20250101000005.pdf");
  EXPECT_EQ(kVezovoVoucherOutput::GetVoucherFileName("", at), fTemp.string() + "/TFPL__20250101000005.pdf");
}

// One refused save: the voucher number, the buffer, and a fragment the error text must contain.
struct BadCase {
  const char* Name;
  std::string Number;
  std::string Buffer;
  const char* Message;
};

class VoucherOutputBadPdf : public VoucherOutput, public testing::WithParamInterface<BadCase> {};

// The error must come before any side effect: tmp stays empty, and the opener never ran, so its
// output file does not exist.
TEST_P(VoucherOutputBadPdf, IsRefusedAndWritesNothing) {
  kVezovoVoucherOutput out(*fLog, Settings());
  try {
    out.SavePdfVoucher(GetParam().Number, GetParam().Buffer);
    FAIL() << "no error";
  } catch (const EQvError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().Message), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_empty(fTemp));
  EXPECT_FALSE(fs::exists(fRoot / "opened.txt"));
}

// The first five cases pair a number that could leave the folder or hold a control character with
// a well-formed buffer. The rest use number "1" and break one Base64 rule each: length not a
// multiple of four, '=' inside, three pads, a foreign character, a line break, and data after the
// padding.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoucherOutputBadPdf,
    testing::Values(BadCase{"ParentFolder", "../x", "QUJD", "cannot be part of a file name"},
                    BadCase{"Separator", "a/b", "QUJD", "cannot be part of a file name"},
                    BadCase{"Backslash", "a\\b", "QUJD", "cannot be part of a file name"},
                    BadCase{"DotDot", "..", "QUJD", "cannot be part of a file name"},
                    BadCase{"ControlCharacter", std::string("7\n7"), "QUJD", "cannot be part of a file name"},
                    BadCase{"LengthNotFour", "1", "QUJDRA=", "not valid Base64"},
                    BadCase{"PaddingInside", "1", "QU=D", "not valid Base64"},
                    BadCase{"ThreePads", "1", "Q===", "not valid Base64"},
                    BadCase{"ForeignCharacter", "1", "QUJ!", "not valid Base64"},
                    BadCase{"LineBreak", "1", "QUJD\nQUJD", "not valid Base64"},
                    BadCase{"AfterPadding", "1", "QQ==QUJD", "not valid Base64"}),
    [](const testing::TestParamInfo<BadCase>& i) { return std::string(i.param.Name); });

// The error must quote the unknown format, and neither the tmp nor the jobs folder may be touched.
TEST_F(VoucherOutput, UnknownFormatIsAnErrorNamingIt) {
  kVezovoVoucherOutput out(*fLog, Settings());
  try {
    out.OutputVoucher("DOCX", "42", "QUJD");
    FAIL() << "no error";
  } catch (const EQvError& e) {
    EXPECT_NE(std::string(e.what()).find("Unknown voucher format \"DOCX\""), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_empty(fTemp));
  EXPECT_TRUE(fs::is_empty(fJobs));
}

// Per the expectations, each line's first two characters choose its handling: 01 prints the logo
// file, 02 spaces out the letters, 09 is padded with 18 spaces, 15 is reversed, 12 gives a blank
// line, 11 gives an interleaved 2-of-5 barcode with its text, and 13 ends the first job. 21 gives
// a QR code, 99 is skipped and logged, 05 reduces "à" to a space, and 61 decodes Base64.
TEST_F(VoucherOutput, TextVoucherPrintsOneJobPerPage) {
  kVezovoVoucherOutput out(*fLog, Settings());
  // 13 lines announced: the element after position 12 is ignored.
  const std::string buffer =
      "<total_number_of_lines>13</total_number_of_lines>"
      "<l>01</l><l>02Tax Free</l><l>09TOTAL</l><l>15ABC</l><l>12anything</l><l>1112345678</l>"
      "<l>13</l>"
      "<l>21QR-DATA</l><l>99unknown</l><l>05Citt\xC3\xA0</l><l>61R3JhemllIMOg</l><l>4</l>"
      "<l>05beyond the count</l>";
  out.OutputVoucher("TXT", "42", buffer);

  // The numeric sort makes jobs[0] the page printed first.
  const auto jobs = FilesIn(fJobs, "QvReceiptPrinter_");
  ASSERT_EQ(jobs.size(), 2u);
  const std::string first = Read(jobs[0]);
  const std::string second = Read(jobs[1]);
  const std::string logo = (fTemp / kLogoFileName).string();
  for (const std::string& expected :
       {std::string("[IMAGE filesystem " + logo + "]"), std::string("*T a x   F r e e*"),
        std::string(std::string(18, ' ') + "TOTAL\n"), std::string("\nCBA\n"), std::string("\n\n"),
        std::string("[BARCODE interleaved2of5 12345678]\n12345678\n"), std::string("==== end of job")})
    EXPECT_NE(first.find(expected), std::string::npos) << expected << "\n---\n" << first;
  for (const char* expected : {"[BARCODE qrcode QR-DATA]", "\nCitt \n", "\nGrazie  \n", "==== end of job"})
    EXPECT_NE(second.find(expected), std::string::npos) << expected << "\n---\n" << second;
  // The QR code's value must not be repeated as readable text after it.
  EXPECT_EQ(second.find("QR-DATA]\nQR-DATA"), std::string::npos) << "a QR code has no readable text";
  EXPECT_EQ(second.find("unknown"), std::string::npos);
  EXPECT_EQ(second.find("beyond"), std::string::npos);
  EXPECT_EQ(first.find("QR-DATA"), std::string::npos);

  // The logo is the compiled-in bitmap.
  EXPECT_EQ(Read(logo), QvLoadResourceData("logo").value_or("missing"));
  // LogText closes the log, so this must be the test's last log access.
  EXPECT_NE(LogText().find("unknown code 99"), std::string::npos);
}

// The 32-bit fields are read little-endian at their BMP header offsets. The size checks out as 195
// pixels at 1 bit = 25 bytes, padded to 28 per row; 28 × 195 = 5460, plus a 14-byte file header, a
// 40-byte info header and an 8-byte two-colour palette, gives 5522.
TEST_F(VoucherOutput, LogoResourceIsA195By195MonochromeBitmap) {
  const std::string bmp = QvLoadResourceData("Logo").value_or("");
  ASSERT_EQ(bmp.size(), 5522u);
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(bmp[at])) | uint32_t(uint8_t(bmp[at + 1])) << 8 | uint32_t(uint8_t(bmp[at + 2])) << 16 |
           uint32_t(uint8_t(bmp[at + 3])) << 24;
  };
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(u32(2), 5522u);
  EXPECT_EQ(u32(18), 195u);  // width
  EXPECT_EQ(u32(22), 195u);  // height
  EXPECT_EQ(uint8_t(bmp[28]), 1);  // bits per pixel
}

struct BadText {
  const char* Name;
  std::string Buffer;
  const char* Message;
};

class VoucherOutputBadText : public VoucherOutput, public testing::WithParamInterface<BadText> {};

// PrintTextVoucher is called directly, and each failure must leave the jobs folder empty.
TEST_P(VoucherOutputBadText, PrintsNothing) {
  kVezovoVoucherOutput out(*fLog, Settings());
  try {
    out.PrintTextVoucher(GetParam().Buffer);
    FAIL() << "no error";
  } catch (const EQvError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().Message), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_empty(fJobs));
}

// The second case must fail as malformed XML rather than escape the element the buffer is parsed
// inside. "HugeCount" must be refused by the count check. "TooLarge" is one byte over
// kMaxVoucherBufferSize.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoucherOutputBadText,
    testing::Values(BadText{"NotXml", "<total_number_of_lines>2</total_number_of_lines><l>05a", "not a well-formed"},
                    BadText{"EscapesTheWrapper", "<total_number_of_lines>1</total_number_of_lines></Print><Print>",
                            "not a well-formed"},
                    BadText{"CountNotANumber", "<total_number_of_lines>two</total_number_of_lines>", "total_number_of_lines"},
                    BadText{"MissingLines", "<total_number_of_lines>4</total_number_of_lines><l>05a</l>", "announces 4"},
                    BadText{"HugeCount", "<total_number_of_lines>2000000000</total_number_of_lines><l>05a</l>",
                            "announces 2000000000"},
                    BadText{"BadBase64Line", "<total_number_of_lines>2</total_number_of_lines><l>61@@@@</l>", "code 61"},
                    BadText{"TooLarge", std::string(kMaxVoucherBufferSize + 1, ' '), "too large"}),
    [](const testing::TestParamInfo<BadText>& i) { return std::string(i.param.Name); });

// The values contain markup, so the document only parses, and Method stays PRINTNFR, if every
// value was escaped rather than inserted raw.
TEST_F(VoucherOutput, PrinterCommandEscapesValuesAndTheLogHidesThePassword) {
  kVezovoVoucherSettings s = Settings();
  s.LogId = "a<b&c\"d";
  s.Layout = "</Layout><Method>CLOSE</Method>";
  s.PrinterSettings[16] = "<Protocol>";
  kVezovoVoucherOutput out(*fLog, s);
  kNFReceipt receipt;
  auto text = std::make_unique<kReceiptMessageTextLine>();
  text->fAlignment = la_center;
  text->fSize = 1;
  text->fValue = "Citt\xC3\xA0";
  receipt.fLines.Add(std::move(text));
  auto code = std::make_unique<kReceiptMessageBarcodeLine>();
  code->fAlignment = la_left;
  code->fBarcodeType = bt_Interleaved2Of5;
  code->fHRI = true;
  code->fValue = "\xC3\xA0 1";
  receipt.fLines.Add(std::move(code));

  const std::string command = out.PrinterCommandText(&receipt, "PRINTNFR", 7);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(command.c_str())) << command;
  pugi::xml_node root = doc.child("ReceiptPrinterManager");
  EXPECT_STREQ(root.attribute("Version").value(), "1.0");
  EXPECT_STREQ(root.child_value("LogId"), s.LogId.c_str());
  EXPECT_STREQ(root.child("Parameters").child_value("Protocol"), "<Protocol>");
  EXPECT_STREQ(root.child("Parameters").child_value("Layout"), s.Layout.c_str());
  EXPECT_STREQ(root.child("NFReceipt").child_value("Layout"), s.Layout.c_str());
  EXPECT_STREQ(root.child_value("Method"), "PRINTNFR");
  EXPECT_STREQ(root.child_value("Handle"), "7");
  EXPECT_STREQ(root.child("Connection").child_value("PrinterName"), "Front");
  pugi::xml_node lines = root.child("NFReceipt").child("Lines");
  // Text values have non-ASCII characters replaced, while barcode values keep their bytes.
  EXPECT_STREQ(lines.child("Text").child_value("Value"), "Citt ");         // reduced
  EXPECT_STREQ(lines.child("Barcode").child_value("Value"), "\xC3\xA0 1");  // unchanged
  EXPECT_STREQ(lines.child("Barcode").child_value("HRI"), "True");

  // Without the Layout parameter neither Layout element; without a handle no Handle.
  s.LayoutExists = false;
  kVezovoVoucherOutput plain(*fLog, s);
  const std::string open = plain.PrinterCommandText(nullptr, "OPEN", -1);
  EXPECT_EQ(open.find("Layout"), std::string::npos) << open;
  EXPECT_EQ(open.find("<Handle>"), std::string::npos) << open;

  // The log line of a real call keeps everything but the password.
  out.PrintOnGeneric(open);
  const std::string log = LogText();
  EXPECT_NE(log.find("PrintOnGeneric"), std::string::npos);
  EXPECT_NE(log.find("<User>clerk</User>"), std::string::npos) << log;
  EXPECT_NE(log.find("<Password>********</Password>"), std::string::npos) << log;
  // No prefix of the password may appear anywhere in the log.
  EXPECT_EQ(log.find("s3cr"), std::string::npos) << log;
}

}  // namespace
