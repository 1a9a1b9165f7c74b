// Starts and stops the application object the way the library's load and unload do, so the
// tests can check the real command line and the log beside a real executable.
#include <cstdio>

#include "base/uQV_Base.h"

int main() {
  CreateApplication();
  tQV_Application* app = gApplication;
  std::printf("%d%d%d|%s|%s\n", app->IsBatch(), app->IsDebug(), app->IsTest(),
              GetCommandLineSwitch("/log", false).c_str(), app->GetLogFileName().c_str());
  std::fflush(stdout);
  for (int i = 0; i < 500; ++i) app->Log(let_info, "probe line " + std::to_string(i));
  DestroyApplication();
  return 0;
}
