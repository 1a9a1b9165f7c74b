// "tfhost check" on Windows: the service's path probed with Winsock (name resolution, TCP) and
// WinHTTP with the system's proxy settings and trust store (TLS, the WebSocket upgrade), as the
// library's WebSocket client uses them; the WebView2 runtime from its installation's registry
// entries.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <memory>

#include "platform/win32/http/QvWinHttp.h"
#include "tools/tfhost/TfCheckProbe.h"

using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds on the steady clock since aStart, so a change of the wall clock does not skew a
// step's Millis.
long Since(Clock::time_point aStart) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - aStart).count());
}

// Formats a bound for the report, e.g. 5 seconds becomes "5 s".
std::string Seconds(std::chrono::seconds aBound) { return std::to_string(aBound.count()) + " s"; }

// Lets WinHttpHandle close sessions, connections and requests on every return path; unique_ptr
// does not call the deleter for a null handle.
struct HandleCloser {
  void operator()(HINTERNET aHandle) const { WinHttpCloseHandle(aHandle); }
};
using WinHttpHandle = std::unique_ptr<void, HandleCloser>;

// Appends one service line per name with Ok false and Tried false, found text "not tried: " plus
// the reason; Problems skips these because Tried is false.
std::vector<QvTfCheckLine> NotTried(std::vector<QvTfCheckLine> aLines, const std::vector<const char*>& aNames,
                                    const std::string& aBecause) {
  for (const char* name : aNames) aLines.push_back(QvTfCheckLine("service", name, false, false, "not tried: " + aBecause));
  return aLines;
}

// The simple display name, usually the common name; with CERT_NAME_ISSUER_FLAG it is the issuer's
// name instead; names longer than 511 characters are cut.
std::string CertificateName(PCCERT_CONTEXT aCertificate, DWORD aFlags) {
  wchar_t name[512] = L"";
  CertGetNameStringW(aCertificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, aFlags, nullptr, name, 512);
  return QvUtf8FromWide(name);
}

// The chain Windows builds for the server's certificate, and why it is not trusted.
std::string ChainText(PCCERT_CONTEXT aCertificate, std::string& aWhyNot) {
  // Only cbSize set: a chain with no usage requirement, built by the default chain engine.
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // When no chain can be built, only the certificate and its issuer are shown and aWhyNot is left
  // as it was.
  if (!CertGetCertificateChain(nullptr, aCertificate, nullptr, aCertificate->hCertStore, &parameters, 0, nullptr, &chain))
    return CertificateName(aCertificate, 0) + " (issued by " + CertificateName(aCertificate, CERT_NAME_ISSUER_FLAG) + ")";
  std::string text;
  if (chain->cChain > 0) {
    // Only the first simple chain is read, from the server's certificate upward, with the issuer
    // named for the last element.
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement; ++i) {
      PCCERT_CONTEXT element = simple->rgpElement[i]->pCertContext;
      text += (i == 0 ? "" : " <- ") + CertificateName(element, 0);
      if (i + 1 == simple->cElement) text += " (issued by " + CertificateName(element, CERT_NAME_ISSUER_FLAG) + ")";
    }
  }
  // Each listed bit adds a reason, joined by ", ", e.g. an untrusted root and an expired
  // certificate give "its root is not in the trusted root store, a certificate has expired or is
  // not yet valid"; other bits add nothing, and aWhyNot is appended to, not reset.
  const DWORD status = chain->TrustStatus.dwErrorStatus;
  auto add = [&aWhyNot](const char* aPart) { aWhyNot += aWhyNot.empty() ? aPart : std::string(", ") + aPart; };
  if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) add("its root is not in the trusted root store");
  if (status & CERT_TRUST_IS_PARTIAL_CHAIN) add("the chain does not reach a root (an issuer is missing)");
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) add("a certificate has expired or is not yet valid");
  if (status & CERT_TRUST_IS_REVOKED) add("a certificate is revoked");
  if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) add("a signature is not valid");
  CertFreeCertificateChain(chain);
  return text;
}

// The secure-failure flags an error code of a refused certificate stands for; 0 for others.
DWORD CertificateRefusal(DWORD aError) {
  // Maps a refusal code onto the same flag bits the secure-failure callback reports, so both
  // sources can be or-ed into one mask for QvWinHttpSecureFailureText.
  switch (aError) {
    case ERROR_WINHTTP_SECURE_FAILURE: return WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;  // refined by the callback's flags
    case ERROR_WINHTTP_SECURE_INVALID_CA: return WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID;
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED;
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED: return WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED;
    case ERROR_WINHTTP_SECURE_INVALID_CERT: return WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT;
    default: return 0;
  }
}

// aContext is the address of the probe's failure mask, set as the request's context value; each
// secure-failure notification ors its flags into that DWORD, which lives for the whole probe.
void CALLBACK OnStatus(HINTERNET, DWORD_PTR aContext, DWORD aStatus, LPVOID aInfo, DWORD) {
  if (aStatus == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && aContext != 0 && aInfo != nullptr)
    *reinterpret_cast<DWORD*>(aContext) |= *static_cast<DWORD*>(aInfo);
}

// The proxy settings WinHTTP follows for the library: the user's (as the browser has them) and the
// machine's own WinHTTP setting.
std::string ProxyInUse() {
  // From the user's settings a named proxy wins over a script, which wins over auto-detection; a
  // named WinHTTP machine proxy is appended after whichever was found.
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
  std::string text = "none: direct connection";
  if (WinHttpGetIEProxyConfigForCurrentUser(&user)) {
    if (user.lpszProxy != nullptr)
      text = "the user's proxy " + QvUtf8FromWide(user.lpszProxy);
    else if (user.lpszAutoConfigUrl != nullptr)
      text = "automatic, from the script " + QvUtf8FromWide(user.lpszAutoConfigUrl);
    else if (user.fAutoDetect)
      text = "automatic detection (WPAD)";
    // The strings come from WinHTTP and are freed with GlobalFree, whether or not they were shown.
    if (user.lpszAutoConfigUrl != nullptr) GlobalFree(user.lpszAutoConfigUrl);
    if (user.lpszProxy != nullptr) GlobalFree(user.lpszProxy);
    if (user.lpszProxyBypass != nullptr) GlobalFree(user.lpszProxyBypass);
  }
  WINHTTP_PROXY_INFO machine{};
  if (WinHttpGetDefaultProxyConfiguration(&machine)) {
    if (machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && machine.lpszProxy != nullptr)
      text += "; WinHTTP's machine proxy " + QvUtf8FromWide(machine.lpszProxy);
    if (machine.lpszProxy != nullptr) GlobalFree(machine.lpszProxy);
    if (machine.lpszProxyBypass != nullptr) GlobalFree(machine.lpszProxyBypass);
  }
  return text;
}

// TCP to the first address that answers, bounded by a non-blocking connect.
bool Connect(const addrinfo* aAddresses, std::chrono::seconds aBound, std::string& aReached, std::string& aWhy) {
  // Tries each address in resolver order; the first that connects ends the search, and aWhy keeps
  // the reason of the last address that failed.
  for (const addrinfo* a = aAddresses; a != nullptr; a = a->ai_next) {
    SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    u_long nonBlocking = 1;
    // Non-blocking, so connect returns at once and the wait in select alone applies the bound.
    ioctlsocket(s, FIONBIO, &nonBlocking);
    connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    // The bound applies to each address, so n addresses that never answer take up to n times
    // aBound in all.
    timeval wait{static_cast<long>(aBound.count()), 0};
    // Winsock ignores the first argument; a failed connect shows in the except set, a completed
    // one in the write set.
    const int ready = select(0, nullptr, &writable, &failed, &wait);
    int error = 0;
    int size = sizeof error;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
    char host[NI_MAXHOST] = "", port[NI_MAXSERV] = "";
    getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), host, sizeof host, port, sizeof port,
                NI_NUMERICHOST | NI_NUMERICSERV);
    closesocket(s);
    if (ready > 0 && FD_ISSET(s, &writable) && error == 0) {
      aReached = std::string("connected to ") + host + " port " + port;
      return true;
    }
    // A zero from select means time-out; otherwise the text of SO_ERROR's code is shown, with
    // connection refused used when that code is 0.
    aWhy = ready == 0 ? "no answer within " + Seconds(aBound) : QvWinHttpErrorText(static_cast<DWORD>(error ? error : WSAECONNREFUSED));
  }
  return false;
}

}  // namespace

// Every outcome yields the same five lines in the same order: name resolution, proxy, TCP, TLS,
// WebSocket upgrade.
std::vector<QvTfCheckLine> QvTfProbeService(const QvTfServiceAddress& aAddress, std::chrono::seconds aBound) {
  std::vector<QvTfCheckLine> lines;
  WSADATA wsa;
  // Winsock must be started before getaddrinfo; WsaEnd pairs it with WSACleanup on every return.
  WSAStartup(MAKEWORD(2, 2), &wsa);
  struct WsaEnd {
    ~WsaEnd() { WSACleanup(); }
  } wsaEnd;

  QvTfCheckLine dns("service", "name resolution");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  auto start = Clock::now();
  // The system resolver's own time-outs bound this call.
  const int resolved = getaddrinfo(aAddress.Host.c_str(), aAddress.Port.c_str(), &hints, &addresses);
  dns.Millis = Since(start);
  std::string why;
  // The session is opened here but used only once TCP has succeeded; QvWinHttpOpenSession puts its
  // failure text in why.
  WinHttpHandle session(QvWinHttpOpenSession(false, why));
  // Built before the resolution result is known, since the proxy line is reported in every
  // outcome.
  QvTfCheckLine proxy("service", "proxy", true, true, ProxyInUse());
  if (resolved != 0) {
    dns.Ok = false;
    dns.Found = aAddress.Host + " not resolved: " + QvWinHttpErrorText(static_cast<DWORD>(resolved));
    dns.Advice = "check the host name in the URL and the till's DNS settings (a proxy may resolve it instead: see the proxy line)";
    lines.push_back(dns);
    lines.push_back(proxy);
    return NotTried(lines, {"TCP", "TLS", "WebSocket upgrade"}, "the name did not resolve");
  }
  std::string list;
  for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
    char host[NI_MAXHOST] = "";
    getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    // getaddrinfo can return the same address more than once; the list shows each only once.
    if (list.find(host) == std::string::npos) list += (list.empty() ? "" : ", ") + std::string(host);
  }
  dns.Found = aAddress.Host + " is " + list;
  lines.push_back(dns);
  lines.push_back(proxy);

  QvTfCheckLine tcp("service", "TCP");
  std::string reached;
  start = Clock::now();
  const bool connected = Connect(addresses, aBound, reached, why);
  // The address list is freed once Connect is done; nothing after it reads the list.
  freeaddrinfo(addresses);
  tcp.Millis = Since(start);
  if (!connected) {
    tcp.Ok = false;
    tcp.Found = "no connection to port " + aAddress.Port + ": " + why;
    tcp.Advice = "check that the service is up and that the till's firewall lets it reach port " + aAddress.Port;
    lines.push_back(tcp);
    return NotTried(lines, {"TLS", "WebSocket upgrade"}, "no TCP connection");
  }
  tcp.Found = reached;
  lines.push_back(tcp);

  QvTfCheckLine tls("service", "TLS");
  QvTfCheckLine upgrade("service", "WebSocket upgrade");
  if (!session) {
    tls.Ok = false;
    tls.Found = "WinHTTP cannot start: " + why;
    tls.Advice = "send this report to the support desk";
    lines.push_back(tls);
    return NotTried(lines, {"WebSocket upgrade"}, "no WinHTTP session");
  }
  // The same bound in milliseconds for resolve, connect, send and receive, e.g. 10 s gives 10000
  // for each.
  const int ms = static_cast<int>(aBound.count() * 1000);
  WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);
  // Twice at most: as the library does (trust required), then, when the certificate was refused,
  // once more accepting it, only to read its chain for the report.
  DWORD failure = 0;
  bool channelError = false;
  std::string chain, whyNot;
  // Attempt 0 uses the default certificate checks; attempt 1 is reached only through the continue
  // below, after a certificate or channel refusal.
  for (int attempt = 0; attempt < 2; ++attempt) {
    WinHttpHandle connection(WinHttpConnect(session.get(), QvWideFromUtf8(aAddress.Host).c_str(),
                                            static_cast<INTERNET_PORT>(std::stoi(aAddress.Port)), 0));
    WinHttpHandle request(connection ? WinHttpOpenRequest(connection.get(), L"GET", QvWideFromUtf8(aAddress.Target).c_str(), nullptr,
                                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                          aAddress.Secure ? WINHTTP_FLAG_SECURE : 0)
                                     : nullptr);
    if (!request) {
      tls.Ok = false;
      tls.Found = "WinHTTP cannot make the request: " + QvWinHttpErrorText(GetLastError());
      lines.push_back(tls);
      return NotTried(lines, {"WebSocket upgrade"}, "no request");
    }
    QvWinHttpApplyUserProxy(request.get());
    // Set before sending, so that a 101 answer can be turned into a WebSocket by
    // WinHttpWebSocketCompleteUpgrade.
    WinHttpSetOption(request.get(), WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&failure);
    WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    // Only secure-failure notifications reach OnStatus, which ors their flags into failure through
    // the context value.
    WinHttpSetStatusCallback(request.get(), OnStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
    if (attempt == 1) {
      // The retry accepts an unknown CA, a name mismatch, a bad date and a wrong usage, only so
      // that the server's certificate can be read.
      DWORD ignore = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                     SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
      WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &ignore, sizeof ignore);
    }
    start = Clock::now();
    const BOOL sent = WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
    const DWORD sendError = sent ? 0 : GetLastError();
    const long sendMillis = Since(start);
    // The certificate is read after a successful send, or on the retry even when it failed, since
    // the handshake may have got far enough to expose it.
    if (aAddress.Secure && (sent || attempt == 1)) {
      PCCERT_CONTEXT certificate = nullptr;
      DWORD size = sizeof certificate;
      if (WinHttpQueryOption(request.get(), WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) && certificate != nullptr) {
        chain = ChainText(certificate, whyNot);
        CertFreeCertificateContext(certificate);
      }
    }
    // Only a certificate-related or channel error on the first attempt leads to the retry; any
    // other send failure falls through to the checks below.
    if (!sent && attempt == 0 && (CertificateRefusal(sendError) != 0 || sendError == ERROR_WINHTTP_SECURE_CHANNEL_ERROR)) {
      tls.Millis = sendMillis;
      // Some WinHTTP versions say why in the error code only, others in the callback's flags,
      // others (Wine's) only that the channel failed: whether the certificate was the reason
      // shows when accepting it gives a session.
      if (failure == 0 || sendError != ERROR_WINHTTP_SECURE_FAILURE) failure |= CertificateRefusal(sendError);
      channelError = sendError == ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
      continue;  // read the chain of the refused certificate
    }
    // A bare channel error that goes away once certificate faults are accepted is counted as an
    // untrusted CA.
    if (attempt == 1 && sent && failure == 0 && channelError) failure = WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
    // The retry also failed and no certificate reason is known, so the TLS session itself failed.
    if (attempt == 1 && !sent && failure == 0) {
      tls.Ok = false;
      tls.Found = "no TLS session: " + QvWinHttpErrorText(sendError);
      tls.Advice = "check that the URL's port is the service's TLS port, and the proxy line";
      lines.push_back(tls);
      return NotTried(lines, {"WebSocket upgrade"}, "no TLS session");
    }
    // On attempt 1 the time kept from the refused first send stays as the TLS time.
    if (attempt == 0) tls.Millis = sendMillis;
    if (failure != 0 && !sent) {
      // The certificate was refused, and not even accepting it gave a session to read it from.
      tls.Ok = false;
      tls.Found = "certificate NOT trusted: " + QvWinHttpSecureFailureText(failure) + "; chain: (not readable: " +
                  QvWinHttpErrorText(sendError) + ")";
      tls.Advice = "install the issuer's certificate in the Windows trusted root store (certlm.msc); if the issuer is a "
                   "company proxy, ask its administrator for its certificate";
      lines.push_back(tls);
      return NotTried(lines, {"WebSocket upgrade"}, "no trusted TLS session");
    }
    // A trust failure with a session: the TLS line fails, but the upgrade is still tried over that
    // session.
    if (failure != 0) {
      tls.Ok = false;
      tls.Found = "certificate NOT trusted: " + QvWinHttpSecureFailureText(failure) + (whyNot.empty() ? "" : " (" + whyNot + ")") +
                  "; chain: " + (chain.empty() ? "(not readable)" : chain);
      // The host-name advice is given whenever the name flag is set, even alongside other flags.
      tls.Advice = (failure & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID)
                       ? "use the host name the certificate was issued for in the URL"
                       : "install the issuer's certificate in the Windows trusted root store (certlm.msc); if the issuer "
                         "is a company proxy, ask its administrator for its certificate";
    } else if (!sent) {
      tls.Ok = false;
      tls.Found = "no TLS session: " + QvWinHttpErrorText(sendError);
      tls.Advice = "check that the URL's port is the service's TLS port, and the proxy line";
      lines.push_back(tls);
      return NotTried(lines, {"WebSocket upgrade"}, "no TLS session");
    } else if (!aAddress.Secure) {
      tls.Ok = false;
      tls.Found = "the URL asks for no TLS (ws://)";
      tls.Advice = "use the service's wss:// address";
    } else {
      tls.Found = "certificate trusted; chain: " + (chain.empty() ? "(not readable)" : chain);
    }
    start = Clock::now();
    // The response is read; only a 101 status turns the request handle into a WebSocket handle.
    const BOOL answered = WinHttpReceiveResponse(request.get(), nullptr);
    DWORD status = 0, size = sizeof status;
    if (answered)
      WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &status,
                          &size, WINHTTP_NO_HEADER_INDEX);
    // Any other status, e.g. 200 or 404, is reported as no upgrade with that status.
    HINTERNET socket = status == 101 ? WinHttpWebSocketCompleteUpgrade(request.get(), 0) : nullptr;
    upgrade.Millis = Since(start);
    if (socket != nullptr) {
      upgrade.Found = "HTTP 101, WebSocket open on " + aAddress.Target;
      WinHttpWebSocketClose(socket, WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
      WinHttpCloseHandle(socket);
    } else {
      upgrade.Ok = false;
      upgrade.Found = "no upgrade: " + (answered ? "HTTP " + std::to_string(status) : QvWinHttpErrorText(GetLastError()));
      upgrade.Advice = "check the URL's path, and that no proxy or firewall between the till and the service blocks WebSocket";
    }
    // Reaching this point ends the loop on either attempt.
    break;
  }
  lines.push_back(tls);
  lines.push_back(upgrade);
  return lines;
}

// Reads the runtime's version from the pv value at three locations in turn, then checks that the
// loader DLL is in aLibraryDir.
QvTfCheckLine QvTfProbeBrowserRuntime(const std::string& aLibraryDir) {
  QvTfCheckLine line("form", "browser runtime");
  // The Evergreen runtime's installation: per machine (in the 32-bit view of the registry on
  // 64-bit Windows) or per user.
  const wchar_t* const key = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  const wchar_t* const keyWow = L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  std::string version;
  for (auto [root, path] : {std::pair{HKEY_LOCAL_MACHINE, keyWow}, std::pair{HKEY_LOCAL_MACHINE, key}, std::pair{HKEY_CURRENT_USER, key}}) {
    wchar_t value[64] = L"";
    // The size is in bytes; RegGetValueW fails on a longer value rather than cutting it.
    DWORD size = sizeof value;
    if (RegGetValueW(root, path, L"pv", RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS && value[0] != 0 &&
        std::wstring(value) != L"0.0.0.0") {
      version = QvUtf8FromWide(value);
      break;
    }
  }
  // aLibraryDir is joined to the file name as it stands, so it must end in a path separator.
  const bool loader = GetFileAttributesW(QvWideFromUtf8(aLibraryDir + "WebView2Loader.dll").c_str()) != INVALID_FILE_ATTRIBUTES;
  if (version.empty()) {
    line.Ok = false;
    line.Found = "the WebView2 runtime is not installed";
    line.Advice = "install the Evergreen WebView2 Runtime (117.0.2045.28 or later)";
  } else if (!loader) {
    line.Ok = false;
    line.Found = "WebView2 runtime " + version + ", but WebView2Loader.dll is not beside the library";
    line.Advice = "put WebView2Loader.dll of this width beside the library";
  } else {
    line.Found = "WebView2 runtime " + version;
  }
  return line;
}

// In the order the system's temporary folder is looked for, TMP first.
std::vector<std::string> QvTfTempFolderVariables() { return {"TMP", "TEMP"}; }

std::string QvTfModulePath(void* aAddress) {
  HMODULE module = nullptr;
  // UNCHANGED_REFCOUNT gets the handle of the module holding aAddress without keeping that module
  // loaded any longer.
  if (aAddress == nullptr ||
      !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(aAddress), &module))
    return std::string();
  wchar_t path[MAX_PATH * 2];
  // n is the count of characters copied, which is passed on so the conversion does not rely on a
  // terminator.
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH * 2);
  return n == 0 ? std::string() : QvUtf8FromWide(path, static_cast<int>(n));
}
