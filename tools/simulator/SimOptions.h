#pragma once
// Command line of tfsimulator.
#include <string>
#include <vector>

struct SimOptions {
  int fPort = 0;                // 0: a free port
  std::string fCertFile;        // with fKeyFile: serve this certificate instead of generating one
  std::string fKeyFile;
  std::string fCertDir;         // where a generated certificate goes (default: a new temp folder)
  std::string fSubjectAltNames = "DNS:localhost,IP:127.0.0.1";
  std::string fConfigFile;      // GetStoreConfig answer; built-in default when empty
  std::vector<std::string> fScenarios;
  std::string fRecordFile;
  std::string fVoucherFormat = "pdf";  // pdf or text: the voucher of CommitTaxFree
  int fAutoSubmitMs = -1;              // >= 0: the shopper page submits itself after that many ms
  bool fVerbose = false;
  bool fStdinStop = false;
  bool fHelp = false;
};

// Fills aOptions from the arguments; false with the reason in aWhy on a bad command line.
bool ParseSimOptions(int argc, char** argv, SimOptions& aOptions, std::string& aWhy);

const char* SimUsage();
