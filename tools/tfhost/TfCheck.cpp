// tfhost check: the library, the shopper form, the service, the folders and the printer manager,
// one line each with OK or what is wrong and what to do, then a one-line verdict. The service is
// asked through the library's own exports (OPEN, ELIGIBILITY with a fresh store configuration,
// CLOSE); the network path before it is probed directly (TfCheckPosix.cpp / TfCheckWin32.cpp), so
// a failure names the step that failed.
#include "tools/tfhost/TfCheck.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "core/QvUtf.h"
#include "driver/uQVTF_VEZOVO_10_Form.h"
#include "include/QVTaxFree.h"
#include "platform/QvBstr.h"
#include "platform/QvEnvironment.h"
#include "platform/QvFiles.h"
#include "platform/QvLibrary.h"
#include "platform/QvPaths.h"
#include "platform/QvPrivateFiles.h"
#include "platform/QvProcess.h"
#include "platform/QvProcessId.h"
#include "tools/tfhost/TfCheckProbe.h"
#include "tools/tfhost/TfCheckReport.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kDriverKey = "QVTF_VEZOVO_10";
const char* const kCheckUsage =
    "usage: tfhost check [--lib PATH] [--json] [--host-dir DIR] [--timeout SECONDS] REQUEST.xml\n"
    "Checks, with the store's request settings, whether the library can work on this till: the\n"
    "library, the shopper form's browser runtime, the service (name resolution, TCP, TLS, proxy,\n"
    "WebSocket upgrade, the store configuration through the library), the folders and the printer\n"
    "manager library. Each line says OK or what is wrong and what to do; the last line is the verdict.\n"
    "  REQUEST.xml       the store's OPEN request (Driver, Connection URL, Parameters)\n"
    "  --lib PATH        the library to check (default: the one tfhost loads)\n"
    "  --json            the same report as one JSON object, for a support desk\n"
    "  --host-dir DIR    the point-of-sale program's folder, where LogFiles belongs (default: tfhost's)\n"
    "  --timeout SECONDS the bound of each network step (default 10)\n"
    "No shopper is needed and nothing is printed; no voucher is issued.\n"
    "Exit status: 0 ready, 1 something is wrong, 2 the library cannot be loaded, 64 a usage error.\n";

// Milliseconds on the steady clock, so a change of the wall clock during a step cannot make its
// timing negative or too large.
long Since(Clock::time_point aStart) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - aStart).count());
}

// Keeps the trailing delimiter, so callers can append a file name directly: "/opt/qv/lib.so" gives
// "/opt/qv/". A path with no delimiter gives an empty folder, and the names built from it stay
// bare.
std::string FolderOf(const std::string& aPath) {
  const size_t slash = aPath.find_last_of(kQvPathDelims);
  return slash == std::string::npos ? std::string() : aPath.substr(0, slash + 1);
}

// Read in binary, so line ends come back as the file has them. Only a file that cannot be opened
// gives nullopt; an empty file gives an empty text.
std::optional<std::string> ReadText(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// wss://host:port/path -> its parts; false when it is not a WebSocket or HTTP address.
bool ParseServiceUrl(const std::string& aUrl, QvTfServiceAddress& aAddress) {
  const size_t scheme = aUrl.find("://");
  if (scheme == std::string::npos) return false;
  std::string kind = aUrl.substr(0, scheme);
  for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (kind == "wss" || kind == "https")
    aAddress.Secure = true;
  else if (kind == "ws" || kind == "http")
    aAddress.Secure = false;
  else
    return false;
  const std::string rest = aUrl.substr(scheme + 3);
  const size_t slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  // An address with no path or query aims at "/".
  aAddress.Target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (aAddress.Target.front() == '?') aAddress.Target.insert(0, "/");
  // Everything up to the last '@' is user information and is dropped, so it can never be taken for
  // the host.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  // The scheme's port is the default, replaced only when the authority names one.
  aAddress.Port = aAddress.Secure ? "443" : "80";
  if (!authority.empty() && authority.front() == '[') {  // [IPv6]:port
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    aAddress.Host = authority.substr(1, close - 1);
    // "[::1]" alone keeps the default port. "[::1]:" gives an empty port, which the final test
    // rejects.
    if (close + 1 < authority.size() && authority[close + 1] == ':') aAddress.Port = authority.substr(close + 2);
  } else {
    // The last colon splits host from port: "till:8080" gives "till" and "8080". With no colon,
    // substr takes the whole authority as host and the default port stays.
    const size_t colon = authority.rfind(':');
    aAddress.Host = authority.substr(0, colon);
    if (colon != std::string::npos) aAddress.Port = authority.substr(colon + 1);
  }
  return !aAddress.Host.empty() && !aAddress.Port.empty();
}

// Fallback string functions for a library without its own allocator exports. They go through the
// platform's BSTR helpers.
qvtf_char16* QVTF_CALL SystemAllocString(const qvtf_char16* aText, uint32_t aLength) { return QvBstrAlloc(aText, aLength); }
void QVTF_CALL SystemFreeString(qvtf_char16* aText) { QvBstrFree(aText); }
uint32_t QVTF_CALL SystemStringLen(const qvtf_char16* aText) { return QvBstrLen(aText); }

// The library's exports, called as a host calls them.
class Library {
public:
  // If any of the three allocator exports is missing, all three are replaced together. Strings are
  // then always allocated and freed by one matching pair, never by a mix of the library's and the
  // system's.
  explicit Library(QvLibraryHandle aHandle) : fHandle(aHandle) {
    fAlloc = reinterpret_cast<qvtf_sysallocstringlen_fn>(QvGetProcAddress(aHandle, "SysAllocStringLen"));
    fFree = reinterpret_cast<qvtf_sysfreestring_fn>(QvGetProcAddress(aHandle, "SysFreeString"));
    fLen = reinterpret_cast<qvtf_sysstringlen_fn>(QvGetProcAddress(aHandle, "SysStringLen"));
    if (!fAlloc || !fFree || !fLen) {  // Windows: the system's allocator, which the library shares
      fAlloc = SystemAllocString;
      fFree = SystemFreeString;
      fLen = SystemStringLen;
    }
  }

  // A missing export leaves Result at -1 and Called false, with Error naming the export. Callers
  // can tell "not called" from "called and failed".
  struct Answer {
    int32_t Result = -1;
    std::string Output;
    std::string Error;
    bool Called = false;
  };

  // Converts the UTF-8 request to UTF-16 and allocates it with the library's allocator. It then
  // calls the export with the signature its name needs (VERSION differs from the operations) and
  // turns both answers back into UTF-8.
  Answer Call(const char* aExport, const std::string& aText) {
    Answer answer;
    void* entry = QvGetProcAddress(fHandle, aExport);
    if (entry == nullptr) {
      answer.Error = std::string("the library has no export ") + aExport;
      return answer;
    }
    const std::u16string wide = Utf8ToUtf16(aText);
    char16_t* in = fAlloc(wide.data(), static_cast<uint32_t>(wide.size()));
    char16_t* out = nullptr;
    char16_t* error = nullptr;
    if (std::string(aExport) == "VERSION")
      answer.Result = reinterpret_cast<qvtf_version_fn>(entry)(in, &out, &error);
    else
      answer.Result = reinterpret_cast<qvtf_operation_fn>(entry)(in, &out, &error);
    // The input is freed once the call returns; the output and error strings are the caller's to
    // free, which Take does.
    fFree(in);
    answer.Output = Take(out);
    answer.Error = Take(error);
    answer.Called = true;
    return answer;
  }

private:
  // Copies the library's string into UTF-8, then frees it with the paired free. A null pointer
  // reads as an empty view, and the Answer keeps no pointer into the library's memory.
  std::string Take(char16_t* aText) {
    std::string s = Utf16ToUtf8(std::u16string_view(aText == nullptr ? u"" : aText, fLen(aText)));
    fFree(aText);
    return s;
  }

  // Not owned: the caller loads and frees this handle, so the Library must not outlive it.
  QvLibraryHandle fHandle;
  qvtf_sysallocstringlen_fn fAlloc = nullptr;
  qvtf_sysfreestring_fn fFree = nullptr;
  qvtf_sysstringlen_fn fLen = nullptr;
};

// A plain text search: the first opening tag, then the next closing tag after it, with no
// attributes or nesting. "<Reply><Handle>7</Handle></Reply>" gives "7" for "Handle". A missing tag
// gives an empty text, which callers treat as absent.
std::string Tag(const std::string& aFragment, const std::string& aTag) {
  const size_t start = aFragment.find("<" + aTag + ">");
  if (start == std::string::npos) return std::string();
  const size_t from = start + aTag.size() + 2;
  const size_t end = aFragment.find("</" + aTag + ">", from);
  return end == std::string::npos ? std::string() : aFragment.substr(from, end - from);
}

// The store's request with its method, handle and business document replaced.
std::string RequestFor(const pugi::xml_document& aStore, const char* aMethod, const std::string& aHandle,
                       const char* aEligibility) {
  // Works on a copy, so the same store document can be reused for OPEN, ELIGIBILITY and CLOSE.
  pugi::xml_document doc;
  doc.reset(aStore);
  pugi::xml_node root = doc.document_element();
  // Drops one child of each of these names, so the request carries only the method, handle and
  // business part set here.
  for (const char* name : {"Method", "Handle", "Eligibility", "Receipt"}) root.remove_child(name);
  root.append_child("Method").text().set(aMethod);
  if (!aHandle.empty()) root.append_child("Handle").text().set(aHandle.c_str());
  // The business part is parsed from its own text and copied in as the root's last child.
  if (aEligibility != nullptr) {
    pugi::xml_document part;
    part.load_string(aEligibility);
    root.append_copy(part.document_element());
  }
  std::ostringstream text;
  // Raw format: no indentation or line breaks are added to the request text.
  doc.save(text, "", pugi::format_raw);
  return text.str();
}

// The shopper form helper started hidden on a blank page (--page-from-stdin with no address to
// come), then told to end: the browser starts without a shopper and closes without a window.
QvTfCheckLine CheckFormHelper(const std::string& aLibraryDir, const std::string& aScratch) {
  QvTfCheckLine line{"form", "hidden test page"};
  const std::string helper = aLibraryDir + QvProgramFileName("qvshopperform");
  if (!QvFileExists(helper)) {
    line.Ok = false;
    line.Found = helper + " is missing";
    line.Advice = "put the shopper form helper beside the library";
    return line;
  }
  // The trace file is where the helper reports that it is waiting. The variable is set only around
  // the start, so only the child inherits it.
  const std::string trace = aScratch + "form-trace.txt";
  QvSetEnvironmentValue("QV_SHOPPERFORM_TRACE", trace);
  QvChildProcess child;
  std::string why;
  const auto start = Clock::now();
  const bool started = child.StartWithInput(helper, {kShopperFormPageFromInput, "about:blank#qvtf-check"}, why);
  QvUnsetEnvironmentValue("QV_SHOPPERFORM_TRACE");
  if (!started) {
    line.Ok = false;
    line.Found = "the helper does not start: " + why;
    line.Advice = "reinstall the package (the helper must be the one built with this library)";
    return line;
  }
  // Ready once it waits for the page address with its browser set up (its trace says so); a
  // helper that cannot make its browser ends by itself, before or soon after. Then its input
  // ends with no address, and it closes without ever showing a window.
  bool waiting = false;
  // Polls the trace every 100 ms, up to 100 times, so at most about ten seconds.
  for (int i = 0; i < 100 && !waiting; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    waiting = ReadText(trace).value_or("").find("waiting for the page address") != std::string::npos;
  }
  // A helper that fails right after reporting its wait gets two seconds to end by itself, so its
  // own status is reported rather than the abort caused by closing its input.
  if (waiting) std::this_thread::sleep_for(std::chrono::seconds(2));
  child.SendInput("", why);
  // Waits at most 15 seconds. A helper still running after that, or one ended by a signal, fails
  // the line.
  const QvChildEnd end = child.Wait(std::chrono::seconds(15));
  line.Millis = Since(start);
  // Its own words on standard error, without its trace lines.
  std::string reason;
  // Keeps the helper's own error lines. It strips carriage returns left by CRLF output, skips
  // lines starting with "trace " and joins the rest with "; ".
  std::istringstream errors(child.StdErr());
  for (std::string text; std::getline(errors, text);) {
    while (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() || text.rfind("trace ", 0) == 0) continue;
    reason += (reason.empty() ? "" : "; ") + text;
  }
  // Order of verdicts: an abnormal end first. The abort status counts as success only if the trace
  // showed the browser ready. Then no display, then any other status.
  if (end != QvChildEnd::Exited) {
    line.Ok = false;
    line.Found = end == QvChildEnd::Signalled ? "the helper crashed (signal " + std::to_string(child.ExitCode()) + ")"
                                              : "the helper did not end when told to";
    line.Advice = "install or repair the browser runtime; send this report to the support desk";
  } else if (child.ExitCode() == kShopperFormExitAbort && waiting) {
    line.Found = "browser started hidden on a blank page and closed, no window shown";
  } else if (child.ExitCode() == kShopperFormExitNoDisplay) {
    line.Ok = false;
    line.Found = "the browser cannot start: " + (reason.empty() ? "no display" : reason);
    line.Advice = "run the check in the till's desktop session; install or repair the browser runtime";
  } else {
    line.Ok = false;
    line.Found = "the helper ended with status " + std::to_string(child.ExitCode()) + (reason.empty() ? "" : ": " + reason);
    line.Advice = "install or repair the browser runtime";
  }
  return line;
}

// A folder the library writes to: writable or not, and what that means.
void CheckFolder(QvTfCheckReport& aReport, const char* aName, const std::string& aFolder, const std::string& aWhat) {
  // An empty folder means the system gave no temporary folder, so there is nothing to test.
  if (aFolder.empty()) {
    aReport.Add("folders", aName, false, "the system names no folder", "set the user's temporary folder");
    return;
  }
  // Writability decides both the verdict and the wording; the advice is shown only when the line
  // fails.
  aReport.Add("folders", aName, QvCanWriteDirectory(aFolder), aFolder + (QvCanWriteDirectory(aFolder) ? " writable" + aWhat : " cannot be written"),
              "give the user of the point-of-sale program write access to " + aFolder);
}

}  // namespace

// Runs the whole check and answers the exit status. An option that takes a value consumes the next
// argument. Only the first argument without a dash is the request, and anything else is a usage
// error (64).
int QvTfCheckMain(const std::vector<std::string>& aArgs, const std::string& aDefaultLibrary) {
  std::string library = aDefaultLibrary;
  std::string requestFile;
  std::string hostDir = QvExecutableDir();
  bool json = false;
  long timeout = 10;
  for (size_t i = 0; i < aArgs.size(); ++i) {
    const std::string& a = aArgs[i];
    if (a == "--lib" && i + 1 < aArgs.size())
      library = aArgs[++i];
    else if (a == "--host-dir" && i + 1 < aArgs.size())
      hostDir = aArgs[++i];
    else if (a == "--timeout" && i + 1 < aArgs.size())
      timeout = std::strtol(aArgs[++i].c_str(), nullptr, 10);
    else if (a == "--json")
      json = true;
    else if (a == "-h" || a == "--help")
      return std::cout << kCheckUsage, 0;
    else if (requestFile.empty() && !a.empty() && a[0] != '-')
      requestFile = a;
    else
      return std::cerr << kCheckUsage, 64;
  }
  // The timeout must lie from 1 to 300 seconds. A non-numeric value parses as 0 and is rejected
  // here.
  if (requestFile.empty() || timeout <= 0 || timeout > 300) return std::cerr << kCheckUsage, 64;
  // Ends the host folder with a delimiter, so "LogFiles" can be appended directly.
  if (!hostDir.empty() && hostDir.find_last_of(kQvPathDelims) + 1 != hostDir.size()) hostDir += kQvPathDelim;

  pugi::xml_document store;
  const std::optional<std::string> requestText = ReadText(requestFile);
  // A document with no root element is rejected, as is one that cannot be read or parsed. The "not
  // well-formed" wording is added only when the file was read.
  if (!requestText || !store.load_string(requestText->c_str()) || !store.document_element()) {
    std::cerr << "tfhost check: cannot read the request " << requestFile
              << (requestText ? ": it is not well-formed XML" : "") << "\n";
    return 64;
  }
  const std::string url = store.document_element().child("Connection").child("URL").text().as_string();
  // A request without Driver gets the driver key, so OPEN names the driver the version check
  // expects.
  if (!store.document_element().child("Driver")) store.document_element().append_child("Driver").text().set(kDriverKey);

  QvTfCheckReport report;
  // Folders first, as the point-of-sale program will find them (before this check points the
  // temporary folder elsewhere for its own configuration fetch).
  const std::string temp = QvTempDir();
  // The report names the first variable in list order that is set; none set means the system's
  // default.
  std::string tempSource = " (the system's default)";
  for (const std::string& variable : QvTfTempFolderVariables()) {
    if (!QvEnvironmentValue(variable.c_str()).empty()) {
      tempSource = " (from " + variable + ")";
      break;
    }
  }
  CheckFolder(report, "temporary folder", temp, tempSource + ": vouchers (PDF) and the logo are written here");
  // The configuration cache path, built from the temporary folder; if that is empty, the cache
  // line reports no folder.
  const std::string cacheDir = temp + "MLW-Vezovo" + kQvPathDelim;
  const std::string cacheFile = cacheDir + "config.json";
  // The library passes over a cache folder or file of another user (it could feed it a
  // configuration): then every first call of a day asks the service.
  const std::string stranger = QvGetPathOwner(cacheDir.substr(0, cacheDir.size() - 1)) == QvPathOwner::OtherUser ? cacheDir
                               : QvGetPathOwner(cacheFile) == QvPathOwner::OtherUser                             ? cacheFile
                                                                                                                 : std::string();
  // A cache folder or file owned by another user is reported as the problem instead of testing the
  // folder for writing.
  if (!temp.empty() && !stranger.empty())
    report.Add("folders", "configuration cache", false, stranger + " belongs to another user: the cache is not used",
               "remove " + stranger + " (the library makes its own again)");
  else
    CheckFolder(report, "configuration cache", temp.empty() ? std::string() : cacheDir,
                QvFileExists(cacheFile) ? "; a cache is present (config.json)" : "; no cache yet (made on the first call of a day)");
  // The log folder is the host's LogFiles folder if writable, else LogFiles under the state
  // folder; the line fails only when neither can be written.
  const std::string besideHost = hostDir + "LogFiles" + kQvPathDelim;
  const std::string state = QvStateDir();
  if (QvCanWriteDirectory(besideHost)) {
    report.Add("folders", "log folder", true, besideHost + " writable (beside the point-of-sale program)");
  } else if (!state.empty() && QvCanWriteDirectory(state + "LogFiles" + kQvPathDelim)) {
    report.Add("folders", "log folder", true,
               besideHost + " cannot be written; the fallback " + state + "LogFiles" + kQvPathDelim + " is used and writable");
  } else {
    report.Add("folders", "log folder", false, "neither " + besideHost + " nor the fallback under " + state + " can be written",
               "give the point-of-sale program's user write access to " + besideHost);
  }

  // The library itself.
  const auto loadStart = Clock::now();
  // If the library does not load, its line goes first, the report holds only the folder lines, and
  // the exit status is 2.
  QvLibraryHandle handle = QvLoadLibrary(library);
  if (handle == nullptr) {
    report.Lines.insert(report.Lines.begin(), QvTfCheckLine{"library", "loaded", false, true,
                                                            library + " cannot be loaded: " + QvLibraryError(),
                                                            "reinstall the package; a 32-bit program needs the 32-bit library, a 64-bit one the 64-bit library",
                                                            Since(loadStart)});
    json ? QvTfPrintCheckJson(report, library, url) : QvTfPrintCheckText(report, "tfhost check: " + library);
    return 2;
  }
  const long loadMillis = Since(loadStart);
  // The loaded module's own path, found from its VERSION export. When that gives nothing, the name
  // given on the command line stands in for it, here and in the report headings.
  const std::string libraryPath = QvTfModulePath(QvGetProcAddress(handle, "VERSION"));
  const std::string libraryDir = FolderOf(libraryPath.empty() ? library : libraryPath);
  Library exports(handle);
  std::vector<QvTfCheckLine> head;
  // The bit width of this process (8 × pointer size, for example 64), which the library must match
  // to load.
  head.push_back({"library", "loaded", true, true, (libraryPath.empty() ? library : libraryPath) + " (" +
                                                    std::to_string(sizeof(void*) * 8) + "-bit)", "", loadMillis});
  const Library::Answer version = exports.Call("VERSION", kDriverKey);
  // The version line passes only when VERSION returns 0 and some text.
  head.push_back({"library", "version", version.Result == 0 && !version.Output.empty(), true,
                  version.Output.empty() ? "no version text for " + std::string(kDriverKey) + ": " + version.Error : version.Output,
                  "the library does not carry the driver " + std::string(kDriverKey) + ": install the tax-free library", -1});

  // The shopper form: its runtime, then the helper on a hidden page.
  const std::string scratch = temp + "qvtf-check-" + std::to_string(QvCurrentProcessId()) + kQvPathDelim;
  // A scratch folder named by process id, so two checks at once do not share the form trace or the
  // fetched configuration.
  QvForceDirectories(scratch);
  head.push_back(QvTfProbeBrowserRuntime(libraryDir));
  // The hidden-page test runs only after the runtime probe passes; otherwise a line marked not
  // tried is added.
  if (head.back().Ok) {
    head.push_back(CheckFormHelper(libraryDir, scratch));
  } else {
    QvTfCheckLine skipped{"form", "hidden test page"};
    skipped.Tried = false;
    skipped.Found = "not tried: no browser runtime";
    head.push_back(skipped);
  }
  // These lines go before the folder lines, so the report reads library, form, folders, then
  // service and printer.
  report.Lines.insert(report.Lines.begin(), head.begin(), head.end());

  // The service: the path to it, then the library's own exchange.
  QvTfServiceAddress address;
  // An unusable address skips both the network probes and the library's own exchange.
  if (!ParseServiceUrl(url, address)) {
    report.Add("service", "address", false, url.empty() ? "the request has no Connection URL" : "not a service address: " + url,
               "put the service's wss:// address in the request's Connection/URL");
  } else {
    for (QvTfCheckLine& line : QvTfProbeService(address, std::chrono::seconds(timeout))) report.Add(line);
    // A fresh configuration: the library's cache of the day is kept in the temporary folder, so
    // for this check that folder is a new one, and the store's own cache stays as it is.
    for (const std::string& variable : QvTfTempFolderVariables()) QvSetEnvironmentValue(variable, scratch);
    // One timer covers OPEN and ELIGIBILITY, so the reported time is the whole exchange that
    // fetches the configuration.
    const auto start = Clock::now();
    const Library::Answer open = exports.Call("OPEN", RequestFor(store, "Open", "", nullptr));
    // The device handle from OPEN's reply is what ELIGIBILITY and CLOSE must name.
    const std::string device = Tag(open.Output, "Handle");
    if (open.Result != 0 || device.empty()) {
      report.Add("service", "GetStoreConfig", false, "OPEN failed: " + open.Error,
                 "correct the request's settings as the error says", Since(start));
    } else {
      // A fixed small request: country "US", a gross amount of 1000.00 and a credit card. It
      // serves only to make the library fetch the store configuration.
      const Library::Answer eligibility = exports.Call(
          "ELIGIBILITY", RequestFor(store, "Eligibility", device,
                                    "<Eligibility><CountryISOAlphaCode>US</CountryISOAlphaCode><GrossAmount>1000.00</GrossAmount>"
                                    "<CreditCard/></Eligibility>"));
      const long millis = Since(start);
      // The scratch cache starts empty, so a config.json there proves the library fetched the
      // configuration during this check.
      const bool fetched = QvFileExists(scratch + "MLW-Vezovo" + kQvPathDelim + "config.json");
      if (eligibility.Result == 0 && fetched) {
        report.Add("service", "GetStoreConfig", true,
                   "answered through the library (OPEN, ELIGIBILITY); the store's minimum amount is " +
                       (Tag(eligibility.Output, "MinAmount").empty() ? std::string("not given") : Tag(eligibility.Output, "MinAmount")),
                   "", millis);
      } else {
        bool pathFailed = false;
        // If a network probe already failed, the advice points to it rather than to the store's
        // settings.
        for (const QvTfCheckLine& line : report.Lines) pathFailed |= line.Area == "service" && line.Tried && !line.Ok;
        report.Add("service", "GetStoreConfig", false,
                   "not answered: " + (eligibility.Error.empty() ? std::string("no configuration arrived") : eligibility.Error),
                   pathFailed ? "first mend the failed service line above"
                              : "check MerchantId, VATNumber, CountryCode and ActivationCode with the service; the device log in " +
                                    besideHost + "TaxFree says more",
                   millis);
      }
      // CLOSE frees the device handle; its answer does not change the report.
      exports.Call("CLOSE", RequestFor(store, "Close", device, nullptr));
    }
    // Every listed variable is set back to the temporary folder read at the start, so later steps
    // see the original folder again.
    for (const std::string& variable : QvTfTempFolderVariables()) QvSetEnvironmentValue(variable, temp);
  }

  // The printer manager library the text vouchers go to: found beside the library, with Process.
  const std::string managerName = QvLibraryFileName("QvReceiptPrinterManager.dll");
  const std::string managerPath = libraryDir + managerName;
  // A missing file is reported apart from one that exists but will not load or lacks Process.
  if (QvLibraryHandle manager = QvFileExists(managerPath) ? QvLoadLibrary(managerPath) : nullptr) {
    const bool process = QvGetProcAddress(manager, "Process") != nullptr;
    report.Add("printer", "printer manager", process, managerPath + (process ? " found, Process present" : " has no Process entry"),
               "install the receipt printer manager that goes with the till's printer");
    QvFreeLibrary(manager);
  } else {
    report.Add("printer", "printer manager", false,
               managerPath + (QvFileExists(managerPath) ? " cannot be loaded: " + QvLibraryError() : " is missing"),
               "put " + managerName + " beside the library (only needed for vouchers printed as text)");
  }
  std::error_code ignored;
  // The path is passed as UTF-8 bytes so non-ASCII folder names survive. Failure to remove is
  // ignored, since the report is already complete.
  std::filesystem::remove_all(std::filesystem::path(std::u8string(scratch.begin(), scratch.end())), ignored);
  // Unloaded only after every call into the library, including CLOSE, has returned.
  QvFreeLibrary(handle);

  if (json)
    QvTfPrintCheckJson(report, libraryPath.empty() ? library : libraryPath, url);
  else
    QvTfPrintCheckText(report, "tfhost check: " + (libraryPath.empty() ? library : libraryPath) + ", service " + url);
  // Any problem line gives 1; a clean report gives 0.
  return report.Problems().empty() ? 0 : 1;
}
