/* A Windows host of QVTF_VEZOVO_10.dll, as a point-of-sale program sees it: linked through the
 * import library (undecorated stdcall names), and loaded at run time by name.
 *
 *   winhost contract             every export, names, calling convention and returned BSTRs
 *   winhost foreign-free         frees a block OLEAUT32 did not allocate (the heap check must see it)
 *   winhost trust URL            WinHTTP reaches https://localhost:PORT/ and trusts its certificate
 *   winhost session URL          OPEN, ELIGIBILITY, CHECKSTATUS and CLOSE against the service
 *
 * Each prints what it checks and ends with "PASS" and status 0, or "FAIL: why" and status 1. */
#include <windows.h>
#include <oleauto.h>
#include <winhttp.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tests/windows/winhost_common.h"
#include "tests/windows/winhost_linked.h"

/* ---- contract ---- */

static const char* const kExports[] = {"PRINT", "REPRINT", "OPEN", "CLOSE", "VOID", "ELIGIBILITY", "CHECKSTATUS", "GETSUPPORT", "VERSION"};
/* Nine names. Contract compares linked[k] with GetProcAddress(kExports[k]), so this order must
   match the one LinkedExports fills; VERSION must stay last, since it is reached as kExportCount -
   1. */
enum { kExportCount = sizeof kExports / sizeof kExports[0] };

/* The export table of the loaded module: exactly the nine names, undecorated. */
static void CheckExportTable(HMODULE aModule) {
  const BYTE* base = (const BYTE*)aModule;
  /* The module handle is the image base: the DOS header's e_lfanew leads to the NT headers, and
     every address in the export directory is an offset from that base. */
  const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY* dir = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir->VirtualAddress == 0) {
    Fail("the DLL has no export table");
    return;
  }
  const IMAGE_EXPORT_DIRECTORY* exports = (const IMAGE_EXPORT_DIRECTORY*)(base + dir->VirtualAddress);
  const DWORD* names = (const DWORD*)(base + exports->AddressOfNames);
  /* Counts per expected name: 0 means the name is missing and 2 means it is listed twice; both are
     reported by the loop that follows. */
  int seen[kExportCount] = {0};
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    const char* name = (const char*)(base + names[i]);
    int known = 0;
    for (int k = 0; k < kExportCount; ++k) {
      if (strcmp(name, kExports[k]) == 0) {
        known = 1;
        ++seen[k];
      }
    }
    if (!known) Fail("unexpected export '%s'", name);
  }
  /* NumberOfFunctions counts every address slot, including ordinal-only exports that have no name,
     which the name loop above cannot see. */
  if (exports->NumberOfFunctions != kExportCount) Fail("%lu exported functions, not %d", exports->NumberOfFunctions, kExportCount);
  for (int k = 0; k < kExportCount; ++k) {
    if (seen[k] != 1) Fail("export %s listed %d times", kExports[k], seen[k]);
    char decorated[32];
    /* @12 is the stdcall decoration for three 4-byte arguments. Finding the name with or without
       the leading underscore means decorated names reached the export table. */
    snprintf(decorated, sizeof decorated, "%s@12", kExports[k]);
    if (GetProcAddress(aModule, decorated) != NULL) Fail("decorated name %s is exported", decorated);
    snprintf(decorated, sizeof decorated, "_%s@12", kExports[k]);
    if (GetProcAddress(aModule, decorated) != NULL) Fail("decorated name %s is exported", decorated);
  }
  /* A compound literal list ending in NULL. The returned strings must be OLEAUT32's, so a DLL
     exporting its own BSTR functions fails. */
  for (const char* const* s = (const char* const[]){"SysAllocStringLen", "SysFreeString", "SysStringLen", NULL}; *s != NULL; ++s) {
    if (GetProcAddress(aModule, *s) != NULL) Fail("the DLL exports its own %s", *s);
  }
}

static int Contract(void) {
  /* Through the import library: the address the linker bound for each name. */
  const void* linked[9];
  LinkedExports(linked);
  HMODULE module = NULL;
  /* FROM_ADDRESS finds the module that holds OPEN's bound address. UNCHANGED_REFCOUNT adds no
     reference, so this handle is never freed. */
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          (LPCSTR)linked[2], &module)) {
    Fail("the module of OPEN is not loaded");
    return Finish();
  }
  char path[MAX_PATH];
  GetModuleFileNameA(module, path, sizeof path);
  printf("library: %s\n", path);
  /* Either spelling of the file name is accepted, because Windows matches file names without
     regard to case. */
  if (strstr(path, "QVTF_VEZOVO_10.dll") == NULL && strstr(path, "qvtf_vezovo_10.dll") == NULL) Fail("OPEN comes from %s", path);
  CheckExportTable(module);

  /* By name at run time: the same functions. */
  HMODULE byName = LoadLibraryA("QVTF_VEZOVO_10.dll");
  /* LoadLibrary takes a reference, released by the FreeLibrary at the end. The same handle shows
     that no second copy of the DLL was loaded. */
  if (byName != module) Fail("LoadLibrary by name gave another module");
  for (int k = 0; k < kExportCount; ++k) {
    FARPROC f = GetProcAddress(byName, kExports[k]);
    if (f == NULL) Fail("GetProcAddress(%s) found nothing", kExports[k]);
    else if ((const void*)f != linked[k]) Fail("%s: the import library and GetProcAddress disagree", kExports[k]);
  }

  /* Every operation export refuses requests it cannot read, with an error message, and takes a
   * null request as the empty string. */
  for (int k = 0; k < kExportCount - 1; ++k) {
    /* VERSION is skipped by the loop bound. The three requests are unreadable XML, a null BSTR,
       and a well-formed request for handle 99, which was never opened; each must answer -1 with a
       non-empty error. */
    static const char* const kBad[] = {"<not-xml", NULL, "<ReceiptPrinterManager><Driver>QVTF_VEZOVO_10</Driver><Handle>99</Handle></ReceiptPrinterManager>"};
    for (int b = 0; b < 3; ++b) {
      Reply r = Call(kExports[k], linked[k], kBad[b]);
      printf("%s(%s) = %d, error '%s'\n", kExports[k], kBad[b] != NULL ? kBad[b] : "null", (int)r.Result, r.Error != NULL ? r.Error : "");
      if (r.Result != -1) Fail("%s(%s) answered %d, not -1", kExports[k], kBad[b] != NULL ? kBad[b] : "null", (int)r.Result);
      if (r.Error == NULL || r.Error[0] == '\0') Fail("%s(%s) gave no error message", kExports[k], kBad[b] != NULL ? kBad[b] : "null");
      FreeReply(&r);
    }
  }
  Reply version = Call("VERSION", linked[kExportCount - 1], "QVTF_VEZOVO_10");
  printf("VERSION(QVTF_VEZOVO_10) = %d, '%s'\n", (int)version.Result, version.Output);
  if (version.Result != 0) Fail("VERSION answered %d", (int)version.Result);
  FreeReply(&version);
  /* An unknown driver is not an error: the answer is 0 with empty output. */
  Reply none = Call("VERSION", linked[kExportCount - 1], "NO_SUCH_DRIVER");
  if (none.Result != 0 || none.Output[0] != '\0') Fail("VERSION of an unknown driver: %d, '%s'", (int)none.Result, none.Output);
  FreeReply(&none);
  FreeLibrary(byName);
  return Finish();
}

/* The check of the strings above relies on the heap noticing a block that is not its own. */
static int ForeignFree(void) {
  /* A fake BSTR in malloc memory: a 4-byte prefix of 6 (3 characters of 2 bytes), then "abc" and
     its zero, 8 bytes. HeapValidate must reject it, or the heap test in CheckBstr could not tell
     OLEAUT32's strings from others. */
  BYTE* block = malloc(sizeof(DWORD) + 4 * sizeof(WCHAR));
  *(DWORD*)block = 3 * sizeof(WCHAR);
  memcpy(block + sizeof(DWORD), L"abc", 4 * sizeof(WCHAR));
  if (HeapValidate(GetProcessHeap(), 0, block)) Fail("a malloc block passes as a process heap block");
  /* A BSTR points past its length prefix, at the text, so that is the address handed over. */
  SysFreeString((BSTR)(block + sizeof(DWORD)));
  puts("freed a malloc block with SysFreeString");
  return Finish();
}

static int Session(const char* aUrl) {
  const void* linked[9];
  LinkedExports(linked);
  /* OpenDevice has already called Fail when it returns 0, so Finish reports the failure. */
  int handle = OpenDevice(linked[kOpen], aUrl);
  if (handle == 0) return Finish();
  printf("OPEN: handle %d\n", handle);

  /* The simulator's store: threshold 154.95; US eligible. */
  static const struct {
    const char *Country, *Amount, *Status, *Below;
  } kCases[] = {{"US", "200", "True", "0"}, {"US", "100", "False", "54.95"}};
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    char body[256];
    snprintf(body, sizeof body, "<Eligibility><CountryISOAlphaCode>%s</CountryISOAlphaCode><GrossAmount>%s</GrossAmount><CreditCard/></Eligibility>",
             kCases[i].Country, kCases[i].Amount);
    /* Wraps the body with the open handle in a malloc'd request, freed once the call returns. */
    char* request = HandleRequest(handle, body);
    Reply r = Call("ELIGIBILITY", linked[kEligibility], request);
    free(request);
    printf("ELIGIBILITY %s %s = %d\n%s\n", kCases[i].Country, kCases[i].Amount, (int)r.Result, r.Output);
    if (r.Result != 0) Fail("ELIGIBILITY %s %s: %d, '%s'", kCases[i].Country, kCases[i].Amount, (int)r.Result, r.Error);
    ExpectField("ELIGIBILITY", r.Output, "ResponseStatus", kCases[i].Status);
    ExpectField("ELIGIBILITY", r.Output, "GrossAmountEligibility", kCases[i].Status);
    ExpectField("ELIGIBILITY", r.Output, "AmountBelowMinimum", kCases[i].Below);
    ExpectField("ELIGIBILITY", r.Output, "MinAmount", "154.95");
    FreeReply(&r);
  }

  /* A voucher the service does not know: a status without flags. */
  char* request = HandleRequest(handle,
      "<Receipt><Type>Sale</Type><Number>R-7</Number><DateTime>2025-06-11T10:00:00</DateTime>"
      "<StoreCode>S1</StoreCode><TillCode>T/2</TillCode><References><OriginalReceipt><ReceiptNumber>404"
      "</ReceiptNumber></OriginalReceipt></References><Lines/><Taxes/><Payments/></Receipt>");
  /* Voucher 404 is unknown to the service: the answer must still be 0, echo the number, and report
     it as not confirmed. */
  Reply status = Call("CHECKSTATUS", linked[kCheckStatus], request);
  free(request);
  printf("CHECKSTATUS 404 = %d\n%s\n", (int)status.Result, status.Output);
  if (status.Result != 0) Fail("CHECKSTATUS: %d, '%s'", (int)status.Result, status.Error);
  ExpectField("CHECKSTATUS", status.Output, "VoucherNumber", "404");
  ExpectField("CHECKSTATUS", status.Output, "Confirmed", "False");
  FreeReply(&status);

  /* The same request serves both CLOSE calls, so it is freed only after the second one. That
     second call must answer -1 because the handle is no longer open. */
  request = HandleRequest(handle, "");
  Reply closed = Call("CLOSE", linked[kClose], request);
  if (closed.Result != 0) Fail("CLOSE: %d, '%s'", (int)closed.Result, closed.Error);
  FreeReply(&closed);
  Reply again = Call("CLOSE", linked[kClose], request);
  if (again.Result != -1) Fail("CLOSE of a closed device answered %d", (int)again.Result);
  FreeReply(&again);
  free(request);
  return Finish();
}

/* WinHTTP reaches the test server under its name and trusts its certificate. */
static int Trust(const char* aUrl) {
  char https[512];
  snprintf(https, sizeof https, "https://%s", strncmp(aUrl, "wss://", 6) == 0 ? aUrl + 6 : aUrl);
  WCHAR* url = (WCHAR*)Wide(https);
  URL_COMPONENTS parts;
  memset(&parts, 0, sizeof parts);
  parts.dwStructSize = sizeof parts;
  WCHAR host[256];
  /* With a buffer and a nonzero length, WinHttpCrackUrl copies the host name into host. The other
     string components stay zero and are not requested, while nPort is filled in anyway. */
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  if (!WinHttpCrackUrl(url, 0, 0, &parts)) {
    Fail("cannot read the URL %s", aUrl);
    free(url);
    return Finish();
  }
  free(url);
  HINTERNET session = WinHttpOpen(L"winhost", WINHTTP_ACCESS_TYPE_NO_PROXY, NULL, NULL, 0);
  HINTERNET connection = session != NULL ? WinHttpConnect(session, host, parts.nPort, 0) : NULL;
  /* Each handle opens only if the one before it did. A null at any step falls into the failure
     branch, which reports the GetLastError of that step. */
  HINTERNET request = connection != NULL ? WinHttpOpenRequest(connection, L"GET", L"/", NULL, NULL, NULL, WINHTTP_FLAG_SECURE) : NULL;
  if (request == NULL || !WinHttpSendRequest(request, NULL, 0, NULL, 0, 0, 0) || !WinHttpReceiveResponse(request, NULL)) {
    DWORD e = GetLastError();
    Fail("HTTPS GET https://%ls:%u/: error %lu%s", host, parts.nPort, e,
         e == ERROR_WINHTTP_SECURE_FAILURE ? " (the certificate is not trusted)" : "");
  } else {
    DWORD code = 0, size = sizeof code;
    /* Any HTTP status passes; the check is that the TLS connection to the server was trusted. */
    WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, NULL, &code, &size, NULL);
    printf("https://%ls:%u/ answered %lu over a trusted connection\n", host, parts.nPort, code);
  }
  /* Handles are closed in the reverse order of their opening. */
  if (request != NULL) WinHttpCloseHandle(request);
  if (connection != NULL) WinHttpCloseHandle(connection);
  if (session != NULL) WinHttpCloseHandle(session);
  return Finish();
}

int main(int argc, char** argv) {
  /* Unbuffered stdout puts each line out as soon as it is printed, even if a later call brings the
     process down. */
  setvbuf(stdout, NULL, _IONBF, 0);
  const char* mode = argc > 1 ? argv[1] : "";
  /* Each mode needs exactly its argument count, or the usage is printed with status 2. UrlArgument
     reads the URL from a file's first line when the argument starts with @. */
  if (strcmp(mode, "contract") == 0 && argc == 2) return Contract();
  if (strcmp(mode, "foreign-free") == 0 && argc == 2) return ForeignFree();
  if (strcmp(mode, "trust") == 0 && argc == 3) return Trust(UrlArgument(argv[2]));
  if (strcmp(mode, "session") == 0 && argc == 3) return Session(UrlArgument(argv[2]));
  fprintf(stderr, "usage: winhost contract | foreign-free | trust URL | session URL\n");
  return 2;
}
