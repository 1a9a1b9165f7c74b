#include "tools/simulator/SimOptions.h"

#include <cstdlib>

const char* SimUsage() {
  return "usage: tfsimulator [options]\n"
         "  --port N              listen on 127.0.0.1:N (0 = a free port; default 0)\n"
         "  --cert FILE --key FILE  serve this PEM certificate and key\n"
         "  --cert-dir DIR        folder for the generated certificate (default: new temp folder)\n"
         "  --san LIST            subjectAltName of the generated certificate\n"
         "                        (default DNS:localhost,IP:127.0.0.1)\n"
         "  --config FILE         JSON object answered to GetStoreConfig (default: built in)\n"
         "  --scenario SCENARIO  [Type=]action[/count][:args]; repeatable, see README.md\n"
"  --voucher pdf|text    format of issued vouchers (default pdf)\n"
         "  --autosubmit MS       the shopper page submits itself MS ms after loading\n"
         "  --record FILE         append every received text message, one per line\n"
         "  --verbose             print received and sent messages on stdout\n"
         "  --stdin-stop          stop when stdin reaches end of file\n"
         "  --help                this text\n";
}

bool ParseSimOptions(int argc, char** argv, SimOptions& aOptions, std::string& aWhy) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        aWhy = "option " + arg + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--port") {
      if (!value(v)) return false;
      char* end = nullptr;
      long port = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || port < 0 || port > 65535) {
        aWhy = "bad port '" + v + "'";
        return false;
      }
      aOptions.fPort = static_cast<int>(port);
    } else if (arg == "--cert") {
      if (!value(aOptions.fCertFile)) return false;
    } else if (arg == "--key") {
      if (!value(aOptions.fKeyFile)) return false;
    } else if (arg == "--cert-dir") {
      if (!value(aOptions.fCertDir)) return false;
    } else if (arg == "--san") {
      if (!value(aOptions.fSubjectAltNames)) return false;
    } else if (arg == "--config") {
      if (!value(aOptions.fConfigFile)) return false;
    } else if (arg == "--scenario") {
      if (!value(v)) return false;
      aOptions.fScenarios.push_back(v);
    } else if (arg == "--voucher") {
      if (!value(aOptions.fVoucherFormat)) return false;
      if (aOptions.fVoucherFormat != "pdf" && aOptions.fVoucherFormat != "text") {
        aWhy = "--voucher takes pdf or text";
        return false;
      }
    } else if (arg == "--autosubmit") {
      if (!value(v)) return false;
      char* end = nullptr;
      long ms = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || ms < 0 || ms > 3600000) {
        aWhy = "bad --autosubmit '" + v + "'";
        return false;
      }
      aOptions.fAutoSubmitMs = static_cast<int>(ms);
    } else if (arg == "--record") {
      if (!value(aOptions.fRecordFile)) return false;
    } else if (arg == "--verbose") {
      aOptions.fVerbose = true;
    } else if (arg == "--stdin-stop") {
      aOptions.fStdinStop = true;
    } else if (arg == "--help" || arg == "-h") {
      aOptions.fHelp = true;
    } else {
      aWhy = "unknown option '" + arg + "'";
      return false;
    }
  }
  if (aOptions.fCertFile.empty() != aOptions.fKeyFile.empty()) {
    aWhy = "--cert and --key go together";
    return false;
  }
  return true;
}
