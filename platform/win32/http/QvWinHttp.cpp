/*
 * Provides the WinHTTP helpers shared by the clients: UTF-8/UTF-16 conversion, readable error and
 * certificate-failure texts, session opening and a proxy fallback. QvWinHttpOpenSession first
 * tries the automatic proxy type. When that type is refused and the default type is used, it sets
 * gUseUserProxy. From then on QvWinHttpApplyUserProxy copies the current user's explicit proxy
 * onto each request, so a session must be opened before requests are given a proxy.
 */
#include "platform/win32/http/QvWinHttp.h"

#include <atomic>

namespace {

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
// Supplies these constants when the SDK headers in use do not define them.
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif
#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif

// Whether sessions fell back to the default proxy type, so requests need the user's setting.
std::atomic<bool> gUseUserProxy{false};

}  // namespace

std::wstring QvWideFromUtf8(const std::string& aText) {
  if (aText.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, aText.data(), static_cast<int>(aText.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, aText.data(), static_cast<int>(aText.size()), out.data(), n);
  return out;
}

// A length of -1 means aText is null-terminated. The conversion then includes the terminator,
// which the check below strips.
std::string QvUtf8FromWide(const wchar_t* aText, int aLength) {
  if (aText == nullptr || aLength == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, aText, aLength, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, aText, aLength, out.data(), n, nullptr, nullptr);
  if (aLength < 0 && !out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

std::string QvWinHttpErrorText(DWORD aError) {
  wchar_t* buffer = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
  HMODULE winhttp = GetModuleHandleW(L"winhttp.dll");
  // Messages for WinHTTP's own codes live in winhttp.dll's message table, so it is searched
  // instead of the system table. For other codes the module handle is passed but
  // FORMAT_MESSAGE_FROM_SYSTEM ignores it.
  if (aError >= WINHTTP_ERROR_BASE && aError <= WINHTTP_ERROR_LAST && winhttp != nullptr)
    flags = (flags & ~FORMAT_MESSAGE_FROM_SYSTEM) | FORMAT_MESSAGE_FROM_HMODULE;
  const DWORD n = FormatMessageW(flags, winhttp, aError, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) text = QvUtf8FromWide(buffer, static_cast<int>(n));
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  // These fixed texts are used only when no message table has an entry for the code.
  if (text.empty()) {
    switch (aError) {
      case ERROR_WINHTTP_TIMEOUT: text = "The operation timed out"; break;
      case ERROR_WINHTTP_NAME_NOT_RESOLVED: text = "The server name could not be resolved"; break;
      case ERROR_WINHTTP_CANNOT_CONNECT: text = "Connection refused or unreachable"; break;
      case ERROR_WINHTTP_CONNECTION_ERROR: text = "The connection was reset or ended"; break;
      case ERROR_WINHTTP_SECURE_FAILURE: text = "The server's certificate did not verify"; break;
      case ERROR_WINHTTP_OPERATION_CANCELLED: text = "The operation was cancelled"; break;
      case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: text = "The server's response was not valid"; break;
      default: text = "WinHTTP error"; break;
    }
  }
  return text + " (error " + std::to_string(aError) + ")";
}

std::string QvWinHttpSecureFailureText(DWORD aFlags) {
  std::string text;
  // Parts are joined with ", ". For example, INVALID_CA together with CERT_DATE_INVALID gives
  // "certificate not trusted, certificate has expired or is not yet valid".
  auto add = [&text](const char* aPart) { text += text.empty() ? aPart : std::string(", ") + aPart; };
  if (aFlags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) add("certificate not trusted");
  if (aFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) add("certificate does not match the host name");
  if (aFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) add("certificate has expired or is not yet valid");
  if (aFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) add("certificate revoked");
  if (aFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) add("revocation check failed");
  if (aFlags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) add("invalid certificate");
  if (aFlags & WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR) add("secure channel error");
  // Used when none of the known flags is set, including when the flags are zero.
  if (text.empty()) text = "certificate verify failed";
  return text;
}

HINTERNET QvWinHttpOpenSession(bool aAsync, std::string& aWhy) {
  // WinHTTP stays loaded for the rest of the process: its threads may still be finishing work for
  // us (a connection left to the process's end when we are unloaded with it open), and unloading
  // it under them would crash the host.
  static const bool pinned = [] {
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, L"winhttp.dll", &module) != FALSE;
  }();
  (void)pinned;
  const DWORD flags = aAsync ? WINHTTP_FLAG_ASYNC : 0;
  // The automatic proxy type (Windows 8.1 on) follows the system's proxy settings and scripts.
  HINTERNET session = WinHttpOpen(L"QvTaxFree/1.0", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, flags);
  // Older systems refuse the automatic type. The default type ignores the user's proxy settings,
  // so requests then get those settings through QvWinHttpApplyUserProxy.
  if (session == nullptr) {
    session = WinHttpOpen(L"QvTaxFree/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, flags);
    // The flag is set only when the fallback session actually opened, and it stays set for the
    // rest of the process.
    if (session != nullptr) gUseUserProxy.store(true);
  }
  if (session == nullptr) {
    aWhy = "Cannot open an HTTP session: " + QvWinHttpErrorText(GetLastError());
    return nullptr;
  }
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    // Systems without TLS 1.3 refuse its flag.
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    // If TLS 1.2 alone is also refused, the session is closed and nullptr is returned with aWhy
    // set.
    if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
      aWhy = "Cannot require TLS 1.2: " + QvWinHttpErrorText(GetLastError());
      WinHttpCloseHandle(session);
      return nullptr;
    }
  }
  return session;
}

void QvWinHttpApplyUserProxy(HINTERNET aRequest) {
  // Does nothing unless some session fell back to the default proxy type.
  if (!gUseUserProxy.load()) return;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return;
  // Only an explicit proxy is applied. An auto-configuration URL is freed below without being
  // used.
  if (config.lpszProxy != nullptr) {
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = config.lpszProxy;
    info.lpszProxyBypass = config.lpszProxyBypass;
    WinHttpSetOption(aRequest, WINHTTP_OPTION_PROXY, &info, sizeof info);
  }
  // The strings returned in the configuration are released with GlobalFree once the option is set,
  // whether or not a proxy was applied.
  if (config.lpszAutoConfigUrl != nullptr) GlobalFree(config.lpszAutoConfigUrl);
  if (config.lpszProxy != nullptr) GlobalFree(config.lpszProxy);
  if (config.lpszProxyBypass != nullptr) GlobalFree(config.lpszProxyBypass);
}
