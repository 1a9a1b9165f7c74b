/*
 * Reads tfsimulator's arguments in one pass into SimOptions and supplies the help text. An option
 * that takes a value consumes the next argument, and the first bad option stops parsing with its
 * reason in aWhy. An option given twice keeps its last value, except --scenario, which collects
 * each one for later parsing. The --cert/--key pairing is checked only once all arguments are
 * read.
 */
#include "tools/simulator/SimOptions.h"

#include <cstdlib>

const char* SimUsage() {
  return "usage: tfsimulator [options]\n"
         "A stand-in for the tax-free service: a secure WebSocket server (and the shopper page over\n"
         "HTTPS) on 127.0.0.1 only. Prints \"URL wss://127.0.0.1:PORT/\", \"CERT <file>\" and\n"
         "\"KEY <file>\" first; at exit \"HANDSHAKES full N resumed M\". Stops on SIGTERM or SIGINT.\n"
         "\n"
         "  --port N              listen on 127.0.0.1:N (0 = a free port; default 0)\n"
         "  --cert FILE --key FILE  serve this PEM certificate (chain) and private key instead of\n"
         "                        generating a self-signed one\n"
         "  --cert-dir DIR        folder for the generated certificate and key, created when\n"
         "                        missing and kept (default: a new tfsimulator-XXXXXX folder in\n"
         "                        $TMPDIR or /tmp, removed when the simulator stops)\n"
         "  --san LIST            subjectAltName of the generated certificate\n"
         "                        (default DNS:localhost,IP:127.0.0.1)\n"
         "  --config FILE         JSON object answered in Datas of GetStoreConfig (default: built in)\n"
         "  --scenario SCENARIO   [Type=]action[/count][:args]: misbehave (error, close, delay, noreply,\n"
         "                        drop, nonjson, refuse) or shape answers; repeatable; see README.md\n"
         "  --voucher pdf|text    format of the vouchers it issues (default pdf)\n"
         "  --autosubmit MS       the shopper page submits itself MS ms after loading\n"
         "                        (default: it waits for the shopper)\n"
         "  --record FILE         append every received WebSocket text, exactly as received, one per line\n"
         "  --verbose             print RECV/SEND <conn> <text> for messages and NOTE <conn> <what> for\n"
         "                        connection events (TLS: \"full handshake\", \"resumed\", \"offered a\n"
         "                        session\") on stdout\n"
         "  --stdin-stop          stop when stdin reaches end of file (the parent has gone)\n"
         "  --help, -h            this text\n"
         "\n"
         "Exit status: 0 after a clean stop, 2 for a bad command line, 1 when it cannot start.\n";
}

bool ParseSimOptions(int argc, char** argv, SimOptions& aOptions, std::string& aWhy) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Consumes the next argument by advancing i, so the loop's own ++i moves past it; an option
    // given last without its value fails.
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
      // Through the end pointer, "80x" or "" fails because *end must reach the terminator; strtol
      // itself accepts leading whitespace and a sign, so " 80" and "+80" pass. 0 is allowed and
      // means a free port.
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
      // Range 0 to 3600000 ms (one hour); a negative value is refused, so -1, "wait for the
      // shopper", comes only from the default.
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
      // Only sets a flag; parsing goes on, so a later bad option still fails.
      aOptions.fHelp = true;
    } else {
      aWhy = "unknown option '" + arg + "'";
      return false;
    }
  }
  // Giving just one of --cert and --key is an error; both or neither pass.
  if (aOptions.fCertFile.empty() != aOptions.fKeyFile.empty()) {
    aWhy = "--cert and --key go together";
    return false;
  }
  return true;
}
