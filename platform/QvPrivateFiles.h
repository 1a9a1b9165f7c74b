#pragma once
// Files one user keeps for himself in a folder others can write to (the shared temporary
// folder): who owns a path, a folder created for this user only, and a file replaced in one step
// so that a reader never sees half of it. None of them throws.
#include <cstdio>
#include <string>
#include <string_view>

enum class QvPathOwner { Missing, CurrentUser, OtherUser };

// Owner of the path itself (a symbolic link is not followed).
QvPathOwner QvGetPathOwner(const std::string& aPath);
// Creates the folder and any missing parents; folders it creates are private to the user.
// True when the folder exists afterwards.
bool QvForcePrivateDirectories(const std::string& aPath);
// Opens aPath for appending, creating it readable and writable by the user only (0600); an
// existing file keeps its mode. Null when it cannot be opened.
std::FILE* QvOpenPrivateAppend(const std::string& aPath);
// Writes aData to a new temporary file beside aPath (private to the user), then renames it over
// aPath. On failure aPath is untouched, the temporary file is removed and aError says why.
bool QvReplaceFileAtomically(const std::string& aPath, std::string_view aData, std::string& aError);
