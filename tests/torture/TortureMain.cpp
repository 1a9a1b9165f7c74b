// The torture run: a day at the till (TortureDay) repeated with the library failing one fallible
// call to the system per run, the first in run 1, the k-th in run k, until every call of the clean
// run has failed once. Needs the build with fault injection (the asan preset) and a display for
// the shopper form (xvfb-run).
//
//   qv_torture --lib LIB [--only OPERATION] [--from K] [--to K]
//     runs the clean day, counts its fallible calls (K), then the runs with a failure, each in a
//     process of its own (the sanitizers report per process), and prints one line per run and a
//     summary; exit status 0 when every run kept every invariant.
//   --only PRINT: only the calls the first PRINT makes (the bounded subset of the test command).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/SimulatorProcess.h"
#include "tests/torture/TortureDay.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

// A run that takes longer has hung (every export's bound is far below it).
constexpr auto kRunBound = std::chrono::seconds(300);

struct Options {
  std::string Library;
  std::string Only;
  unsigned long From = 1;
  unsigned long To = 0;  // 0: up to K
};

struct RunResult {
  int Status = -1;  // exit status, or 128 + signal
  std::string Output;
  std::string FailedPoint;  // the point the counter failed ("" when the run never reached it)
  std::string FailedIn;     // the operation running then
};

std::string ReadAll(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The counted calls of a trace: index -> (point, operation it fell in).
struct TraceCall {
  std::string Point;
  std::string Operation;
  bool Failed = false;
};

std::map<unsigned long, TraceCall> ReadTrace(const std::string& aPath) {
  std::map<unsigned long, TraceCall> calls;
  std::istringstream lines(ReadAll(aPath));
  std::string operation = "load";
  std::map<std::string, int> seen;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("# begin ", 0) == 0) {
      const std::string name = line.substr(8);
      operation = name + "#" + std::to_string(++seen[name]);
      continue;
    }
    if (line.rfind("# ", 0) == 0) {
      if (line == "# unload") operation = "unload";
      continue;
    }
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    TraceCall call;
    call.Point = line.substr(space + 1);
    call.Failed = call.Point.size() > 7 && call.Point.compare(call.Point.size() - 7, 7, " FAILED") == 0;
    if (call.Failed) call.Point.resize(call.Point.size() - 7);
    call.Operation = operation;
    calls[std::strtoul(line.c_str(), nullptr, 10)] = call;
  }
  return calls;
}

// The letters mkdtemp chose for the work folder (the name's part after its last dash).
std::string UniquePart(const std::string& aWorkRoot) {
  const std::string name = fs::path(aWorkRoot).filename().string();
  return name.substr(name.rfind('-') + 1);
}

// One day in a child process with the k-th call failing (0: none), bounded in time.
RunResult RunChild(const Options& aOptions, unsigned long aFailAt, const std::string& aPdfUrl, const std::string& aTextUrl,
                   const std::string& aCertFile, const std::string& aWorkRoot, const std::string& aSelf) {
  const std::string work = aWorkRoot + "/run" + std::to_string(aFailAt);
  fs::remove_all(work);
  fs::create_directories(work + "/jobs");
  const std::string trace = work + "/trace.txt";
  const std::string output = work + "/output.txt";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    if (var.rfind("QV_FAULT_", 0) == 0 || var.rfind("TMPDIR=", 0) == 0 || var.rfind("SSL_CERT_FILE=", 0) == 0) continue;
    env.push_back(var);
  }
  env.push_back("QV_FAULT_MODULE=QVTF_VEZOVO_10");
  env.push_back("QV_FAULT_FAIL_AT=" + std::to_string(aFailAt));
  env.push_back("QV_FAULT_TRACE=" + trace);
  env.push_back("TMPDIR=" + work + "/");
  env.push_back("SSL_CERT_FILE=" + aCertFile);
  env.push_back("QV_OPEN_COMMAND=/bin/true");
  env.push_back("QV_PRINTER_OUTPUT_DIR=" + work + "/jobs");
  env.push_back("XDG_DATA_HOME=" + work + "/data");
  std::vector<char*> envp;
  for (auto& var : env) envp.push_back(var.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {aSelf, "--child", "--lib", aOptions.Library, "--pdf-url", aPdfUrl, "--text-url",
                                   aTextUrl, "--work", work + "/", "--trace", trace,
                                   // Daily logs append: a log id of this invocation keeps earlier runs' lines
                                   // apart. A process id alone comes back within a day (a busy machine
                                   // goes round the ids in hours), so the work folder's unique name is in it.
                                   "--log-id", "torture" + std::to_string(::getpid()) + "-" + UniquePart(aWorkRoot) + "-" +
                                                   std::to_string(aFailAt)};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  RunResult result;
  const int rc = posix_spawn(&pid, aSelf.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.Output = std::string("cannot start the run: ") + std::strerror(rc);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + kRunBound;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.Output = "the run did not end within its bound (killed)\n";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  result.Output += ReadAll(output);
  for (const auto& [index, call] : ReadTrace(trace))
    if (call.Failed) {
      result.FailedPoint = call.Point;
      result.FailedIn = call.Operation;
    }
  return result;
}

int Child(int argc, char** argv) {
  TortureDaySettings s;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--lib") s.Library = value;
    else if (name == "--pdf-url") s.PdfUrl = value;
    else if (name == "--text-url") s.TextUrl = value;
    else if (name == "--work") s.WorkDir = value;
    else if (name == "--trace") s.TracePath = value;
    else if (name == "--log-id") s.LogId = value;
  }
  const std::vector<std::string> breaches = RunTortureDay(s);
  for (const std::string& breach : breaches) std::printf("BREACH %s\n", breach.c_str());
  std::fflush(stdout);
  return breaches.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--child") return Child(argc, argv);
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--lib") options.Library = argv[i + 1];
    else if (name == "--only") options.Only = argv[i + 1];
    else if (name == "--from") options.From = std::strtoul(argv[i + 1], nullptr, 10);
    else if (name == "--to") options.To = std::strtoul(argv[i + 1], nullptr, 10);
  }
  if (options.Library.empty()) {
    std::fprintf(stderr, "usage: qv_torture --lib LIBRARY [--only OPERATION] [--from K] [--to K]\n");
    return 64;
  }
  const std::string self = fs::canonical("/proc/self/exe").string();
  char pattern[] = "/tmp/qv-torture-XXXXXX";
  const char* root = ::mkdtemp(pattern);
  if (!root) return 70;
  const std::string workRoot = root;
  int status = 0;
  {
    SimulatorProcess pdf({"--autosubmit", "0", "--voucher", "pdf"});
    SimulatorProcess text({"--autosubmit", "0", "--voucher", "text"});

    const RunResult clean = RunChild(options, 0, pdf.Url(), text.Url(), pdf.CertFile(), workRoot, self);
    const auto calls = ReadTrace(workRoot + "/run0/trace.txt");
    const unsigned long total = calls.empty() ? 0 : calls.rbegin()->first;
    std::printf("clean run: status %d, K = %lu fallible calls\n", clean.Status, total);
    if (clean.Status != 0 || total == 0) {
      std::printf("%s", clean.Output.c_str());
      std::printf("the clean run must pass and count calls (is this the fault-injection build?)\n");
      fs::remove_all(workRoot);
      return 1;
    }
    std::map<std::string, int> byPoint;
    for (const auto& [index, call] : calls) ++byPoint[call.Point];
    for (const auto& [point, count] : byPoint) std::printf("  %-18s %d\n", point.c_str(), count);

    unsigned long runs = 0, failedRuns = 0, unreached = 0;
    const unsigned long last = options.To == 0 || options.To > total ? total : options.To;
    for (unsigned long k = options.From; k <= last; ++k) {
      const auto it = calls.find(k);
      // The bounded subset: the calls of the first such operation of the clean run.
      if (!options.Only.empty() && (it == calls.end() || it->second.Operation != options.Only + "#1")) continue;
      const RunResult run = RunChild(options, k, pdf.Url(), text.Url(), pdf.CertFile(), workRoot, self);
      ++runs;
      const bool ok = run.Status == 0;
      if (!ok) ++failedRuns;
      if (run.FailedPoint.empty()) ++unreached;
      std::printf("run %4lu: %-6s failed %-18s in %-14s (clean run: %s in %s)\n", k, ok ? "ok" : "BREACH",
                  run.FailedPoint.empty() ? "(not reached)" : run.FailedPoint.c_str(), run.FailedIn.c_str(),
                  it == calls.end() ? "?" : it->second.Point.c_str(), it == calls.end() ? "?" : it->second.Operation.c_str());
      if (!ok) {
        std::printf("  exit status %d\n", run.Status);
        std::istringstream lines(run.Output);
        int shown = 0;
        for (std::string line; std::getline(lines, line) && shown < 60; ++shown) std::printf("  | %s\n", line.c_str());
      } else {
        fs::remove_all(workRoot + "/run" + std::to_string(k));
      }
      std::fflush(stdout);
    }
    std::printf("summary: K = %lu, %lu runs, %lu with breaches, %lu where the run ended before call k\n", total, runs,
                failedRuns, unreached);
    status = failedRuns == 0 && runs > 0 ? 0 : 1;
  }
  if (status == 0) fs::remove_all(workRoot);
  else std::printf("runs with breaches are kept in %s\n", workRoot.c_str());
  return status;
}
