// tfhost: loads a driver library as a point-of-sale host does and runs export calls.
//   tfhost [--lib PATH] EXPORT REQUEST.xml      one call (VERSION takes a driver key)
//   tfhost [--lib PATH] --script FILE           a sequence of calls in one process
// Each call prints the export and its argument, the fragment, the error text and the result.
// Script lines are "EXPORT ARGUMENT"; files are relative to the script's folder; '#' starts a
// comment. "{HANDLE}" in a request file is replaced by the Handle of the last successful OPEN,
// "{VOUCHER}" by the VoucherNumber of the last PRINT answer that carried one. With --summary each
// call also prints a one-line account of what happened ("-- summary: ...").
// Exit status: 0 when every call ran, 1 for a missing file or an unset placeholder, 2 when the
// library cannot be loaded, 64 for a usage error.
#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/QvUtf.h"
#include "include/QVTaxFree.h"
#include "platform/QvBstr.h"
#include "platform/QvLibrary.h"
#include "platform/QvPaths.h"
#include "tools/tfhost/TfCheck.h"
#include "tools/tfhost/TfLogTail.h"
#include "tools/tfhost/TfWaitNotice.h"

namespace {
// How long a failed call's error lines are looked for in the device log: 40 x 25 ms.
constexpr int kLogLinesWaits = 40;
constexpr auto kLogLinesPause = std::chrono::milliseconds(25);

const char* const kOperations[] = {"PRINT", "REPRINT", "OPEN", "CLOSE", "VOID", "ELIGIBILITY", "CHECKSTATUS", "GETSUPPORT"};

const char* const kUsage =
    "usage: tfhost [--lib PATH] [--summary] EXPORT REQUEST.xml\n"
    "       tfhost [--lib PATH] VERSION DRIVER_KEY\n"
    "       tfhost [--lib PATH] [--summary] --script FILE\n"
    "Loads the driver library as a point-of-sale host does and calls its exports; each call prints\n"
    "the answer fragment, the error text and the result.\n"
    "  EXPORT          PRINT REPRINT OPEN CLOSE VOID ELIGIBILITY CHECKSTATUS GETSUPPORT or VERSION\n"
    "  REQUEST.xml     the request document (UTF-8) passed to EXPORT\n"
    "  DRIVER_KEY      for VERSION: the driver key, e.g. QVTF_VEZOVO_10\n"
    "  --lib PATH      the library to load (default: QVTF_VEZOVO_10.so beside tfhost, else the\n"
    "                  installed one found through tfhost's run path)\n"
    "  --script FILE   run one \"EXPORT ARGUMENT\" per line in one process; request files are relative\n"
    "                  to the script's folder, '#' starts a comment, and {HANDLE} in a request file is\n"
    "                  replaced by the Handle of the script's last successful OPEN, {VOUCHER} by the\n"
    "                  VoucherNumber of the last PRINT answer that carried one\n"
    "  --summary       after each call, a line \"-- summary: ...\" saying what happened\n"
    "  -h, --help      this text\n"
    "On standard error: a call still running after a second, with what it waits for; after a failed\n"
    "call, the error lines of the device log its answer names.\n"
    "Exit status: 0 every call ran (whatever its result), 1 a request file cannot be read or {HANDLE}\n"
    "is used before an OPEN, 2 the library cannot be loaded, 64 a usage error.\n";

bool IsExport(const std::string& aName) {
  if (aName == "VERSION") return true;
  for (const char* op : kOperations)
    if (aName == op) return true;
  return false;
}

int Usage() {
  std::cerr << kUsage;
  return 64;
}

// A short answer for a mistyped export: the whole usage would bury the one word that was wrong.
int UnknownExport(const std::string& aName) {
  std::string upper = aName;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  std::cerr << "tfhost: unknown export " << aName;
  if (upper != aName && IsExport(upper)) std::cerr << " (the exports are upper case: " << upper << ")";
  std::cerr << "\ntfhost: the exports are PRINT REPRINT OPEN CLOSE VOID ELIGIBILITY CHECKSTATUS GETSUPPORT and "
               "VERSION; tfhost --help shows the usage\n";
  return 64;
}

std::optional<std::string> ReadFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  if (s.rfind("\xEF\xBB\xBF", 0) == 0) s.erase(0, 3);  // a UTF-8 byte order mark is not part of the request
  return s;
}

// The text of <aTag> in a fragment, or nothing when it has none.
std::optional<std::string> Tag(const std::string& aFragment, const std::string& aTag) {
  const size_t start = aFragment.find("<" + aTag + ">");
  if (start == std::string::npos) return std::nullopt;
  const size_t from = start + aTag.size() + 2;
  const size_t end = aFragment.find("</" + aTag + ">", from);
  if (end == std::string::npos) return std::nullopt;
  return aFragment.substr(from, end - from);
}

// One line on what a call did, for people reading a session.
std::string Summary(const std::string& aExport, const std::string& aOutput, const std::string& aError, int32_t aResult) {
  auto tag = [&](const char* aName) { return Tag(aOutput, aName).value_or(""); };
  if (aExport == "VERSION") return aOutput;
  if (aResult != 0) {
    std::string line = "failed: " + aError;
    if (!tag("VoucherNumber").empty()) line += " (voucher " + tag("VoucherNumber") + ")";
    return line;
  }
  if (aExport == "OPEN") return "device " + tag("Handle") + " opened";
  if (aExport == "CLOSE") return "device closed";
  if (aExport == "ELIGIBILITY") {
    if (tag("ResponseStatus") == "True") return "eligible for a refund (minimum " + tag("MinAmount") + ")";
    if (tag("CountryEligibility") == "False") return "not eligible: the country is not eligible";
    return "not eligible: " + tag("AmountBelowMinimum") + " below the minimum " + tag("MinAmount");
  }
  if (aExport == "PRINT") {
    return "voucher " + tag("VoucherNumber") + " issued" +
           (tag("VoucherRenderType").empty() ? "" : " as " + tag("VoucherRenderType")) + " for " + tag("CustomerName") +
           " " + tag("CustomerSurname") + " (" + tag("CustomerCountry") + ", born " + tag("CustomerDateOfBirth") + ")";
  }
  if (aExport == "REPRINT") return "voucher " + tag("VoucherNumber") + " reprinted";
  if (aExport == "VOID") return "voucher " + tag("VoucherNumber") + " voided";
  if (aExport == "CHECKSTATUS") {
    std::string line = "voucher " + tag("VoucherNumber") + ":";
    for (const char* flag : {"Confirmed", "Voided", "Stamped", "Refunded", "Debited"})
      if (tag(flag) == "True") line += std::string(" ") + flag;
    if (!tag("LastUpdateDate").empty()) line += ", last update " + tag("LastUpdateDate");
    return line;
  }
  if (aExport == "GETSUPPORT") return "support page " + tag("Url");
  return aExport + " done";
}

std::string FolderOf(const std::string& aPath) {
  const size_t slash = aPath.find_last_of(kQvPathDelims);
  return slash == std::string::npos ? std::string() : aPath.substr(0, slash + 1);
}

// The system's string allocator, for a library that exports none (on Windows hosts and library
// share OLEAUT32's).
qvtf_char16* QVTF_CALL SystemAllocString(const qvtf_char16* aText, uint32_t aLength) { return QvBstrAlloc(aText, aLength); }
void QVTF_CALL SystemFreeString(qvtf_char16* aText) { QvBstrFree(aText); }
uint32_t QVTF_CALL SystemStringLen(const qvtf_char16* aText) { return QvBstrLen(aText); }

class Host {
public:
  Host(QvLibraryHandle aLibrary, bool aSummary) : fLibrary(aLibrary), fSummary(aSummary) {
    fAlloc = reinterpret_cast<qvtf_sysallocstringlen_fn>(QvGetProcAddress(aLibrary, "SysAllocStringLen"));
    fFree = reinterpret_cast<qvtf_sysfreestring_fn>(QvGetProcAddress(aLibrary, "SysFreeString"));
    fLen = reinterpret_cast<qvtf_sysstringlen_fn>(QvGetProcAddress(aLibrary, "SysStringLen"));
    if (!fAlloc && !fFree && !fLen) {
      fAlloc = SystemAllocString;
      fFree = SystemFreeString;
      fLen = SystemStringLen;
    }
  }
  bool Complete() const { return fAlloc && fFree && fLen; }

  // Runs one call; false when the request could not be prepared.
  bool Run(const std::string& aExport, const std::string& aArgument, const std::string& aBaseDir) {
    std::string text = aArgument;
    if (aExport != "VERSION") {
      const std::string path = aArgument.empty() || QvIsAbsolutePath(aArgument) ? aArgument : aBaseDir + aArgument;
      std::optional<std::string> file = ReadFile(path);
      if (!file) {
        std::cerr << "tfhost: cannot read request file " << path << "\n";
        return false;
      }
      text = *file;
      if (text.find("{HANDLE}") != std::string::npos) {
        if (fLastHandle.empty()) {
          std::cerr << "tfhost: " << path << " uses {HANDLE} before any successful OPEN\n";
          return false;
        }
        for (size_t at = text.find("{HANDLE}"); at != std::string::npos; at = text.find("{HANDLE}", at))
          text.replace(at, 8, fLastHandle);
      }
      if (text.find("{VOUCHER}") != std::string::npos) {
        if (fLastVoucher.empty()) {
          std::cerr << "tfhost: " << path << " uses {VOUCHER} before any PRINT answered a voucher number\n";
          return false;
        }
        for (size_t at = text.find("{VOUCHER}"); at != std::string::npos; at = text.find("{VOUCHER}", at))
          text.replace(at, 9, fLastVoucher);
      }
    }
    void* entry = QvGetProcAddress(fLibrary, aExport);
    if (entry == nullptr) {
      std::cerr << "tfhost: the library has no export " << aExport << "\n";
      return false;
    }
    const std::u16string wide = Utf8ToUtf16(text);
    char16_t* in = fAlloc(wide.data(), static_cast<uint32_t>(wide.size()));
    char16_t* out = nullptr;
    char16_t* error = nullptr;
    int32_t result = 0;
    {
      TfWaitNotice notice(aExport);
      if (aExport == "VERSION")
        result = reinterpret_cast<qvtf_version_fn>(entry)(in, &out, &error);
      else
        result = reinterpret_cast<qvtf_operation_fn>(entry)(in, &out, &error);
    }
    fFree(in);
    const std::string output = Take(out);
    const std::string errorText = Take(error);

    std::cout << "== " << aExport << " " << aArgument << "\n" << output << "\n";
    std::cout << "-- error: " << errorText << "\n";
    std::cout << "-- result: " << result << "\n";
    if (fSummary) std::cout << "-- summary: " << Summary(aExport, output, errorText, result) << "\n";
    std::cout << std::flush;
    if (result != 0) ShowLogErrors(Tag(output, "LogFileName").value_or(""));
    // A failed PRINT may still carry an issued voucher (its output failed): it can be reprinted.
    if (aExport == "PRINT") {
      const std::string voucher = Tag(output, "VoucherNumber").value_or("");
      if (!voucher.empty()) fLastVoucher = voucher;
    }
    if (aExport == "OPEN" && result == 0) {
      const size_t start = output.find("<Handle>");
      const size_t end = output.find("</Handle>");
      if (start != std::string::npos && end != std::string::npos) fLastHandle = output.substr(start + 8, end - start - 8);
    }
    return true;
  }

private:
  // On standard error, so that the answers on standard output stay exactly what the library said.
  static void ShowLogErrors(const std::string& aEscapedLogFile) {
    std::string file = aEscapedLogFile;
    for (const auto& [entity, text] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"},
                                       {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}})
      for (size_t at = file.find(entity); at != std::string::npos; at = file.find(entity, at + text.size()))
        file.replace(at, entity.size(), text);
    if (file.empty()) return;
    // The device's log thread may write the operation's last lines a moment after the answer.
    std::vector<std::string> lines = TfLastErrorLines(file, 5);
    for (int wait = 0; lines.empty() && wait < kLogLinesWaits; ++wait) {
      std::this_thread::sleep_for(kLogLinesPause);
      lines = TfLastErrorLines(file, 5);
    }
    if (lines.empty()) return;
    std::cerr << "tfhost: the last error lines of the device log " << file << ":\n";
    for (const std::string& line : lines) std::cerr << "  " << line << "\n";
    std::cerr << std::flush;
  }

  std::string Take(char16_t* aText) {
    std::string s = Utf16ToUtf8(std::u16string_view(aText == nullptr ? u"" : aText, fLen(aText)));
    fFree(aText);
    return s;
  }

  QvLibraryHandle fLibrary;
  qvtf_sysallocstringlen_fn fAlloc = nullptr;
  qvtf_sysfreestring_fn fFree = nullptr;
  qvtf_sysstringlen_fn fLen = nullptr;
  bool fSummary = false;
  std::string fLastHandle;
  std::string fLastVoucher;
};

std::string Trim(const std::string& aText) {
  const size_t first = aText.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  return aText.substr(first, aText.find_last_not_of(" \t\r") - first + 1);
}

int RunScript(Host& aHost, const std::string& aScript) {
  std::optional<std::string> text = ReadFile(aScript);
  if (!text) {
    std::cerr << "tfhost: cannot read script " << aScript << "\n";
    return 1;
  }
  const std::string baseDir = FolderOf(aScript);
  std::istringstream lines(*text);
  int lineNumber = 0;
  for (std::string line; std::getline(lines, line);) {
    ++lineNumber;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = Trim(line);
    if (line.empty()) continue;
    const size_t blank = line.find_first_of(" \t");
    const std::string name = line.substr(0, blank);
    const std::string argument = blank == std::string::npos ? std::string() : Trim(line.substr(blank));
    if (!IsExport(name)) {
      std::cerr << "tfhost: " << aScript << ":" << lineNumber << ": unknown export " << name << "\n";
      return 1;
    }
    if (!aHost.Run(name, argument, baseDir)) return 1;
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Found beside tfhost first, else through its run path (the installed private folder).
  std::string library = QvLibraryFileName("QVTF_VEZOVO_10.dll");
  // "tfhost check ...": the till check, a command of its own (TfCheck.cpp).
  if (!args.empty() && args[0] == "check") return QvTfCheckMain({args.begin() + 1, args.end()}, library);
  std::string script;
  bool summary = false;
  std::vector<std::string> positional;
  bool libraryGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--lib" && i + 1 < args.size()) {
      library = args[++i];
      libraryGiven = true;
    } else if (args[i] == "--script" && i + 1 < args.size()) {
      script = args[++i];
    } else if (args[i] == "--summary") {
      summary = true;
    } else if (args[i] == "--help" || args[i] == "-h") {
      return std::cout << kUsage, 0;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      std::cerr << "tfhost: " << (args[i] == "--lib" || args[i] == "--script" ? "option needs a value: " : "unknown option ")
                << args[i] << "; tfhost --help shows the usage\n";
      return 64;
    } else {
      positional.push_back(args[i]);
    }
  }
  if (script.empty() && !positional.empty() && !IsExport(positional[0])) return UnknownExport(positional[0]);
  if (script.empty() ? positional.size() != 2 : !positional.empty()) return Usage();

  QvLibraryHandle handle = QvLoadLibrary(library);
  if (handle == nullptr) {
    std::cerr << "tfhost: cannot load " << library << ": " << QvLibraryError() << "\n";
    if (libraryGiven) {
      std::cerr << "tfhost: check the path given to --lib\n";
    } else {
      std::cerr << "tfhost: looked beside tfhost (" << QvModuleDir()
                << "), then on the loader's search path\n"
                   "        (tfhost's run path, the library path of the environment, the system's folders)\n"
                   "tfhost: name the library with --lib PATH: in a source tree --lib build/default/bin/"
                << library << ",\n        where the package is installed --lib /usr/lib/<multiarch>/qvtaxfree/" << library
                << "\n";
    }
    return 2;
  }
  int status = 0;
  {
    Host host(handle, summary);
    if (!host.Complete()) {
      std::cerr << "tfhost: " << library << " lacks the string allocator exports\n";
      status = 2;
    } else if (!script.empty()) {
      status = RunScript(host, script);
    } else {
      status = host.Run(positional[0], positional[1], "") ? 0 : 1;
    }
  }
  QvFreeLibrary(handle);
  return status;
}
