// A long-running host: loads the driver library with dlopen, like a till, and runs a sequence of
// exports in a loop against the service, sampling its own resident memory, threads, open
// descriptors and the files in its temporary folder every N operations.
//
//   qv_soak_host --lib PATH --requests DIR --url URL [--ops 1000] [--every 50]
//                [--sequence OPEN,ELIGIBILITY,PRINT,CHECKSTATUS,CLOSE]
//
// DIR holds one request per export (open.xml, eligibility.xml, print.xml, checkstatus.xml,
// close.xml) with {URL}, {HANDLE} and {VOUCHER} in place of the service address, the open
// device's handle and the voucher number of the last PRINT. Prints every answer that is not a
// success once per distinct text, the series (the PDF vouchers left for the viewer counted apart
// from the other temporary files), the count of answers per export and result, and a verdict.
// Exit status 0 when the series stay flat, every answer is 0 and every call answered within its
// bound, 1 otherwise, 2 for a usage error.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/HostLibrary.h"

namespace {

struct Sample {
  int Operations = 0;
  long RssKiB = 0;
  int Threads = 0;
  int Descriptors = 0;
  int TempFiles = 0;
  int Vouchers = 0;
};

// A PDF voucher stays in the temporary folder once handed to the viewer (the till's user may still
// be looking at it): one per PRINT is the product, not a leak, so it is counted on its own.
bool IsVoucher(const std::string& aName) {
  return aName.rfind("TFPL_", 0) == 0 && aName.size() > 4 && aName.compare(aName.size() - 4, 4, ".pdf") == 0;
}

int CountEntries(const std::string& aFolder, bool aRecursive, int* aVouchers = nullptr) {
  int n = 0;
  DIR* d = ::opendir(aFolder.c_str());
  if (d == nullptr) return 0;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = aFolder + "/" + name;
    struct stat st{};
    if (aRecursive && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      n += CountEntries(path, true, aVouchers);
    else if (aVouchers != nullptr && IsVoucher(name))
      ++*aVouchers;
    else
      ++n;
  }
  ::closedir(d);
  return n;
}

long RssKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

Sample Take(int aOperations, const std::string& aTemp) {
  Sample s{aOperations, RssKiB(), CountEntries("/proc/self/task", false), CountEntries("/proc/self/fd", false) - 1};
  s.TempFiles = CountEntries(aTemp, true, &s.Vouchers);
  return s;
}

std::string ReadText(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Replace(std::string aText, const std::string& aFrom, const std::string& aTo) {
  for (size_t at = aText.find(aFrom); at != std::string::npos; at = aText.find(aFrom, at + aTo.size()))
    aText.replace(at, aFrom.size(), aTo);
  return aText;
}

std::string Field(const std::string& aFragment, const std::string& aTag) {
  const size_t start = aFragment.find("<" + aTag + ">");
  if (start == std::string::npos) return {};
  const size_t end = aFragment.find("</" + aTag + ">", start);
  return aFragment.substr(start + aTag.size() + 2, end - start - aTag.size() - 2);
}

// How long an export may take: PRINT waits for the shopper's page (which submits itself here),
// the others for one connect and one reply at most.
std::chrono::seconds Bound(const std::string& aExport) {
  return aExport == "PRINT" ? std::chrono::seconds(120) : std::chrono::seconds(30);
}

std::string Lower(std::string aText) {
  for (char& c : aText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return aText;
}

// Flat: after the warm-up (the first two samples), no later sample of threads, descriptors or
// temporary files is above the warm-up's highest, and the resident memory of the last quarter
// grew less than 2 MiB and 5 % over the warm-up's highest.
bool Flat(const std::vector<Sample>& aSeries, std::string& aWhy) {
  if (aSeries.size() < 4) {
    aWhy = "too few samples to judge";
    return false;
  }
  const size_t warm = 2;
  Sample top;
  for (size_t i = 0; i < warm; ++i) {
    top.RssKiB = std::max(top.RssKiB, aSeries[i].RssKiB);
    top.Threads = std::max(top.Threads, aSeries[i].Threads);
    top.Descriptors = std::max(top.Descriptors, aSeries[i].Descriptors);
    top.TempFiles = std::max(top.TempFiles, aSeries[i].TempFiles);
  }
  bool flat = true;
  for (size_t i = warm; i < aSeries.size(); ++i) {
    const Sample& s = aSeries[i];
    // A device's send thread may still be on its way out at a sample: one thread of slack.
    if (s.Threads > top.Threads + 1) flat = false, aWhy += "threads grew at " + std::to_string(s.Operations) + "; ";
    if (s.Descriptors > top.Descriptors + 1)
      flat = false, aWhy += "descriptors grew at " + std::to_string(s.Operations) + "; ";
    if (s.TempFiles > top.TempFiles) flat = false, aWhy += "temporary files grew at " + std::to_string(s.Operations) + "; ";
  }
  long lastQuarter = 0;
  for (size_t i = aSeries.size() - std::max<size_t>(1, aSeries.size() / 4); i < aSeries.size(); ++i)
    lastQuarter = std::max(lastQuarter, aSeries[i].RssKiB);
  const long growth = lastQuarter - top.RssKiB;
  if (growth > 2048 && growth * 20 > top.RssKiB) flat = false, aWhy += "resident memory grew by " + std::to_string(growth) + " KiB; ";
  return flat;
}

}  // namespace

int main(int argc, char** argv) {
  std::string lib, requests, url, sequenceText = "OPEN,ELIGIBILITY,PRINT,CHECKSTATUS,CLOSE";
  int operations = 1000, every = 50;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--lib") lib = value;
    else if (option == "--requests") requests = value;
    else if (option == "--url") url = value;
    else if (option == "--ops") operations = std::atoi(value.c_str());
    else if (option == "--every") every = std::atoi(value.c_str());
    else if (option == "--sequence") sequenceText = value;
    else return std::fprintf(stderr, "unknown option %s\n", option.c_str()), 2;
  }
  if (lib.empty() || requests.empty() || url.empty() || operations <= 0 || every <= 0) {
    std::fprintf(stderr, "usage: qv_soak_host --lib PATH --requests DIR --url URL [--ops N] [--every N] [--sequence LIST]\n");
    return 2;
  }
  std::vector<std::string> sequence;
  for (std::stringstream s(sequenceText); std::getline(s, sequenceText, ',');) sequence.push_back(sequenceText);
  std::map<std::string, std::string> templates;
  for (const std::string& name : sequence) {
    templates[name] = ReadText(requests + "/" + Lower(name) + ".xml");
    if (templates[name].empty()) return std::fprintf(stderr, "no request %s/%s.xml\n", requests.c_str(), Lower(name).c_str()), 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  const std::string temp = tmp != nullptr ? tmp : "/tmp";

  HostLibrary library(lib);
  std::vector<Sample> series;
  std::map<std::string, int> answers;  // "<EXPORT> <result>" -> count
  std::set<std::string> shown;
  std::map<std::string, double> slowest;
  int overBound = 0;
  int failed = 0;
  std::string handle = "0";
  std::string voucher;
  for (int done = 0; done < operations;) {
    for (const std::string& name : sequence) {
      if (done >= operations) break;
      const std::string request = Replace(Replace(Replace(templates[name], "{URL}", url), "{HANDLE}", handle), "{VOUCHER}", voucher);
      const auto start = std::chrono::steady_clock::now();
      const ExportReply reply = library.Call(name, request);
      const auto took = std::chrono::steady_clock::now() - start;
      slowest[name] = std::max(slowest[name], std::chrono::duration<double>(took).count());
      if (took > Bound(name)) ++overBound;
      if (name == "OPEN" && reply.Result == 0) handle = Field(reply.Output, "Handle");
      if (name == "PRINT" && reply.Result == 0) voucher = Field(reply.Output, "VoucherNumber");
      ++answers[name + " " + std::to_string(reply.Result)];
      if (reply.Result != 0) ++failed;
      if (reply.Result != 0 && shown.insert(name + reply.ErrorMessage).second)
        std::printf("%s answered %d: %s\n", name.c_str(), reply.Result, reply.ErrorMessage.c_str());
      ++done;
      if (done == 1 || done % every == 0) series.push_back(Take(done, temp));
    }
  }

  std::printf("\n%10s %10s %8s %12s %10s %9s\n", "operations", "RSS KiB", "threads", "descriptors", "temp files",
              "vouchers");
  for (const Sample& s : series)
    std::printf("%10d %10ld %8d %12d %10d %9d\n", s.Operations, s.RssKiB, s.Threads, s.Descriptors, s.TempFiles,
                s.Vouchers);
  std::printf("\nanswers by export and result:\n");
  for (const auto& [key, count] : answers) std::printf("  %-16s %6d\n", key.c_str(), count);
  std::printf("slowest answer per export:\n");
  for (const auto& [name, seconds] : slowest)
    std::printf("  %-12s %8.3f s (bound %lld s)\n", name.c_str(), seconds, static_cast<long long>(Bound(name).count()));
  std::string why;
  const bool flat = Flat(series, why);
  const bool ok = flat && overBound == 0 && failed == 0;
  std::printf("\nverdict: %s%s%s%s\n", ok ? "FLAT, every answer 0" : flat ? "FLAT" : "NOT FLAT",
              overBound > 0 ? (", " + std::to_string(overBound) + " calls over their bound").c_str() : "",
              failed > 0 ? (", " + std::to_string(failed) + " answers not 0").c_str() : "",
              why.empty() ? "" : (" (" + why + ")").c_str());
  return ok ? 0 : 1;
}
