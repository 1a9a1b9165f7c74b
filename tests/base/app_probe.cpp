// Starts and stops the application object the way the library's load and unload do, so the
// tests can check the real command line and the log beside a real executable.
#include <cstdio>

#include "base/uQV_Base.h"

int main() {
  CreateApplication();
  std::printf("%d%d%d|%s|%s\n", gApplication->IsBatch(), gApplication->IsDebug(), gApplication->IsTest(),
              GetCommandLineSwitch("/log", false).c_str(), gApplication->GetLogFileName().c_str());
  std::fflush(stdout);
  for (int i = 0; i < 500; ++i) gApplication->Log(let_info, "probe line " + std::to_string(i));
  DestroyApplication();
  return 0;
}
