#include "tests/windows/winhost_common.h"

#include <windows.h>
#include <oleauto.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int gFailures = 0;

int Failures(void) { return gFailures; }

void Fail(const char* aFormat, ...) {
  va_list args;
  va_start(args, aFormat);
  fputs("FAIL: ", stdout);
  vprintf(aFormat, args);
  fputc('\n', stdout);
  va_end(args);
  fflush(stdout);
  ++gFailures;
}

int Finish(void) {
  puts(gFailures == 0 ? "PASS" : "FAILED");
  fflush(stdout);
  return gFailures == 0 ? 0 : 1;
}

/* ---- text ---- */

unsigned short* Wide(const char* aText) {
  int n = MultiByteToWideChar(CP_UTF8, 0, aText, -1, NULL, 0);
  WCHAR* w = malloc(sizeof(WCHAR) * (size_t)n);
  MultiByteToWideChar(CP_UTF8, 0, aText, -1, w, n);
  return (unsigned short*)w;
}

/* UTF-8 copy of a BSTR (empty for null); the caller frees it. */
static char* Narrow(const WCHAR* aText) {
  if (aText == NULL) return calloc(1, 1);
  int n = WideCharToMultiByte(CP_UTF8, 0, aText, (int)SysStringLen((BSTR)aText) + 1, NULL, 0, NULL, NULL);
  char* s = malloc((size_t)n);
  WideCharToMultiByte(CP_UTF8, 0, aText, (int)SysStringLen((BSTR)aText) + 1, s, n, NULL, NULL);
  return s;
}

/* The text between <aTag> and </aTag> (empty when missing); the caller frees it. */
char* Field(const char* aXml, const char* aTag) {
  char open[64], close[64];
  snprintf(open, sizeof open, "<%s>", aTag);
  snprintf(close, sizeof close, "</%s>", aTag);
  const char* start = strstr(aXml, open);
  const char* end = start != NULL ? strstr(start, close) : NULL;
  if (end == NULL) return calloc(1, 1);
  start += strlen(open);
  char* s = malloc((size_t)(end - start) + 1);
  memcpy(s, start, (size_t)(end - start));
  s[end - start] = '\0';
  return s;
}

/* ---- calling an export ---- */

#if defined(__i386__)
/* Calls aFunction(a, b, c) and stores in *aStackDelta how far the stack pointer moved across the
 * call: 0 when the callee removed its three arguments (stdcall), -12 when it left them (cdecl). */
int32_t __cdecl qv_call3(const void* aFunction, const void* a, void* b, void* c, int32_t* aStackDelta);
__asm__(
    ".text\n"
    ".globl _qv_call3\n"
    "_qv_call3:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %esi\n"
    "  movl %esp, %esi\n"
    "  pushl 20(%ebp)\n"
    "  pushl 16(%ebp)\n"
    "  pushl 12(%ebp)\n"
    "  call *8(%ebp)\n"
    "  movl %esp, %ecx\n"
    "  subl %esi, %ecx\n"
    "  movl 24(%ebp), %edx\n"
    "  movl %ecx, (%edx)\n"
    "  movl %esi, %esp\n"
    "  popl %esi\n"
    "  popl %ebp\n"
    "  ret\n");
#else
/* x86-64 has one calling convention, in which the caller owns the stack: nothing to measure. */
typedef int32_t (*qv_fn3)(const void*, void*, void*);
static int32_t qv_call3(const void* aFunction, const void* a, void* b, void* c, int32_t* aStackDelta) {
  *aStackDelta = 0;
  return ((qv_fn3)aFunction)(a, b, c);
}
#endif

/* A string the library was handed back must be OLEAUT32's: from the process heap (where its
 * allocator takes blocks), with a length prefix that matches its text and a terminating zero.
 * The block begins at the 4-byte length on 32-bit Windows; 64-bit OLEAUT32 puts 4 bytes of
 * padding before it, so that the text is aligned as the heap's blocks are. */
static void CheckBstr(const char* aWhat, const WCHAR* aText) {
  if (aText == NULL) return;
  const DWORD* prefix = (const DWORD*)aText - 1;
  const BYTE* block = (const BYTE*)aText - (sizeof(void*) == 8 ? 2 * sizeof(DWORD) : sizeof(DWORD));
  if (!HeapValidate(GetProcessHeap(), 0, block)) {
    Fail("%s: the string is not a block of the process heap, so not OLEAUT32's", aWhat);
    return;
  }
  UINT length = SysStringLen((BSTR)aText);
  if (*prefix != length * sizeof(WCHAR)) Fail("%s: length prefix %lu for %u characters", aWhat, *prefix, length);
  if (wcslen(aText) != length) Fail("%s: %u characters by its prefix, %u to the first zero", aWhat, length, (unsigned)wcslen(aText));
}

static WCHAR gSentinel[] = L"the host's own string, not the library's to free";

/* Calls the export aFunction with aXml (null: a null request), checking the convention, the
 * returned strings (then freed with OLEAUT32's SysFreeString) and that the previous values of
 * the output parameters were not freed. */
Reply Call(const char* aName, const void* aFunction, const char* aXml) {
  Reply r = {0, NULL, NULL};
  /* The request is a BSTR too, as a host's string is: the library reads its length prefix. */
  WCHAR* text = aXml != NULL ? (WCHAR*)Wide(aXml) : NULL;
  BSTR xml = text != NULL ? SysAllocString(text) : NULL;
  free(text);
  WCHAR* output = gSentinel;
  WCHAR* error = gSentinel;
  int32_t delta = 1;
  int32_t result = qv_call3(aFunction, xml, &output, &error, &delta);
  SysFreeString(xml);
  r.Result = strcmp(aName, "VERSION") == 0 ? result : (int16_t)result;
  if (delta != 0) Fail("%s: the stack moved by %d bytes across the call; the export is not stdcall", aName, (int)delta);
  if (output == gSentinel || error == gSentinel) {
    Fail("%s: an output parameter still holds what the host put there", aName);
    return r;
  }
  char what[64];
  snprintf(what, sizeof what, "%s output", aName);
  CheckBstr(what, output);
  snprintf(what, sizeof what, "%s error message", aName);
  CheckBstr(what, error);
  r.Output = Narrow(output);
  r.Error = Narrow(error);
  SysFreeString(output);
  SysFreeString(error);
  return r;
}

void FreeReply(Reply* r) {
  free(r->Output);
  free(r->Error);
  r->Output = r->Error = NULL;
}

/* ---- against the service ---- */

char* OpenRequest(const char* aUrl) {
  static const char kFormat[] =
      "<ReceiptPrinterManager Version=\"1.0\"><Driver>QVTF_VEZOVO_10</Driver><Method>Open</Method><LogId>wine</LogId>"
      "<Connection><Type>HTTP</Type><URL>%s</URL></Connection><Parameters><MerchantId>M/1001</MerchantId>"
      "<VATNumber>IT01234567890</VATNumber><CountryCode>IT</CountryCode><ActivationCode>act</ActivationCode>"
      "</Parameters></ReceiptPrinterManager>";
  size_t n = sizeof kFormat + strlen(aUrl);
  char* s = malloc(n);
  snprintf(s, n, kFormat, aUrl);
  return s;
}

/* OPEN through aOpen; the device handle, 0 on failure. */
int OpenDevice(const void* aOpen, const char* aUrl) {
  char* request = OpenRequest(aUrl);
  Reply r = Call("OPEN", aOpen, request);
  free(request);
  char* handle = Field(r.Output, "Handle");
  int h = atoi(handle);
  if (r.Result != 0 || h <= 0) Fail("OPEN %s: %d, handle '%s', error '%s'", aUrl, (int)r.Result, handle, r.Error);
  free(handle);
  FreeReply(&r);
  return r.Result == 0 ? h : 0;
}

char* HandleRequest(int aHandle, const char* aBody) {
  size_t n = 256 + strlen(aBody);
  char* s = malloc(n);
  snprintf(s, n, "<ReceiptPrinterManager><Driver>QVTF_VEZOVO_10</Driver><Handle>%d</Handle><Parameters/>%s</ReceiptPrinterManager>", aHandle, aBody);
  return s;
}

void ExpectField(const char* aWhat, const char* aXml, const char* aTag, const char* aValue) {
  char* v = Field(aXml, aTag);
  if (strcmp(v, aValue) != 0) Fail("%s: %s is '%s', not '%s'", aWhat, aTag, v, aValue);
  free(v);
}


char* UrlArgument(const char* aArgument) {
  if (aArgument[0] != '@') return strdup(aArgument);
  FILE* f = fopen(aArgument + 1, "r");
  char line[512] = "";
  if (f == NULL || fgets(line, sizeof line, f) == NULL) {
    Fail("cannot read the URL from %s", aArgument + 1);
    line[0] = '\0';
  }
  if (f != NULL) fclose(f);
  line[strcspn(line, "\r\n")] = '\0';
  return strdup(line);
}
