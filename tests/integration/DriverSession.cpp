/*
 * Provides the shared fixture of the integration tests. A global test environment creates one
 * temporary root, one simulator whose certificate becomes SSL_CERT_FILE, and one loaded driver
 * library for the whole process. Each DriverSession test then gets a numbered subfolder set as
 * TMPDIR and records the handles it opens through Open, and TearDown closes them before TMPDIR
 * goes back to the root. The request builders produce the XML documents for OPEN, ELIGIBILITY and
 * CLOSE, while Field, ReadFile, ReadLines and LogContains read replies and log files back.
 */
#include "tests/integration/DriverSession.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Process-wide: the root temporary folder, the library and the simulator that made the shared
// certificate (kept running so that its certificate folder stays).
struct Shared {
  // Ends with a slash, so folder and file names can be appended directly.
  std::string Root;
  std::unique_ptr<SimulatorProcess> CertificateMaker;
  std::unique_ptr<HostLibrary> Library;
  // Pre-incremented in SetUp, so the first test uses t1/, the second t2/, and so on.
  int NextFolder = 0;
};
// A function-local static, so the state exists whenever it is first used, whatever the order of
// static initialisation.
Shared& Global() {
  static Shared s;
  return s;
}

class Environment : public testing::Environment {
public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qv-integration-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the name of the folder it
    // created.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create " + pattern);
    Global().Root = pattern + "/";
    ::setenv("TMPDIR", Global().Root.c_str(), 1);
    // The simulator starts after TMPDIR points at the root, and SSL_CERT_FILE is set from its
    // certificate before the library is loaded, so the library loads with both variables already
    // in place.
    Global().CertificateMaker = std::make_unique<SimulatorProcess>();
    ::setenv("SSL_CERT_FILE", Global().CertificateMaker->CertFile().c_str(), 1);
    Global().Library = std::make_unique<HostLibrary>(QVTF_VEZOVO_10_PATH);
  }
  void TearDown() override {
    Global().Library.reset();  // closes every device still open
    Global().CertificateMaker.reset();
    // Removal errors are collected here and ignored, so teardown never throws.
    std::error_code ignored;
    fs::remove_all(Global().Root, ignored);
  }
};
// Registering during static initialisation makes googletest run SetUp before the first test and
// TearDown after the last; googletest takes ownership of the object.
const testing::Environment* const gEnvironment = testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

HostLibrary& DriverSession::Library() { return *Global().Library; }

void DriverSession::SetUp() {
  fTempDir = Global().Root + "t" + std::to_string(++Global().NextFolder) + "/";
  fs::create_directories(fTempDir);
  ::setenv("TMPDIR", fTempDir.c_str(), 1);
}

void DriverSession::TearDown() {
  // Closes each handle the test left open and ignores the replies; Close has already removed the
  // handles it closed, so none is closed twice.
  for (int handle : fOpen) Library().Call("CLOSE", CloseRequest(handle));
  ::setenv("TMPDIR", Global().Root.c_str(), 1);
}

std::string DriverSession::DefaultParameters() {
  return "<MerchantId>M/1001</MerchantId><VATNumber>IT01234567890</VATNumber><CountryCode>IT</CountryCode>"
         "<ActivationCode>act</ActivationCode>";
}

std::string DriverSession::OpenRequest(const std::string& aURL, const std::string& aLogId, const std::string& aParameters) {
  // The only request that names a connection; the eligibility and close requests carry just the
  // handle.
  return "<ReceiptPrinterManager Version=\"1.0\"><Driver>QVTF_VEZOVO_10</Driver><Method>Open</Method><LogId>" + aLogId +
         "</LogId><Connection><Type>HTTP</Type><URL>" + aURL + "</URL></Connection><Parameters>" + aParameters +
         "</Parameters></ReceiptPrinterManager>";
}

std::string DriverSession::EligibilityRequest(int aHandle, const std::string& aCode, const std::string& aAmount) {
  return "<ReceiptPrinterManager><Driver>QVTF_VEZOVO_10</Driver><Handle>" + std::to_string(aHandle) +
         "</Handle><Parameters/><Eligibility><CountryISOAlphaCode>" + aCode + "</CountryISOAlphaCode><GrossAmount>" +
         aAmount + "</GrossAmount><CreditCard/></Eligibility></ReceiptPrinterManager>";
}

std::string DriverSession::CloseRequest(int aHandle) {
  return "<ReceiptPrinterManager><Driver>QVTF_VEZOVO_10</Driver><Handle>" + std::to_string(aHandle) +
         "</Handle><Parameters/></ReceiptPrinterManager>";
}

int DriverSession::Open(const std::string& aURL, const std::string& aLogId, const std::string& aParameters) {
  const ExportReply reply = Library().Call("OPEN", OpenRequest(aURL, aLogId, aParameters));
  EXPECT_EQ(reply.Result, 0) << reply.Output;
  // atoi yields 0 when the reply has no Handle element, which fails the check below and is not
  // recorded for TearDown.
  const int handle = std::atoi(Field(reply.Output, "Handle").c_str());
  EXPECT_GT(handle, 0) << reply.Output;
  if (handle > 0) fOpen.push_back(handle);
  return handle;
}

ExportReply DriverSession::RunEligibility(int aHandle, const std::string& aCode, const std::string& aAmount) {
  return Library().Call("ELIGIBILITY", EligibilityRequest(aHandle, aCode, aAmount));
}

void DriverSession::Close(int aHandle) {
  const ExportReply reply = Library().Call("CLOSE", CloseRequest(aHandle));
  EXPECT_EQ(reply.Result, 0) << reply.Output;
  // Removes every entry equal to aHandle, so TearDown will not close it again.
  std::erase(fOpen, aHandle);
}

// Returns the text between the first opening tag and the next closing tag: for "<A>x</A>" and tag
// A, start is 0, end is 4 and substr(3, 1) gives "x"; a missing opening tag gives an empty string.
std::string DriverSession::Field(const std::string& aFragment, const std::string& aTag) {
  const std::string open = "<" + aTag + ">";
  const size_t start = aFragment.find(open);
  if (start == std::string::npos) return {};
  const size_t end = aFragment.find("</" + aTag + ">", start);
  // When the closing tag is missing, end is npos and substr returns the rest of the fragment.
  return aFragment.substr(start + open.size(), end - start - open.size());
}

// A file that cannot be opened gives an empty string.
std::string DriverSession::ReadFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> DriverSession::ReadLines(const std::string& aPath) {
  std::vector<std::string> lines;
  std::ifstream in(aPath, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool DriverSession::LogContains(const std::string& aLogFile, const std::string& aNeedle) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Rereads the whole file every 10 ms for up to 5 s, because the text can be written after the
  // call that produced it returns.
  while (ReadFile(aLogFile).find(aNeedle) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string DriverSession::WriteTempFile(const std::string& aName, const std::string& aText) const {
  const std::string path = fTempDir + aName;
  // Overwrites any file of that name in the test's own folder and returns its full path; write
  // errors are not reported.
  std::ofstream(path, std::ios::binary) << aText;
  return path;
}

size_t DriverSession::RecordedCount(const std::string& aNeedle) const {
  size_t n = 0;
  // Counts lines that contain aNeedle, not occurrences, so a line with two matches adds one.
  for (const std::string& line : ReadLines(RecordFile())) n += line.find(aNeedle) != std::string::npos;
  return n;
}

std::string TestStoreConfig() {
  // Dates far around today; FR twice (the first decides), IT not eligible; a member the driver
  // ignores, with a slash and a non-ASCII letter, which the cache keeps.
  return R"({"threshold":"154.95","issuingStartDate":"2000-01-01T00:00:00","issuingEndDate":"2099-12-31T23:59:59",)"
         R"("note":"a/b \u00e9","countries":[)"
         R"({"name":"United States","iso_country_code":840,"iso_alpha_code2":"US","iso_currency_code":840,"currency_code":"USD","eligible":true},)"
         R"({"name":"Switzerland","iso_country_code":756,"iso_alpha_code2":"CH","iso_currency_code":756,"currency_code":"CHF","eligible":true},)"
         R"({"name":"Italy","iso_country_code":380,"iso_alpha_code2":"IT","iso_currency_code":978,"currency_code":"EUR","eligible":false},)"
         R"({"name":"France","iso_country_code":250,"iso_alpha_code2":"FR","iso_currency_code":978,"currency_code":"EUR","eligible":true},)"
         R"({"name":"France","iso_country_code":250,"iso_alpha_code2":"FR","iso_currency_code":978,"currency_code":"EUR","eligible":false}]})";
}
