// A host process for the print tests: loads the library, opens a device, runs one PRINT (after
// which the process keeps a warm shopper form helper), then unloads the library with the device
// still open. Every process of the warm helper's group must be gone once the unload returns.
//   integration_print_unload_probe <library> <OPEN request> <PRINT request, @HANDLE@ for the handle>
// Exit status 0: the group went with the unload; 3 OPEN or 4 PRINT failed; 5 no warm helper
// waited; 6 a process of its group outlived the unload (listed on standard error).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/HostLibrary.h"
#include "tests/tools/ProcessTable.h"

namespace {

// The processes there now, the ended ones left out.
std::vector<QvProcessEntry> Processes() {
  std::vector<QvProcessEntry> all;
  for (QvProcessEntry& p : QvProcessTable())
    if (p.State != 'Z') all.push_back(std::move(p));
  return all;
}

std::string Between(const std::string& aText, const std::string& aOpen, const std::string& aClose) {
  const size_t start = aText.find(aOpen);
  if (start == std::string::npos) return {};
  const size_t from = start + aOpen.size();
  return aText.substr(from, aText.find(aClose, from) - from);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  auto* library = new HostLibrary(argv[1]);
  const std::string handle = Between(library->Call("OPEN", argv[2]).Output, "<Handle>", "</Handle>");
  if (handle.empty()) return 3;
  std::string print = argv[3];
  print.replace(print.find("@HANDLE@"), 8, handle);
  const ExportReply reply = library->Call("PRINT", print);
  if (reply.Result != 0) {
    std::fprintf(stderr, "PRINT: %d %s\n", reply.Result, reply.ErrorMessage.c_str());
    return 4;
  }
  std::vector<pid_t> helpers;
  for (const QvProcessEntry& p : Processes())
    if (p.Parent == ::getpid() && p.Name == "qvshopperform") helpers.push_back(p.Pid);
  if (helpers.size() != 1) {
    std::fprintf(stderr, "%zu helpers wait after PRINT\n", helpers.size());
    return 5;
  }
  // The browser's processes join the helper's group as it starts up: give it a moment.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  size_t members = 0;
  for (const QvProcessEntry& p : Processes()) members += p.Group == helpers[0] ? 1 : 0;
  std::fprintf(stderr, "warm helper %d: %zu processes in its group\n", helpers[0], members);

  delete library;  // with the device still open

  // A killed process takes a moment to go.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::vector<QvProcessEntry> left;
  do {
    left.clear();
    for (const QvProcessEntry& p : Processes())
      if (p.Group == helpers[0]) left.push_back(p);
    if (!left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (!left.empty() && std::chrono::steady_clock::now() < deadline);
  for (const QvProcessEntry& p : left) std::fprintf(stderr, "outlived the unload: %d %s\n", p.Pid, p.Name.c_str());
  return left.empty() ? 0 : 6;
}
