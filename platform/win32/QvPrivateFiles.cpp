#include "platform/QvPrivateFiles.h"

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <memory>
#include <vector>

#include "platform/win32/QvWide.h"

namespace {

// The current user's SID and the default owner the token gives new objects (for an elevated
// administrator that is the Administrators group, not the user).
struct TokenIdentity {
  std::vector<unsigned char> User;
  std::vector<unsigned char> Owner;
};

std::vector<unsigned char> TokenInfo(HANDLE aToken, TOKEN_INFORMATION_CLASS aClass) {
  DWORD size = 0;
  GetTokenInformation(aToken, aClass, nullptr, 0, &size);
  std::vector<unsigned char> data(size);
  if (size == 0 || !GetTokenInformation(aToken, aClass, data.data(), size, &size)) return {};
  return data;
}

std::vector<unsigned char> CopySid(PSID aSid) {
  if (!aSid || !IsValidSid(aSid)) return {};
  const auto* bytes = static_cast<const unsigned char*>(aSid);
  return std::vector<unsigned char>(bytes, bytes + GetLengthSid(aSid));
}

TokenIdentity CurrentIdentity() {
  TokenIdentity id;
  HANDLE token = nullptr;
  // A thread impersonating a client acts as that client.
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return id;
  const auto user = TokenInfo(token, TokenUser);
  if (!user.empty()) id.User = CopySid(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
  const auto owner = TokenInfo(token, TokenOwner);
  if (!owner.empty()) id.Owner = CopySid(reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner);
  CloseHandle(token);
  return id;
}

struct LocalFreer {
  void operator()(void* aMemory) const { LocalFree(aMemory); }
};

// A security descriptor whose DACL grants the current user full control and nobody else
// anything, not inherited from the parent folder; aInherit passes it on to what a folder holds.
// Built from its parts rather than from descriptor text: the text conversions may need the loader
// lock, which the log writer's last lines, written while the library is unloaded, cannot have.
class PrivateDescriptor {
public:
  explicit PrivateDescriptor(bool aInherit) : fIdentity(CurrentIdentity()) {
    if (fIdentity.User.empty()) return;
    PSID user = fIdentity.User.data();
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(user);
    fAcl.resize(aclSize);
    auto* acl = reinterpret_cast<PACL>(fAcl.data());
    const DWORD inherit = aInherit ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
    fValid = InitializeAcl(acl, aclSize, ACL_REVISION) &&
             AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, user) &&
             InitializeSecurityDescriptor(&fDescriptor, SECURITY_DESCRIPTOR_REVISION) &&
             SetSecurityDescriptorDacl(&fDescriptor, TRUE, acl, FALSE) &&
             SetSecurityDescriptorControl(&fDescriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  PrivateDescriptor(const PrivateDescriptor&) = delete;  // the descriptor points into fAcl
  PrivateDescriptor& operator=(const PrivateDescriptor&) = delete;

  explicit operator bool() const { return fValid; }
  PSECURITY_DESCRIPTOR get() { return &fDescriptor; }

private:
  TokenIdentity fIdentity;
  std::vector<unsigned char> fAcl;
  SECURITY_DESCRIPTOR fDescriptor{};
  bool fValid = false;
};

std::string ErrorText(const std::string& aWhat) { return aWhat + ": " + QvSystemErrorText(GetLastError()); }

std::atomic<unsigned> gTempCounter{0};

}  // namespace

QvPathOwner QvGetPathOwner(const std::string& aPath) {
  if (aPath.empty()) return QvPathOwner::Missing;
  // The path itself: a symbolic link (reparse point) is not followed.
  HANDLE h = CreateFileW(QvWiden(aPath).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME
               ? QvPathOwner::Missing
               : QvPathOwner::OtherUser;  // it exists, and we may not even read its owner
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD rc = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd);
  CloseHandle(h);
  std::unique_ptr<void, LocalFreer> hold(sd);
  if (rc != ERROR_SUCCESS || !owner) return QvPathOwner::OtherUser;
  const TokenIdentity id = CurrentIdentity();
  const bool mine = (!id.User.empty() && EqualSid(owner, const_cast<unsigned char*>(id.User.data()))) ||
                    (!id.Owner.empty() && EqualSid(owner, const_cast<unsigned char*>(id.Owner.data())));
  return mine ? QvPathOwner::CurrentUser : QvPathOwner::OtherUser;
}

bool QvForcePrivateDirectories(const std::string& aPath) {
  if (aPath.empty()) return false;
  std::string path = aPath;
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') && path[path.size() - 2] != ':') path.pop_back();
  DWORD attributes = GetFileAttributesW(QvWiden(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const size_t slash = path.find_last_of("\\/");
  if (slash != std::string::npos && slash > 0) {
    const std::string parent = path.substr(0, slash + (path[slash - 1] == ':' ? 1 : 0));
    if (parent != path && !QvForcePrivateDirectories(parent)) return false;
  }
  PrivateDescriptor sd(true);
  if (!sd) return false;
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
  if (CreateDirectoryW(QvWiden(path).c_str(), &sa)) return true;
  // Another process may have made it meanwhile.
  attributes = GetFileAttributesW(QvWiden(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::FILE* QvOpenPrivateAppend(const std::string& aPath) {
  if (aPath.empty()) return nullptr;
  PrivateDescriptor sd(false);
  if (!sd) return nullptr;
  // The descriptor applies only when the file is created; an existing file keeps its own.
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
  // Append-only access: every write lands at the end, whoever else appends. Others may read,
  // write, rename or delete it meanwhile, as on POSIX.
  HANDLE h = CreateFileW(QvWiden(aPath).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "ab");
  if (file == nullptr) _close(fd);
  return file;
}

bool QvReplaceFileAtomically(const std::string& aPath, std::string_view aData, std::string& aError) {
  PrivateDescriptor sd(false);
  if (!sd) {
    aError = ErrorText("Cannot make a private security descriptor for " + aPath);
    return false;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
  std::string temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  // A name of our own beside the target; CREATE_NEW never opens what another made.
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = aPath + "." + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount64() % 100000) + "_" +
           std::to_string(gTempCounter++);
    h = CreateFileW(QvWiden(temp).c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) {
    aError = ErrorText("Cannot create a temporary file beside " + aPath);
    return false;
  }
  const char* data = aData.data();
  size_t left = aData.size();
  bool ok = true;
  while (ok && left > 0) {
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr) || written == 0) {
      ok = false;
      aError = ErrorText("Cannot write " + temp);
      break;
    }
    data += written;
    left -= written;
  }
  if (!CloseHandle(h) && ok) {
    ok = false;
    aError = ErrorText("Cannot write " + temp);
  }
  if (ok && !MoveFileExW(QvWiden(temp).c_str(), QvWiden(aPath).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    aError = ErrorText("Cannot replace " + aPath);
  }
  if (!ok) DeleteFileW(QvWiden(temp).c_str());
  return ok;
}
