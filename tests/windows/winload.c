/* A Windows host that loads QVTF_VEZOVO_10.dll only at run time, by path, so unloading it really
 * unloads it:
 *   winload unload URL DLL N     N times: load, open a device, unload with the device open
 *   winload exit URL DLL         load, open a device and end the process with it open
 * Prints what it does and ends with "PASS" and status 0, or "FAIL: why" and status 1. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tests/windows/winhost_common.h"

/* Loads the library by path and opens a device on it; the module, NULL on failure. */
static HMODULE LoadAndOpen(const char* aUrl, const char* aDll) {
  HMODULE m = LoadLibraryA(aDll);
  if (m == NULL) {
    Fail("LoadLibrary(%s): error %lu", aDll, GetLastError());
    return NULL;
  }
  FARPROC open = GetProcAddress(m, "OPEN");
  if (open == NULL || OpenDevice((const void*)open, aUrl) == 0) {
    FreeLibrary(m);
    if (open == NULL) Fail("no OPEN in %s", aDll);
    return NULL;
  }
  return m;
}

static int Unload(const char* aUrl, const char* aDll, int aRounds) {
  for (int i = 1; i <= aRounds && Failures() == 0; ++i) {
    HMODULE m = LoadAndOpen(aUrl, aDll);
    if (m == NULL) break;
    DWORD start = GetTickCount();
    if (!FreeLibrary(m)) Fail("FreeLibrary: error %lu", GetLastError());
    printf("round %d: unloaded with a device open in %lu ms\n", i, GetTickCount() - start);
    fflush(stdout);
    if (GetModuleHandleA("QVTF_VEZOVO_10.dll") != NULL) Fail("round %d: the library is still loaded", i);
  }
  /* A thread the library left behind runs into unmapped code now, and ends this process with a
   * failure status. */
  Sleep(500);
  return Finish();
}

static int ExitOpen(const char* aUrl, const char* aDll) {
  if (LoadAndOpen(aUrl, aDll) == NULL) return Finish();
  puts("ending the process with a device open");
  return Finish();
}

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  const char* mode = argc > 1 ? argv[1] : "";
  if (strcmp(mode, "unload") == 0 && argc == 5) return Unload(UrlArgument(argv[2]), argv[3], atoi(argv[4]));
  if (strcmp(mode, "exit") == 0 && argc == 4) return ExitOpen(UrlArgument(argv[2]), argv[3]);
  fprintf(stderr, "usage: winload unload URL DLL N | exit URL DLL\n");
  return 2;
}
