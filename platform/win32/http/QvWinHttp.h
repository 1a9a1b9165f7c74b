#pragma once
// Shared WinHTTP pieces of the WebSocket client and the HTTP client: text conversion, error
// texts, and a session with the system's proxy settings and TLS 1.2 at least.
#include <windows.h>
#include <winhttp.h>

#include <string>

std::wstring QvWideFromUtf8(const std::string& aText);
std::string QvUtf8FromWide(const wchar_t* aText, int aLength = -1);

// "The message (error 12029)" for a WinHTTP or system error code.
std::string QvWinHttpErrorText(DWORD aError);

// Names the flags of a WINHTTP_CALLBACK_STATUS_SECURE_FAILURE ("certificate not trusted", ...).
std::string QvWinHttpSecureFailureText(DWORD aFlags);

// Opens a WinHTTP session (asynchronous when aAsync) using the system's proxy configuration and
// allowing TLS 1.2 and newer only. Returns nullptr and sets aWhy on failure.
HINTERNET QvWinHttpOpenSession(bool aAsync, std::string& aWhy);

// Applies the current user's explicit proxy setting to a request when the session could not use
// the automatic proxy of the system (older Windows). Failures leave the request direct.
void QvWinHttpApplyUserProxy(HINTERNET aRequest);
