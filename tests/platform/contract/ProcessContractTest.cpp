// Child processes on every system. The child is this test executable itself: started with
// QV_PLATFORM_CONTRACT_CHILD in its environment, it plays the part named there before any test
// runs (the arguments' exact passing and what a child starts are each system's own suite's).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/QvEnvironment.h"
#include "platform/QvPaths.h"
#include "platform/QvProcess.h"
#include "tests/platform/contract/ContractFolder.h"

namespace {

constexpr const char* kChildVariable = "QV_PLATFORM_CONTRACT_CHILD";

// The child's parts: "fail" says hello on standard error and exits 3; "echo" copies its standard
// input to standard error and exits 0; "sleep" waits far longer than any test.
const bool gPlayedChild = [] {
  const char* part = std::getenv(kChildVariable);
  if (part == nullptr || *part == '\0') return false;
  const std::string what = part;
  if (what == "fail") {
    std::fputs("contract child says hello\n", stderr);
    std::fflush(stderr);
    std::exit(3);
  }
  if (what == "echo") {
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    std::fputs(input.c_str(), stderr);
    std::fflush(stderr);
    std::exit(0);
  }
  if (what == "sleep") {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::exit(0);
  }
  std::exit(99);
}();

std::string Self() { return QvExecutableDir() + QvProgramFileName(QvExecutableName()); }

// Starts this executable playing aPart; the variable is gone again once the child has it.
bool StartChild(QvChildProcess& aChild, const std::string& aPart, bool aWithInput, std::string& aError) {
  QvSetEnvironmentValue(kChildVariable, aPart);
  const bool started = aWithInput ? aChild.StartWithInput(Self(), {}, aError) : aChild.Start(Self(), {}, aError);
  QvUnsetEnvironmentValue(kChildVariable);
  return started;
}

TEST(ProcessContract, ExitCodeAndStandardErrorComeBack) {
  ASSERT_FALSE(gPlayedChild);
  QvChildProcess child;
  std::string error;
  ASSERT_TRUE(StartChild(child, "fail", false, error)) << error;
  EXPECT_TRUE(child.Running());
  EXPECT_EQ(child.Wait(std::chrono::seconds(30)), QvChildEnd::Exited);
  EXPECT_FALSE(child.Running());
  EXPECT_EQ(child.ExitCode(), 3);
  EXPECT_NE(child.StdErr().find("contract child says hello"), std::string::npos) << child.StdErr();
}

TEST(ProcessContract, InputReachesTheChildAndEndsWithItsEnd) {
  QvChildProcess child;
  std::string error;
  ASSERT_TRUE(StartChild(child, "echo", true, error)) << error;
  // One line without its end: a text-mode standard error may spell line ends its own way.
  ASSERT_TRUE(child.SendInput("contract input 42", error)) << error;
  EXPECT_EQ(child.Wait(std::chrono::seconds(30)), QvChildEnd::Exited);
  EXPECT_EQ(child.ExitCode(), 0);
  EXPECT_NE(child.StdErr().find("contract input 42"), std::string::npos) << child.StdErr();
  EXPECT_FALSE(child.SendInput("again", error));  // the input was closed with the first text
}

TEST(ProcessContract, BoundAndCancelEndTheChild) {
  struct Case {
    const char* name;
    std::chrono::milliseconds bound;
    bool cancel;
    QvChildEnd end;
  } cases[] = {
      {"bound", std::chrono::milliseconds(300), false, QvChildEnd::TimedOut},
      {"cancel", std::chrono::seconds(30), true, QvChildEnd::Cancelled},
  };
  for (const Case& c : cases) {
    QvChildProcess child;
    std::string error;
    ASSERT_TRUE(StartChild(child, "sleep", false, error)) << error;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(child.Wait(c.bound, [&] { return c.cancel; }), c.end) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << c.name;
    EXPECT_FALSE(child.Running()) << c.name;
  }
  QvChildProcess idle;
  idle.Kill();  // none runs: nothing happens
  EXPECT_FALSE(idle.Running());
}

TEST(ProcessContract, AProgramThatIsNotThereIsNotStarted) {
  ContractFolder tmp;
  const std::string missing = tmp / QvProgramFileName("no-such-program");
  QvChildProcess child;
  std::string error;
  EXPECT_FALSE(child.Start(missing, {"x"}, error));
  EXPECT_NE(error.find("no-such-program"), std::string::npos) << error;
  EXPECT_FALSE(child.Running());
}

}  // namespace
