#pragma once
// Where things are: the host executable, our own module, the command line and the user's folders.
// Folders come back with a trailing separator, or empty when the system cannot tell.
#include <string>
#include <vector>

// Folder of the host executable.
std::string QvExecutableDir();
// File name of the host executable without its extension.
std::string QvExecutableName();
// The host's command line, program name first (callers skip it).
std::vector<std::string> QvCommandLineArgs();
// The user's temporary folder.
std::string QvTempDir();
// The user's local application-data folder.
std::string QvLocalAppDataDir();
// The user's state folder: $XDG_STATE_HOME when absolute, else ~/.local/state (on Windows the
// local application-data folder).
std::string QvStateDir();
// True when the folder exists or can be made, and this process may create files in it.
bool QvCanWriteDirectory(const std::string& aPath);
// The file name of a program of ours on this platform ("X" -> "X.exe" on Windows).
std::string QvProgramFileName(const std::string& aName);
// Folder of the module (shared library or executable) this code is linked into.
std::string QvModuleDir();
// The value of an environment variable, "" when it is not set.
std::string QvEnvironmentValue(const char* aName);
// Platform path separator, and every character that separates path parts (Windows takes '/' as
// well as its own backslash).
#ifdef _WIN32
constexpr char kQvPathDelim = '\\';
constexpr const char* kQvPathDelims = "\\/";
#else
constexpr char kQvPathDelim = '/';
constexpr const char* kQvPathDelims = "/";
#endif
// Whether aPath starts from a root rather than from some current folder (on Windows also a
// drive, C:\..., or a share, \\server\...).
bool QvIsAbsolutePath(const std::string& aPath);
