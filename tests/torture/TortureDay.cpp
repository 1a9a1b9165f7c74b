/*
 * Plays one working day through a loaded host library: a PDF device is opened, checked, printed
 * to, voided and closed, then a text device prints once. Each operation is bracketed by "#
 * begin/end" marks appended to the trace file that the fault counter also writes. A failure is
 * forgiven once when the counter's FAILED line appeared during that very call, and the retry must
 * then succeed. After the library is unloaded, the logs named in replies and the work directory
 * are scanned, and every broken rule is returned as a breach text.
 */
#include "tests/torture/TortureDay.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tests/host/HostLibrary.h"

namespace fs = std::filesystem;

namespace {

// Bounds of an answer: PRINT waits for the shopper form and the service, the rest for the service.
constexpr auto kPrintBound = std::chrono::seconds(90);
constexpr auto kOtherBound = std::chrono::seconds(45);

// Returns the text between the first <aTag> and the next </aTag>, or empty when either is missing.
// An opening tag with attributes is not matched. For example, Field("<a><Handle>3</Handle></a>",
// "Handle") is "3".
std::string Field(const std::string& aText, const std::string& aTag) {
  const std::string open = "<" + aTag + ">";
  const size_t start = aText.find(open);
  if (start == std::string::npos) return {};
  const size_t end = aText.find("</" + aTag + ">", start);
  return end == std::string::npos ? std::string() : aText.substr(start + open.size(), end - start - open.size());
}

// A file that cannot be opened reads as empty.
std::string ReadAll(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const char* const kParameters =
    "<MerchantId>M/1001</MerchantId><VATNumber>IT01234567890</VATNumber><CountryCode>IT</CountryCode>"
    "<ActivationCode>act</ActivationCode><CustomsClassification>GEN</CustomsClassification>";

std::string OpenRequest(const std::string& aUrl, const std::string& aLogId) {
  return "<ReceiptPrinterManager Version=\"1.0\"><Driver>QVTF_VEZOVO_10</Driver><Method>Open</Method><LogId>" + aLogId +
         "</LogId><Connection><Type>HTTP</Type><URL>" + aUrl + "</URL></Connection><Parameters>" + kParameters +
         "</Parameters></ReceiptPrinterManager>";
}

std::string Envelope(int aHandle, const std::string& aBody) {
  return "<ReceiptPrinterManager><Driver>QVTF_VEZOVO_10</Driver><Handle>" + std::to_string(aHandle) +
         "</Handle><Parameters/>" + aBody + "</ReceiptPrinterManager>";
}

std::string EligibilityBody() {
  return "<Eligibility><CountryISOAlphaCode>US</CountryISOAlphaCode><GrossAmount>200</GrossAmount><CreditCard/>"
         "</Eligibility>";
}

// A sale with a shopper; each receipt number is issued once.
std::string SaleBody(int aNumber) {
  const std::string number = std::to_string(aNumber);
  const std::string key = "<CustomAttributes><TXFStoreCode>S1</TXFStoreCode><TXFTillCode>2</TXFTillCode>"
                          "<TXFReceiptNumber>" + number + "</TXFReceiptNumber><TXFReceiptDateTime>2026-03-07T09:05:03"
                          "</TXFReceiptDateTime></CustomAttributes>";
  return "<Receipt><Type>Sale</Type><StoreCode>S1</StoreCode><TillCode>2</TillCode><Number>" + number +
         "</Number><DateTime>2026-03-07T09:05:03</DateTime><ExternalReference>FISC-" + number +
         "</ExternalReference><CustomerName>Anna</CustomerName><CustomerSurname>Keller</CustomerSurname>"
         "<CustomerCountry>CH</CustomerCountry><CustomerIdType>Passport</CustomerIdType><CustomerIdNumber>X123"
         "</CustomerIdNumber><CustomerIdCountry>CH</CustomerIdCountry><CustomerDateOfBirth>1985-04-12"
         "</CustomerDateOfBirth><Lines><ProductSale><Code>BAG</Code><Description>Bag</Description><Quantity>1"
         "</Quantity><TaxCode>A</TaxCode><Price>200</Price><Amount>200</Amount>" + key +
         "</ProductSale></Lines><Taxes><Tax><Type>VAT</Type><Code>A</Code><Rate>22</Rate></Tax></Taxes>"
         "<Payments><Payment><Type>Cash</Type><Amount>200</Amount>" + key + "</Payment></Payments></Receipt>";
}

std::string MaintenanceBody(const std::string& aVoucher) {
  return "<Receipt><Type>Sale</Type><Number>R-7</Number><DateTime>2026-03-07T09:30:00</DateTime>"
         "<ExternalReference>F-46</ExternalReference><StoreCode>S1</StoreCode><TillCode>2</TillCode>"
         "<OperatorCode>OP7</OperatorCode><References><OriginalReceipt><ReceiptNumber>" + aVoucher +
         "</ReceiptNumber></OriginalReceipt></References><Lines/><Taxes/><Payments/></Receipt>";
}

class Day {
public:
  explicit Day(const TortureDaySettings& aSettings) : fS(aSettings) {
    // Appending lets these notes interleave with the counter's own trace lines. If opening fails,
    // fTraceFd stays -1 and Note writes nothing.
    fTraceFd = ::open(fS.TracePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }
  ~Day() {
    if (fTraceFd >= 0) ::close(fTraceFd);
  }

  std::vector<std::string> Run() {
    {
      // The library is unloaded at the end of this block, before the checks, so the files it wrote
      // are complete by then. fLibrary is cleared first so it never points at a destroyed object.
      HostLibrary library(fS.Library);
      fLibrary = &library;
      Operations();
      fLibrary = nullptr;
      Note("unload");
    }
    CheckCommits();
    CheckNothingHalfWritten();
    return fBreaches;
  }

private:
  void Operations() {
    int pdf = 0;
    int text = 0;
    std::string voucher;
    // The PDF device's day, then a text voucher through the printer manager.
    Step("OPEN", [&] { return OpenRequest(fS.PdfUrl, fS.LogId); }, [&](const ExportReply& r) {
      // atoi of a missing handle gives 0, and the check below then ends the day.
      pdf = std::atoi(Field(r.Output, "Handle").c_str());
    });
    if (pdf <= 0) return;
    Step("ELIGIBILITY", [&] { return Envelope(pdf, EligibilityBody()); });
    Step("PRINT", [&] { return Envelope(pdf, SaleBody(NextReceipt())); }, [&](const ExportReply& r) {
      // If PRINT fails, voucher stays empty, and the maintenance steps send an empty receipt
      // number.
      voucher = Field(r.Output, "VoucherNumber");
    });
    Step("CHECKSTATUS", [&] { return Envelope(pdf, MaintenanceBody(voucher)); });
    Step("REPRINT", [&] { return Envelope(pdf, MaintenanceBody(voucher)); });
    // A void the service has done may still fail on its way back (the reply lost, say); the repeat
    // is then refused as already voided, which is right when the service says so.
    Step("VOID", [&] { return Envelope(pdf, MaintenanceBody(voucher)); }, {}, [&] {
      Note("begin CHECKSTATUS");
      // Calls the library directly, outside Step, so this check is neither retried nor judged as
      // an operation.
      const ExportReply status = fLibrary->Call("CHECKSTATUS", Envelope(pdf, MaintenanceBody(voucher)));
      Note("end CHECKSTATUS");
      return status.Result == 0 && Field(status.Output, "Voided") == "True";
    });
    Step("GETSUPPORT", [&] { return Envelope(pdf, MaintenanceBody("")); });
    Step("OPEN", [&] { return OpenRequest(fS.TextUrl, fS.LogId + "-text"); }, [&](const ExportReply& r) {
      text = std::atoi(Field(r.Output, "Handle").c_str());
    });
    if (text > 0) {
      Step("PRINT", [&] { return Envelope(text, SaleBody(NextReceipt())); });
      Step("CLOSE", [&] { return Envelope(text, ""); });
    }
    Step("CLOSE", [&] { return Envelope(pdf, ""); });
  }

  // Starting from the process-derived base, each call gives a new number. For example, pid 1234567
  // gives base 345670, then 345670, 345671 and so on.
  int NextReceipt() { return fReceiptBase + fReceipts++; }

  // One operation; when it fails because of the injected fault, the same operation once more
  // (failures have stopped by then) must succeed. A failure without a fault in it is a breach.
  // aDoneAlready, when given, says whether a repeat that failed found the work done already.
  void Step(const std::string& aExport, const std::function<std::string()>& aRequest,
            const std::function<void(const ExportReply&)>& aOnSuccess = {},
            const std::function<bool()>& aDoneAlready = {}) {
    // The first failure ends the step as a breach unless the fault appeared during that call. The
    // second failure is a breach unless aDoneAlready reports the work as done.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool faultBefore = FaultInjected();
      Note("begin " + aExport);
      const auto start = std::chrono::steady_clock::now();
      const ExportReply reply = fLibrary->Call(aExport, aRequest());
      const auto took = std::chrono::steady_clock::now() - start;
      Note("end " + aExport);
      // Counts only a FAILED line that appeared during this call. Once the single fault has been
      // seen, every later failure counts as one without a fault.
      const bool faultDuring = !faultBefore && FaultInjected();
      const std::string what = aExport + (attempt > 0 ? " (again)" : "");
      // A slow answer is recorded as a breach, but the reply is still handled.
      if (took > (aExport == "PRINT" ? kPrintBound : kOtherBound))
        Breach(what + " answered after " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(took).count()) + " s");
      const std::string voucher = Field(reply.Output, "VoucherNumber");
      // Spaces on both sides make the later search match whole numbers only, so " 12 " is not
      // found in " 123 ".
      if (!voucher.empty()) fAnswered += " " + voucher + " ";
      if (const std::string log = Field(reply.Output, "LogFileName"); !log.empty()) fLogs.insert(log);
      if (reply.Result == 0) {
        if (aOnSuccess) aOnSuccess(reply);
        return;
      }
      if (reply.ErrorMessage.empty()) Breach(what + " failed (" + std::to_string(reply.Result) + ") with no message");
      if (attempt > 0) {
        if (!aDoneAlready || !aDoneAlready())
          Breach(aExport + " failed again once failures had stopped: " + reply.ErrorMessage);
        return;
      }
      if (!faultDuring) {
        Breach(what + " failed without a fault of its own: " + reply.ErrorMessage);
        return;
      }
    }
  }

  // A CommitTaxFree reply that reached the device names a voucher the host was told of, in an
  // answer or in an error line of the log.
  void CheckCommits() {
    // Error lines are gathered over the whole log, so a voucher named in an error line anywhere in
    // the same log is accepted.
    for (const std::string& path : fLogs) {
      std::istringstream lines(ReadAll(path));
      std::string errors;
      std::vector<std::string> committed;
      for (std::string line; std::getline(lines, line);) {
        if (line.find(" - ERROR - ") != std::string::npos) errors += line + "\n";
        if (line.find("Received") == std::string::npos || line.find("\"Type\":\"CommitTaxFree\"") == std::string::npos)
          continue;
        const std::string key = "\"voucherNumber\":\"";
        const size_t at = line.find(key);
        if (at == std::string::npos) continue;
        const size_t end = line.find('"', at + key.size());
        // An empty voucherNumber value is skipped.
        if (end != std::string::npos && end > at + key.size()) committed.push_back(line.substr(at + key.size(), end - at - key.size()));
      }
      for (const std::string& voucher : committed)
        if (fAnswered.find(" " + voucher + " ") == std::string::npos && errors.find(voucher) == std::string::npos)
          Breach("voucher " + voucher + " was committed but neither answered nor in an error line of " + path);
    }
  }

  // A crash or failure mid-write must not leave a partial voucher or configuration cache.
  void CheckNothingHalfWritten() {
    std::error_code ec;
    // The error_code form ends iteration quietly on any error, so a missing WorkDir checks
    // nothing.
    for (fs::recursive_directory_iterator it(fS.WorkDir, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      const std::string path = it->path().string();
      const std::string name = it->path().filename().string();
      if (name.rfind("TFPL_", 0) == 0 && it->path().extension() == ".pdf") {
        const std::string pdf = ReadAll(path);
        // A voucher PDF must start with "%PDF-" and hold "%%EOF" within its last 1024 bytes, or
        // anywhere when the file is shorter.
        if (pdf.rfind("%PDF-", 0) != 0 || pdf.find("%%EOF", pdf.size() > 1024 ? pdf.size() - 1024 : 0) == std::string::npos)
          Breach("partial voucher file " + path);
      } else if (name == "config.json" && it->path().parent_path().filename() == "MLW-Vezovo") {
        // accept validates without throwing.
        if (!nlohmann::json::accept(ReadAll(path))) Breach("partial configuration cache " + path);
      } else if (name.find(".pdf.") != std::string::npos || name.rfind("config.json.", 0) == 0) {
        Breach("temporary file left behind: " + path);
      }
    }
  }

  // Whether the counter has failed its call yet (its trace says so).
  bool FaultInjected() const { return ReadAll(fS.TracePath).find(" FAILED\n") != std::string::npos; }

  void Note(const std::string& aText) {
    const std::string line = "# " + aText + "\n";
    if (fTraceFd >= 0 && ::write(fTraceFd, line.data(), line.size()) < 0) {
      // Without its marks the run still checks everything but where the fault fell.
    }
  }

  void Breach(const std::string& aText) { fBreaches.push_back(aText); }

  const TortureDaySettings& fS;
  HostLibrary* fLibrary = nullptr;
  int fTraceFd = -1;
  // Numbers from different processes start at different bases, a multiple of 10 below one million.
  int fReceiptBase = static_cast<int>(::getpid()) % 100000 * 10;
  int fReceipts = 0;
  std::string fAnswered;  // " V1  V2 " of every answer
  std::set<std::string> fLogs;
  std::vector<std::string> fBreaches;
};

}  // namespace

std::vector<std::string> RunTortureDay(const TortureDaySettings& aSettings) { return Day(aSettings).Run(); }
