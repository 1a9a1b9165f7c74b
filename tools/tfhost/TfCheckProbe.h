#pragma once
// The platform's half of "tfhost check": probes of the service's network path and of the
// shopper form's browser runtime, each as it is done on this system (TfCheckPosix.cpp,
// TfCheckWin32.cpp). The common half (TfCheck.cpp) asks the library itself.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

// One line of the report: what was checked, what was found, and what to do when it is wrong.
struct QvTfCheckLine {
  QvTfCheckLine(std::string aArea = {}, std::string aName = {}, bool aOk = true, bool aTried = true,
                std::string aFound = {}, std::string aAdvice = {}, long aMillis = -1)
      : Area(std::move(aArea)), Name(std::move(aName)), Ok(aOk), Tried(aTried), Found(std::move(aFound)),
        Advice(std::move(aAdvice)), Millis(aMillis) {}
  std::string Area;     // "library", "form", "service", "folders", "printer"
  std::string Name;     // "TLS", "browser runtime", ...
  bool Ok;
  bool Tried;           // false: not tried, because an earlier step it needs failed
  std::string Found;    // what the check saw
  std::string Advice;   // what to do (only when not Ok)
  long Millis;          // how long it took, -1 when not measured
};

// Where the service is, from the request's connection address.
struct QvTfServiceAddress {
  std::string Host;
  std::string Port;
  std::string Target;  // path and query, at least "/"
  bool Secure = true;  // wss:// or https://
};

// Name resolution, TCP connection, TLS with the certificate chain and why it is not trusted, the
// proxy in use and the WebSocket upgrade: one line each, every step bounded by aBound.
std::vector<QvTfCheckLine> QvTfProbeService(const QvTfServiceAddress& aAddress, std::chrono::seconds aBound);

// The browser runtime of the shopper form: present and its version. aLibraryDir is the folder the
// library and its helpers are in.
QvTfCheckLine QvTfProbeBrowserRuntime(const std::string& aLibraryDir);

// The environment variables the system's temporary folder comes from, first one first.
std::vector<std::string> QvTfTempFolderVariables();

// The file the module holding aAddress was loaded from ("" when the system cannot tell).
std::string QvTfModulePath(void* aAddress);
