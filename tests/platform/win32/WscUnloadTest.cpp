// Unloading a module whose static WebSocket clients are connected, busy and idle must return
// promptly (no thread joined under the loader lock) and leave nothing running in the unloaded code.
// Usage: wsc_unload_test MODULE.dll SERVER.env   (the protocol tests' server.env; url=...)
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

struct UnloadArgs {
  HMODULE fModule;
};

DWORD WINAPI Unload(LPVOID aArgs) {
  return FreeLibrary(static_cast<UnloadArgs*>(aArgs)->fModule) ? 0 : 1;
}

std::string UrlFrom(const char* aEnvFile) {
  std::ifstream in(aEnvFile);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("url=", 0) == 0) return line.substr(4);
  }
  return std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wsc_unload_test MODULE.dll SERVER.env\n");
    return 2;
  }
  const std::string url = UrlFrom(argv[2]);
  if (url.empty()) {
    std::fprintf(stderr, "FAIL: no url in %s\n", argv[2]);
    return 1;
  }
  for (int round = 0; round < 3; ++round) {
    HMODULE module = LoadLibraryA(argv[1]);
    if (module == nullptr) {
      std::fprintf(stderr, "FAIL: cannot load %s (%lu)\n", argv[1], GetLastError());
      return 1;
    }
    auto start = reinterpret_cast<void(__cdecl*)(const char*)>(
        reinterpret_cast<void*>(GetProcAddress(module, "QvUnloadStart")));
    auto connected = reinterpret_cast<int(__cdecl*)()>(reinterpret_cast<void*>(GetProcAddress(module, "QvUnloadConnected")));
    if (start == nullptr || connected == nullptr) {
      std::fprintf(stderr, "FAIL: exports missing\n");
      return 1;
    }
    start(url.c_str());
    start(url.c_str());
    start("wss://localhost:1/");  // never connects: an attempt or watchdog pending at unload
    for (int i = 0; i < 200 && connected() < 2; ++i) Sleep(50);
    if (connected() != 2) {
      std::fprintf(stderr, "FAIL: round %d: %d of 2 clients connected\n", round, connected());
      return 1;
    }
    Sleep(100);  // a message handler is likely running now
    UnloadArgs args{module};
    HANDLE thread = CreateThread(nullptr, 0, Unload, &args, 0, nullptr);
    const DWORD wait = WaitForSingleObject(thread, 30000);
    if (wait != WAIT_OBJECT_0) {
      std::fprintf(stderr, "FAIL: round %d: FreeLibrary did not return within 30 s\n", round);
      std::fflush(stderr);
      TerminateProcess(GetCurrentProcess(), 1);  // the loader lock is held: no orderly exit possible
    }
    DWORD code = 1;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    if (code != 0) {
      std::fprintf(stderr, "FAIL: round %d: FreeLibrary failed\n", round);
      return 1;
    }
  }
  // Threads of the module that outlived the unload would crash now, running unmapped code.
  Sleep(1000);
  std::printf("PASS\n");
  return 0;
}
