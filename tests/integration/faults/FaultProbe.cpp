// A host process for the fault tests, so that a fault (a full disk in a private mount namespace,
// an unload, a second process) hits one process and not the test runner:
//   fault_probe LIB URL eligibility LOGID   OPEN, ELIGIBILITY US 200, CLOSE
//   fault_probe LIB URL dayturn OFFSETFILE  OPEN, ELIGIBILITY, the date moves one day on (the
//                                           file read by QV_TEST_CLOCK_OFFSET_FILE), ELIGIBILITY
//   fault_probe LIB URL reload N            N times: load, VERSION, OPEN, ELIGIBILITY, CLOSE, unload
//   fault_probe LIB URL unload-mid          three devices with a reply on its way each, then unload
// Prints one line per call ("<EXPORT> <result> <error text>") and checks, for reload and
// unload-mid, that threads and descriptors come back to what they were and that the library
// left the address space. Exit status 0 when every check held, 1 when a call failed, 5 when
// something was left behind; a crash shows as a signal.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/host/HostLibrary.h"

namespace {
std::string gUrl;

std::string Parameters() {
  return "<Parameters><MerchantId>M</MerchantId><VATNumber>V</VATNumber><CountryCode>IT</CountryCode>"
         "<ActivationCode>a</ActivationCode></Parameters>";
}
std::string OpenRequest(const std::string& aLogId) {
  return "<ReceiptPrinterManager><Driver>QVTF_VEZOVO_10</Driver><LogId>" + aLogId +
         "</LogId><Connection><Type>HTTP</Type><URL>" + gUrl + "</URL></Connection>" + Parameters() +
         "</ReceiptPrinterManager>";
}
std::string EligibilityRequest(const std::string& aHandle) {
  return "<ReceiptPrinterManager><Driver>QVTF_VEZOVO_10</Driver><Handle>" + aHandle +
         "</Handle><Parameters/><Eligibility><CountryISOAlphaCode>US</CountryISOAlphaCode><GrossAmount>200</GrossAmount>"
         "<CreditCard/></Eligibility></ReceiptPrinterManager>";
}
std::string CloseRequest(const std::string& aHandle) {
  return "<ReceiptPrinterManager><Driver>QVTF_VEZOVO_10</Driver><Handle>" + aHandle + "</Handle><Parameters/></ReceiptPrinterManager>";
}
std::string HandleOf(const std::string& aFragment) {
  const size_t start = aFragment.find("<Handle>");
  if (start == std::string::npos) return {};
  return aFragment.substr(start + 8, aFragment.find("</Handle>") - start - 8);
}

int CountEntries(const char* aFolder) {
  int n = 0;
  if (DIR* d = ::opendir(aFolder)) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}
int Threads() { return CountEntries("/proc/self/task"); }
int Descriptors() { return CountEntries("/proc/self/fd") - 1; }  // less the one opendir holds
bool LibraryMapped(const std::string& aPath) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(aPath.substr(aPath.find_last_of('/') + 1)) != std::string::npos;
}

ExportReply Call(const HostLibrary& aLibrary, const std::string& aExport, const std::string& aRequest) {
  ExportReply reply = aLibrary.Call(aExport, aRequest);
  std::printf("%s %d %s\n", aExport.c_str(), reply.Result, reply.ErrorMessage.c_str());
  std::fflush(stdout);
  return reply;
}

// OPEN, ELIGIBILITY, CLOSE; true when each answered 0.
bool Session(const HostLibrary& aLibrary, const std::string& aLogId) {
  const std::string handle = HandleOf(Call(aLibrary, "OPEN", OpenRequest(aLogId)).Output);
  if (handle.empty()) return false;
  const bool eligible = Call(aLibrary, "ELIGIBILITY", EligibilityRequest(handle)).Result == 0;
  return Call(aLibrary, "CLOSE", CloseRequest(handle)).Result == 0 && eligible;
}

// Threads end a moment after they are told to; give them that moment.
bool SettlesBack(int aThreads, int aDescriptors) {
  for (int i = 0; i < 100 && (Threads() > aThreads || Descriptors() > aDescriptors); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::printf("threads %d (before %d), descriptors %d (before %d)\n", Threads(), aThreads, Descriptors(), aDescriptors);
  return Threads() <= aThreads && Descriptors() <= aDescriptors;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string path = argv[1];
  gUrl = argv[2];
  const std::string mode = argv[3];
  const std::string arg = argc > 4 ? argv[4] : "";

  if (mode == "eligibility") {
    HostLibrary library(path);
    return Session(library, arg.empty() ? "probe" : arg) ? 0 : 1;
  }

  if (mode == "dayturn") {
    HostLibrary library(path);
    const std::string handle = HandleOf(Call(library, "OPEN", OpenRequest("dayturn")).Output);
    if (handle.empty()) return 1;
    if (Call(library, "ELIGIBILITY", EligibilityRequest(handle)).Result != 0) return 1;
    std::ofstream(arg) << 86400;
    if (Call(library, "ELIGIBILITY", EligibilityRequest(handle)).Result != 0) return 1;
    return Call(library, "CLOSE", CloseRequest(handle)).Result == 0 ? 0 : 1;
  }

  if (mode == "reload") {
    const int rounds = std::atoi(arg.c_str());
    int threads = 0;
    int descriptors = 0;
    for (int i = 0; i < rounds; ++i) {
      {
        HostLibrary library(path);
        Call(library, "VERSION", "QVTF_VEZOVO_10");
        if (!Session(library, "reload")) return 1;
      }
      if (LibraryMapped(path)) {
        std::printf("the library is still mapped after unload %d\n", i + 1);
        return 5;
      }
      // The first round may leave what lives for the process (OpenSSL's tables, the loader's).
      if (i == 0) {
        threads = Threads();
        descriptors = Descriptors();
      }
    }
    return SettlesBack(threads, descriptors) ? 0 : 5;
  }

  if (mode == "unload-mid") {
    // The reply time-out (300 ms) ends each exchange before the delayed reply (the simulator's
    // scenario) comes: every device has a connection open and a reply on its way at unload.
    ::setenv("QVTF_VEZOVO_TEST_REPLY_TIMEOUT_MS", "300", 1);
    {
      // What stays for the process after a first load (a sanitizer's own thread) is not ours.
      HostLibrary warm(path);
      Call(warm, "VERSION", "QVTF_VEZOVO_10");
    }
    const int threads = Threads();
    const int descriptors = Descriptors();
    {
      HostLibrary library(path);
      for (int i = 0; i < 3; ++i) {
        const std::string handle = HandleOf(Call(library, "OPEN", OpenRequest("unload")).Output);
        if (handle.empty()) return 1;
        Call(library, "ELIGIBILITY", EligibilityRequest(handle));
      }
    }
    if (LibraryMapped(path)) {
      std::printf("the library is still mapped after unload\n");
      return 5;
    }
    // The delayed replies arrive now; a thread or callback of the library left behind would run
    // code that is no longer mapped.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    return SettlesBack(threads, descriptors) ? 0 : 5;
  }
  return 2;
}
