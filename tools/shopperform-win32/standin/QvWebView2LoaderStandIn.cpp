// WebView2Loader.dll stand-in, for tests of the Windows shopper form where no browser runtime
// exists (under Wine). It exports the loader's one entry point, reads what the form hands it (the
// user data folder and the environment options, through their interfaces) and lists that on
// standard error, then fails the creation the way the test chooses:
//   QV_STANDIN_LOADER_MODE    "return": the call itself fails with the code (a runtime that is
//                             not installed); "invoke" (default): the completion handler is called
//                             at once with the code and no environment; "async": the same, later,
//                             from the caller's message loop (as the runtime does); "pending": the
//                             handler is kept and never called (a runtime still starting);
//                             "runtime": the creation succeeds with the runtime stand-in
//                             (QvWebView2RuntimeStandIn.cpp), which plays a navigation script.
//   QV_STANDIN_LOADER_RESULT  the code, hexadecimal; 80070002 (file not found) when not set.
#include <windows.h>

#include <cwchar>
#include <string>

#include "tools/shopperform-win32/QvStdErr.h"
#include "tools/shopperform-win32/QvWebView2.h"
#include "tools/shopperform-win32/standin/QvWebView2RuntimeStandIn.h"

namespace {

// The one creation an "async" or "pending" call keeps for later (a stand-in serves one form).
ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* sKeptHandler = nullptr;
HRESULT sKeptCode = S_OK;

void CALLBACK CompleteLater(HWND, UINT, UINT_PTR aTimer, DWORD) {
  KillTimer(nullptr, aTimer);
  if (!sKeptHandler) return;
  auto* handler = sKeptHandler;
  sKeptHandler = nullptr;
  handler->Invoke(sKeptCode, nullptr);
  handler->Release();
}

std::wstring OptionText(ICoreWebView2EnvironmentOptions* aOptions,
                        HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*aGetter)(LPWSTR*)) {
  LPWSTR value = nullptr;
  const HRESULT result = (aOptions->*aGetter)(&value);
  if (FAILED(result)) return L"(failed " + QvHexCode(result) + L")";
  std::wstring text = value ? value : L"(null)";
  CoTaskMemFree(value);
  return text;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
  if (!environmentCreatedHandler) return E_POINTER;
  std::wstring line = L"loader stand-in: browser folder ";
  line += browserExecutableFolder ? browserExecutableFolder : L"(default)";
  line += L"; user data ";
  line += userDataFolder ? userDataFolder : L"(default)";
  if (environmentOptions) {
    BOOL sso = TRUE;
    const HRESULT got = environmentOptions->get_AllowSingleSignOnUsingOSPrimaryAccount(&sso);
    line += L"; target version " +
            OptionText(environmentOptions, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion);
    line += L"; single sign-on " + (FAILED(got) ? L"(failed " + QvHexCode(got) + L")" : std::to_wstring(sso));
  } else {
    line += L"; no options";
  }
  // The runtime talks to the handler through the interface it asks for.
  void* asked = nullptr;
  const HRESULT queried =
      environmentCreatedHandler->QueryInterface(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::kIID, &asked);
  line += L"; handler interface " + QvHexCode(queried);
  QvWriteStdErr(line);
  if (FAILED(queried) || !asked) return E_NOINTERFACE;
  auto* handler = static_cast<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*>(asked);

  HRESULT code = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const std::wstring codeText = QvEnvironmentValue(L"QV_STANDIN_LOADER_RESULT");
  if (!codeText.empty()) code = static_cast<HRESULT>(std::wcstoul(codeText.c_str(), nullptr, 16));
  const std::wstring mode = QvEnvironmentValue(L"QV_STANDIN_LOADER_MODE");
  if (mode == L"return") {
    handler->Release();
    return code;
  }
  if (mode == L"runtime") {
    QvStandInRuntimeCreate(handler);
    handler->Release();
    return S_OK;
  }
  if (mode == L"async" || mode == L"pending") {
    if (sKeptHandler) sKeptHandler->Release();
    sKeptHandler = handler;
    sKeptCode = code;
    if (mode == L"async" && !SetTimer(nullptr, 0, 200, &CompleteLater)) return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
  }
  handler->Invoke(code, nullptr);
  handler->Release();
  return S_OK;
}
