/* What the Windows test hosts share: failures, text, calling an export and checking its strings. */
#ifndef QV_TESTS_WINDOWS_WINHOST_COMMON_H
#define QV_TESTS_WINDOWS_WINHOST_COMMON_H

#include <stdint.h>

typedef struct {
  int32_t Result;
  char* Output; /* UTF-8 copies of the returned strings, which are already freed */
  char* Error;
} Reply;

void Fail(const char* aFormat, ...);
int Failures(void);
/* Prints PASS or FAILED; the exit status. */
int Finish(void);
unsigned short* Wide(const char* aText);
/* The text between <aTag> and </aTag> (empty when missing); the caller frees it. */
char* Field(const char* aXml, const char* aTag);
void ExpectField(const char* aWhat, const char* aXml, const char* aTag, const char* aValue);
/* Calls the export aName at aFunction with aXml (null: a null request), checking that it is
 * stdcall, that the strings it returns are OLEAUT32's (then freed with SysFreeString) and that
 * it did not free what the output parameters held before. */
Reply Call(const char* aName, const void* aFunction, const char* aXml);
void FreeReply(Reply* r);
char* OpenRequest(const char* aUrl);
/* OPEN through aOpen; the device handle, 0 on failure. */
int OpenDevice(const void* aOpen, const char* aUrl);
/* A request for device aHandle with aBody after its parameters; the caller frees it. */
char* HandleRequest(int aHandle, const char* aBody);
/* A URL argument: itself, or the first line of the file it names after an @. */
char* UrlArgument(const char* aArgument);

#endif
