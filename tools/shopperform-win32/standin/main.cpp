// qvshopperform_standin.exe: the shopper form helper's stand-in for tests where no browser can
// run (under Wine). It takes the real helper's command line and ends with an exit status the test
// chooses, so the driver's side of the contract (finding the helper beside the library, passing
// the page and redirect addresses, reading the exit status and the reason) is tested for real.
// Installed beside the library under the helper's name (qvshopperform.exe) by the tests.
//
// As the helper, it takes "--page-from-stdin" in place of the page address: the address is then
// read from standard input up to end of file (one trailing line break dropped); none ends it with
// 1, one longer than 128 KiB with 3.
//
//   QV_SHOPPERFORM_TRACE     set: the call is listed on standard error, as the real helper lists
//                            navigations; a value other than "1" also names a file (a Windows
//                            path) the same line is appended to.
//   QV_STANDIN_FORM_EXIT     the exit status, 0 when not set (0 OK, 1 aborted, 2 cannot show).
//   QV_STANDIN_FORM_STDERR   a line written to standard error before ending (the helper's reason).
//   QV_STANDIN_FORM_DELAY_MS how long to stay open first (at most ten minutes), so a test can
//                            end the form from the driver's side.
#include <windows.h>

#include <cerrno>
#include <cwchar>
#include <string>

#include "driver/uQVTF_VEZOVO_10_Form.h"
#include "tools/shopperform-win32/QvStdErr.h"

namespace {

// A misconfigured test must not pass for an abort or an OK.
constexpr int kBadSetting = 125;
constexpr unsigned long kMaxDelayMs = 10UL * 60UL * 1000UL;
constexpr const wchar_t* kPageFromInput = L"--page-from-stdin";
constexpr size_t kMaxPageAddress = 128 * 1024;

// Standard input up to its end, as UTF-8; false when longer than kMaxPageAddress.
bool ReadPageAddress(std::wstring& aAddress) {
  std::string text;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input && input != INVALID_HANDLE_VALUE) {
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
      text.append(buffer, read);
      if (text.size() > kMaxPageAddress) return false;
    }
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  aAddress.assign(length > 0 ? static_cast<size_t>(length) : 0, L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), aAddress.data(), length);
  return true;
}

bool ParseNumber(const std::wstring& aText, unsigned long aMax, unsigned long& aValue) {
  if (aText.empty()) return false;
  wchar_t* end = nullptr;
  errno = 0;
  const unsigned long value = std::wcstoul(aText.c_str(), &end, 10);
  if (errno != 0 || !end || *end != L'\0' || aText[0] == L'-' || value > aMax) return false;
  aValue = value;
  return true;
}

bool AppendLine(const std::wstring& aPath, const std::wstring& aLine) {
  HANDLE file = CreateFileW(aPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::wstring line = aLine + L"\n";
  const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string utf8(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), size, nullptr, nullptr);
  DWORD written = 0;
  const BOOL ok = WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == utf8.size();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || !*argv[1] || !*argv[2]) {
    QvWriteStdErr(L"usage: qvshopperform <page address> <redirect address>");
    return kShopperFormExitUsage;
  }
  bool tracing = false;
  const std::wstring trace = QvEnvironmentValue(L"QV_SHOPPERFORM_TRACE", &tracing);
  std::wstring page = argv[1];
  const bool fromInput = page == kPageFromInput;
  // The helper's traced steps that a browserless stand-in really takes.
  QvTraceStep(L"started (process " + std::to_wstring(GetCurrentProcessId()) + L")" +
              (fromInput ? L", the page address to come on standard input" : L""));
  if (fromInput) {
    QvTraceStep(L"waiting for the page address");
    if (!ReadPageAddress(page)) {
      QvWriteStdErr(L"page address longer than " + std::to_wstring(kMaxPageAddress) + L" bytes");
      return kShopperFormExitUsage;
    }
    if (page.empty()) {
      QvTraceStep(L"no page address: ending without a window");
      if (tracing) QvWriteStdErr(L"shopper form stand-in: no page address");
      return kShopperFormExitAbort;
    }
    QvTraceStep(L"page address received");
  }
  if (tracing) {
    const std::wstring line = L"shopper form stand-in: page " + page + L" redirect " + argv[2];
    QvWriteStdErr(line);
    if (!trace.empty() && trace != L"1" && !AppendLine(trace, line)) {
      QvWriteStdErr(L"cannot append to the trace file " + trace + L": " + QvHexCode(HRESULT_FROM_WIN32(GetLastError())));
      return kBadSetting;
    }
  }

  unsigned long exitCode = kShopperFormExitOK;
  bool set = false;
  const std::wstring exitText = QvEnvironmentValue(L"QV_STANDIN_FORM_EXIT", &set);
  if (set && !ParseNumber(exitText, 255, exitCode)) {
    QvWriteStdErr(L"QV_STANDIN_FORM_EXIT is not an exit status: " + exitText);
    return kBadSetting;
  }
  unsigned long delayMs = 0;
  const std::wstring delayText = QvEnvironmentValue(L"QV_STANDIN_FORM_DELAY_MS", &set);
  if (set && !ParseNumber(delayText, kMaxDelayMs, delayMs)) {
    QvWriteStdErr(L"QV_STANDIN_FORM_DELAY_MS is not a delay up to ten minutes: " + delayText);
    return kBadSetting;
  }
  if (delayMs > 0) Sleep(delayMs);

  const std::wstring reason = QvEnvironmentValue(L"QV_STANDIN_FORM_STDERR");
  if (!reason.empty()) QvWriteStdErr(reason);
  return static_cast<int>(exitCode);
}
