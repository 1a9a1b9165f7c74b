/* Adds PEM certificates to the current user's Root store, so WinHTTP in this Wine prefix trusts
 * the test servers that present them.
 * Usage: trustcert.exe FILE.pem ...   Exit status 0 when every certificate was added. */
#include <windows.h>
#include <wincrypt.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Reads the whole file into a malloc'd buffer with a terminating zero, for the strstr scans of
   AddAll; the caller frees it. Returns NULL, leaving *aSize untouched, when the file cannot be
   opened, is empty, cannot be seeked or fully read, or memory runs out. */
static char* ReadFile_(const char* aPath, long* aSize) {
  FILE* f = fopen(aPath, "rb");
  if (f == NULL) return NULL;
  char* text = NULL;
  if (fseek(f, 0, SEEK_END) == 0) {
    long size = ftell(f);
    if (size > 0 && fseek(f, 0, SEEK_SET) == 0 && (text = malloc((size_t)size + 1)) != NULL) {
      if (fread(text, 1, (size_t)size, f) == (size_t)size) {
        text[size] = '\0';
        *aSize = size;
      } else {
        free(text);
        text = NULL;
      }
    }
  }
  fclose(f);
  return text;
}

/* Adds every "-----BEGIN CERTIFICATE-----" block of aText; returns how many, -1 on a failure. */
static int AddAll(HCERTSTORE aStore, const char* aText) {
  static const char kBegin[] = "-----BEGIN CERTIFICATE-----";
  static const char kEnd[] = "-----END CERTIFICATE-----";
  int count = 0;
  /* Each search resumes after the previous END marker, so blocks are taken in order and the text
     around them is skipped. A BEGIN with no later END returns -1, even after earlier blocks were
     added. */
  for (const char* p = strstr(aText, kBegin); p != NULL; p = strstr(p, kBegin)) {
    const char* end = strstr(p, kEnd);
    if (end == NULL) return -1;
    end += sizeof kEnd - 1;
    DWORD size = 0;
    /* This first call, with a null buffer, only sizes the DER. The range runs from BEGIN through
       the END marker because the BASE64HEADER format expects both header lines. */
    if (!CryptStringToBinaryA(p, (DWORD)(end - p), CRYPT_STRING_BASE64HEADER, NULL, &size, NULL, NULL)) return -1;
    BYTE* der = malloc(size);
    if (der == NULL) return -1;
    /* Replacing an existing copy lets a rerun with the same certificate succeed instead of failing
       on the duplicate. */
    BOOL ok = CryptStringToBinaryA(p, (DWORD)(end - p), CRYPT_STRING_BASE64HEADER, der, &size, NULL, NULL) &&
              CertAddEncodedCertificateToStore(aStore, X509_ASN_ENCODING, der, size,
                                               CERT_STORE_ADD_REPLACE_EXISTING, NULL);
    free(der);
    if (!ok) return -1;
    ++count;
    p = end;
  }
  return count;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: trustcert FILE.pem ...\n");
    return 2;
  }
  HCERTSTORE store = CertOpenSystemStoreA(0, "ROOT");
  if (store == NULL) {
    fprintf(stderr, "trustcert: cannot open the Root store (error %lu)\n", GetLastError());
    return 1;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    long size = 0;
    char* text = ReadFile_(argv[i], &size);
    int added = text != NULL ? AddAll(store, text) : -1;
    free(text);
    /* A file with no certificate block (0 added) also fails; the loop still goes on to the
       remaining files. */
    if (added <= 0) {
      fprintf(stderr, "trustcert: %s: no certificate added (error %lu)\n", argv[i], GetLastError());
      status = 1;
    }
  }
  CertCloseStore(store, 0);
  return status;
}
