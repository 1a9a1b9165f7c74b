// A host process for the lifetime tests: loads the library, opens a VEZOVO device and runs
// ELIGIBILITY against the URL given, then
//   unload  unloads the library right after the call (its reply time-out is 300 ms)
//   exit    exits after the call, without unloading
// Exit status 0 when the process got to its end; a crash shows as a signal.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "tests/host/HostLibrary.h"

namespace {
std::string OpenRequest(const std::string& aURL) {
  return "<ReceiptPrinterManager><Driver>QVTF_VEZOVO_10</Driver><LogId>probe</LogId><Connection><Type>HTTP</Type><URL>" +
         aURL +
         "</URL></Connection><Parameters><MerchantId>M</MerchantId><VATNumber>V</VATNumber><CountryCode>IT</CountryCode>"
         "<ActivationCode>a</ActivationCode></Parameters></ReceiptPrinterManager>";
}
std::string EligibilityRequest(const std::string& aHandle) {
  return "<ReceiptPrinterManager><Driver>QVTF_VEZOVO_10</Driver><Handle>" + aHandle +
         "</Handle><Parameters/><Eligibility><CountryISOAlphaCode>US</CountryISOAlphaCode><GrossAmount>200</GrossAmount>"
         "<CreditCard/></Eligibility></ReceiptPrinterManager>";
}
std::string HandleOf(const std::string& aFragment) {
  const size_t start = aFragment.find("<Handle>");
  if (start == std::string::npos) return {};
  return aFragment.substr(start + 8, aFragment.find("</Handle>") - start - 8);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string mode = argv[3];
  if (mode == "unload") ::setenv("QVTF_VEZOVO_TEST_REPLY_TIMEOUT_MS", "300", 1);
  // Left loaded on purpose in the exit modes: never destroyed.
  auto* library = new HostLibrary(argv[1]);
  const std::string handle = HandleOf(library->Call("OPEN", OpenRequest(argv[2])).Output);
  if (handle.empty()) return 3;
  if (mode == "unload") {
    library->Call("ELIGIBILITY", EligibilityRequest(handle));
    delete library;
    return 0;
  }
  if (mode == "exit") {
    if (library->Call("ELIGIBILITY", EligibilityRequest(handle)).Result != 0) return 4;
    std::fflush(nullptr);
    std::exit(0);
  }
  return 2;
}
