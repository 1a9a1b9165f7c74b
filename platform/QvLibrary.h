#pragma once
// Loading a library by name and finding its exports. A Windows-style name "X.dll" means "X.so"
// (on Windows the name as it is); a bare name is looked up beside our own module first, then on
// the loader's search path.
#include <string>

using QvLibraryHandle = void*;

// The file name this platform uses for a library name ("X.dll" -> "X.so").
std::string QvLibraryFileName(const std::string& aName);
// nullptr on failure; QvLibraryError tells why.
QvLibraryHandle QvLoadLibrary(const std::string& aName);
void* QvGetProcAddress(QvLibraryHandle aHandle, const std::string& aName);
void QvFreeLibrary(QvLibraryHandle aHandle);
std::string QvLibraryError();
// The system's error code of the last failed load (the errno the loader left; on Windows its
// last-error code), 0 when it gave none.
int QvLibraryErrorCode();
