/* A complete small host: loads the tax-free library, opens a device, checks a purchase for
 * eligibility and closes the device.
 *
 *   cc -std=c11 host.c $(pkg-config --cflags --libs qvtaxfree) -o host
 *   ./host "$(pkg-config --variable=library qvtaxfree)" wss://127.0.0.1:18443/
 *
 * The address is the simulator's as the integrator guide's first steps start it
 * (tfsimulator --port 18443 --cert-dir /tmp/qv-sim, with SSL_CERT_FILE=/tmp/qv-sim/cert.pem so
 * that its certificate is trusted); against the real service, give the service's address.
 *
 * Exit status: 0 when the three calls succeeded, 1 when one failed, 2 when the library cannot
 * be loaded. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <QVTaxFree.h>

static qvtf_sysallocstringlen_fn pSysAllocStringLen;
static qvtf_sysfreestring_fn pSysFreeString;
static qvtf_sysstringlen_fn pSysStringLen;

/* UTF-8 text (ASCII here) to a library string. The host owns it and frees it with SysFreeString. */
static qvtf_char16* ToLibraryString(const char* aText) {
  size_t n = strlen(aText);
  qvtf_char16* s = pSysAllocStringLen(NULL, (uint32_t)n);
  if (s == NULL) return NULL;
  for (size_t i = 0; i < n; ++i) s[i] = (unsigned char)aText[i];
  return s;
}

/* Prints a library string as UTF-8 (surrogate pairs joined). A null string is empty. */
static void PrintLibraryString(const qvtf_char16* aText) {
  uint32_t n = pSysStringLen(aText);
  for (uint32_t i = 0; i < n; ++i) {
    unsigned long c = aText[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && aText[i + 1] >= 0xDC00 && aText[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (aText[++i] - 0xDC00);
    if (c < 0x80) {
      putchar((int)c);
    } else if (c < 0x800) {
      putchar((int)(0xC0 | (c >> 6))); putchar((int)(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      putchar((int)(0xE0 | (c >> 12))); putchar((int)(0x80 | ((c >> 6) & 0x3F)));
      putchar((int)(0x80 | (c & 0x3F)));
    } else {
      putchar((int)(0xF0 | (c >> 18))); putchar((int)(0x80 | ((c >> 12) & 0x3F)));
      putchar((int)(0x80 | ((c >> 6) & 0x3F))); putchar((int)(0x80 | (c & 0x3F)));
    }
  }
}

/* One call: request in, answer fragment and error text out (both printed, both freed). Copies the
 * Handle of the answer into aHandle when asked. */
static int Call(void* aLibrary, const char* aExport, const char* aRequest, char* aHandle, size_t aHandleSize) {
  qvtf_operation_fn op = (qvtf_operation_fn)dlsym(aLibrary, aExport);
  if (op == NULL) return -1;
  qvtf_char16* request = ToLibraryString(aRequest);
  qvtf_char16* output = NULL;
  qvtf_char16* error = NULL;
  int16_t result = op(request, &output, &error);
  pSysFreeString(request);

  printf("== %s\n", aExport);
  PrintLibraryString(output);
  printf("\n-- error: ");
  PrintLibraryString(error);
  printf("\n-- result: %d\n", result);

  if (aHandle != NULL && result == 0) {
    /* The answer holds a line <Handle>n</Handle>: search an ASCII copy of it. */
    uint32_t n = pSysStringLen(output);
    char* text = malloc((size_t)n + 1);
    if (text != NULL) {
      for (uint32_t i = 0; i < n; ++i) text[i] = output[i] < 0x80 ? (char)output[i] : '?';
      text[n] = '\0';
      const char* at = strstr(text, "<Handle>");
      size_t k = 0;
      if (at != NULL)
        for (at += 8; *at >= '0' && *at <= '9' && k + 1 < aHandleSize; ++at) aHandle[k++] = *at;
      aHandle[k] = '\0';
      free(text);
    }
  }
  pSysFreeString(output);
  pSysFreeString(error);
  return result;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s LIBRARY SERVICE_URL\n", argv[0]);
    return 64;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 2;
  }
  pSysAllocStringLen = (qvtf_sysallocstringlen_fn)dlsym(library, "SysAllocStringLen");
  pSysFreeString = (qvtf_sysfreestring_fn)dlsym(library, "SysFreeString");
  pSysStringLen = (qvtf_sysstringlen_fn)dlsym(library, "SysStringLen");
  if (!pSysAllocStringLen || !pSysFreeString || !pSysStringLen) {
    fprintf(stderr, "%s lacks the string exports\n", argv[1]);
    dlclose(library);
    return 2;
  }

  char request[2048];
  char handle[16] = "";
  int failed = 0;

  snprintf(request, sizeof request,
           "<ReceiptPrinterManager Version=\"1.0\">"
           "<Driver>QVTF_VEZOVO_10</Driver><Method>Open</Method><LogId>pos1</LogId>"
           "<Connection><Type>HTTP</Type><URL>%s</URL></Connection>"
           "<Parameters><MerchantId>M-1001</MerchantId><VATNumber>IT01234567890</VATNumber>"
           "<CountryCode>IT</CountryCode><ActivationCode>demo-activation</ActivationCode>"
           "<CustomsClassification>GEN</CustomsClassification></Parameters>"
           "</ReceiptPrinterManager>", argv[2]);
  if (Call(library, "OPEN", request, handle, sizeof handle) != 0 || handle[0] == '\0') {
    dlclose(library);
    return 1;
  }

  snprintf(request, sizeof request,
           "<ReceiptPrinterManager Version=\"1.0\">"
           "<Driver>QVTF_VEZOVO_10</Driver><Method>Eligibility</Method><Handle>%s</Handle>"
           "<Parameters/>"
           "<Eligibility><CountryISOAlphaCode>CHE</CountryISOAlphaCode><GrossAmount>250.00</GrossAmount>"
           "<CreditCard></CreditCard></Eligibility>"
           "</ReceiptPrinterManager>", handle);
  failed |= Call(library, "ELIGIBILITY", request, NULL, 0) != 0;

  snprintf(request, sizeof request,
           "<ReceiptPrinterManager Version=\"1.0\">"
           "<Driver>QVTF_VEZOVO_10</Driver><Method>Close</Method><Handle>%s</Handle><Parameters/>"
           "</ReceiptPrinterManager>", handle);
  failed |= Call(library, "CLOSE", request, NULL, 0) != 0;

  /* Unloading closes any device still open and stops the library's threads. */
  dlclose(library);
  return failed ? 1 : 0;
}
