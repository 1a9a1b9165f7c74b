// The printer manager stand-in through its Process export, as the driver calls it: replies, job
// files and their rendering.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <pugixml.hpp>

#include "host/QvBstr.h"
#include "core/QvUtf.h"
#include "include/QVTaxFree.h"
#include "platform/QvEnvironment.h"
#include "platform/QvLibrary.h"
#include "platform/QvProcessId.h"

namespace fs = std::filesystem;

namespace {

using ProcessFunction = qvtf_operation_fn;

// A fresh folder per test: the process number and a counter keep runs and cases apart.
fs::path NewTempFolder() {
  // The counter is shared by every test in this process. Joined with the process number, it gives
  // each test a distinct folder name such as qv-rpm-4321-3. remove_all first clears any folder
  // left by an earlier run that had the same process number.
  static std::atomic<int> counter{0};
  fs::path dir = fs::temp_directory_path() /
                 ("qv-rpm-" + std::to_string(QvCurrentProcessId()) + "-" + std::to_string(++counter));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// SetUp sets the output folder variable before the library is loaded and Process is called. An
// ASSERT that fails in SetUp skips the test body, and TearDown still runs.
class PrinterManager : public testing::Test {
protected:
  void SetUp() override {
    fDir = NewTempFolder();
    ASSERT_TRUE(QvSetEnvironmentValue("QV_PRINTER_OUTPUT_DIR", fDir.string()));
    fLibrary = QvLoadLibrary(QV_PRINTER_MANAGER_PATH);
    ASSERT_NE(fLibrary, nullptr) << QvLibraryError();
    fProcess = reinterpret_cast<ProcessFunction>(QvGetProcAddress(fLibrary, "Process"));
    ASSERT_NE(fProcess, nullptr);
  }
  // Frees the library before deleting the folder. Removal errors are collected and ignored, so a
  // leftover folder does not fail the test.
  void TearDown() override {
    if (fLibrary) QvFreeLibrary(fLibrary);
    QvUnsetEnvironmentValue("QV_PRINTER_OUTPUT_DIR");
    std::error_code ignored;
    fs::remove_all(fDir, ignored);
  }

  // The reply's Error and Handle, and the error text.
  struct Reply {
    std::string Error;
    // -2 means the reply did not parse or had no Handle. This keeps it apart from -1, which Call
    // uses to leave the Handle element out.
    int Handle = -2;
    std::string ErrorText;
  };
  // Adds a Handle element only when aHandle is not -1, and adds NFReceipt lines only for PRINTNFR.
  Reply Call(const std::string& aMethod, int aHandle, const std::string& aLines = "") {
    std::string command = "<?xml version=\"1.0\"?><ReceiptPrinterManager Version=\"1.0\"><Driver>QVRP_GENERIC_10</Driver>"
                          "<LogId>T1</LogId><Connection/><Parameters><Protocol/></Parameters>";
    if (aHandle != -1) command += "<Handle>" + std::to_string(aHandle) + "</Handle>";
    command += "<Method>" + aMethod + "</Method>";
    if (aMethod == "PRINTNFR") command += "<NFReceipt><Lines>" + aLines + "</Lines></NFReceipt>";
    command += "</ReceiptPrinterManager>";
    return Raw(command);
  }
  // Converts the command to a UTF-16 string, calls Process and frees all three strings afterwards.
  // Error and Handle are read from the reply only if it parses, while ErrorText comes from the
  // separate error output.
  Reply Raw(const std::string& aCommand) {
    char16_t* command = QvBstrFromUtf8(aCommand);
    char16_t* reply = nullptr;
    char16_t* error = nullptr;
    fProcess(command, &reply, &error);
    pugi::xml_document doc;
    const std::string text = Utf16ToUtf8(QvBstrView(reply));
    Reply r;
    if (doc.load_string(text.c_str())) {
      r.Error = doc.document_element().child_value("Error");
      r.Handle = doc.document_element().child("Handle").text().as_int(-2);
    }
    r.ErrorText = Utf16ToUtf8(QvBstrView(error));
    QvBstrFree(command);
    QvBstrFree(reply);
    QvBstrFree(error);
    return r;
  }
  // Reads <output folder>/QvReceiptPrinter_<pid>_<handle>.txt. If the file is missing, the stream
  // is empty and the result is an empty string.
  std::string Job(int aHandle) {
    std::ifstream in(fDir / ("QvReceiptPrinter_" + std::to_string(QvCurrentProcessId()) + "_" + std::to_string(aHandle) + ".txt"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path fDir;
  void* fLibrary = nullptr;
  ProcessFunction fProcess = nullptr;
};

// Lines appear to be 42 columns wide. "12.50" is right-aligned behind 37 blanks (37 + 5 = 42). The
// bold size-2 "*T O T A L*" is 11 wide and centred with (42 - 11) / 2 = 15 blanks, and the
// underline beneath it is 11 dashes.
TEST_F(PrinterManager, RendersAJobFromOpenToClose) {
  const Reply open = Call("OPEN", -1);
  ASSERT_EQ(open.Error, "False");
  ASSERT_GT(open.Handle, 0);
  const std::string lines =
      "<Text><Alignment>right</Alignment><Value>12.50</Value><Size>1</Size><Effects/></Text>"
      "<Text><Alignment>center</Alignment><Value>TOTAL</Value><Size>2</Size><Effects>bold,underline</Effects></Text>"
      "<Barcode><Alignment>left</Alignment><Value>0042</Value><HRI>False</HRI><Type>qrcode</Type></Barcode>"
      "<Image><Alignment>left</Alignment><Source>filesystem</Source><Value>/tmp/logo.bmp</Value></Image>";
  EXPECT_EQ(Call("PRINTNFR", open.Handle, lines).Error, "False");
  EXPECT_EQ(Call("CLOSE", open.Handle).Error, "False");
  const std::string n = std::to_string(open.Handle);
  EXPECT_EQ(Job(open.Handle), "==== job " + n + " (QVRP_GENERIC_10, LogId T1) ====\n" +
                                  std::string(37, ' ') + "12.50\n" +
                                  std::string(15, ' ') + "*T O T A L*\n" +
                                  std::string(15, ' ') + "-----------\n"
                                  "[BARCODE qrcode 0042]\n"
                                  "[IMAGE filesystem /tmp/logo.bmp]\n"
                                  "==== end of job " + n + " ====\n");
}

// Every Case is built in the braced list before the loop starts, so all five commands are sent in
// order first. The job is already closed, so both printing and closing it again fail. CLOSE -1
// sends no Handle element at all.
TEST_F(PrinterManager, BadCommandsAnswerAnErrorAndTheirReason) {
  struct Case {
    Reply Got;
    const char* Reason;
  };
  const Reply open = Call("OPEN", -1);
  ASSERT_EQ(Call("CLOSE", open.Handle).Error, "False");
  for (const Case& c : {Case{Call("PRINTNFR", open.Handle), "no open print job"},
                        Case{Call("CLOSE", -1), "no open print job -1"},
                        Case{Call("FEED", open.Handle + 1000), "no open print job"},
                        Case{Raw("<ReceiptPrinterManager><Method>OPEN"), "not well-formed"},
                        Case{Raw("<Other><Method>OPEN</Method></Other>"), "no ReceiptPrinterManager"}}) {
    EXPECT_EQ(c.Got.Error, "True") << c.Reason;
    // The reason only has to appear somewhere inside the error text, not match it exactly.
    EXPECT_NE(c.Got.ErrorText.find(c.Reason), std::string::npos) << c.Got.ErrorText;
  }
}

}  // namespace
