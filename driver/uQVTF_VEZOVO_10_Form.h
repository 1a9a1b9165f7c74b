#pragma once
// Unit uQVTF_VEZOVO_10_Form: the shopper's browser form. The browser runs in a helper program of
// its own (qvshopperform, beside this library), so a crash or hang of the page or of the browser
// engine never reaches the host's process. TTaxFreeForm starts it with the page address and the
// redirect address and waits for it; its exit status is the modal result.
//
// ShowModal blocks its caller (the WebSocket client's event thread while issuing): messages that
// arrive meanwhile are handled after it returns. It never throws.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// The helper program's file name and its exit statuses.
inline constexpr const char* kShopperFormHelper = "qvshopperform";
inline constexpr int kShopperFormExitOK = 0;         // the page went to the redirect address
inline constexpr int kShopperFormExitAbort = 1;      // the window was closed any other way
inline constexpr int kShopperFormExitNoDisplay = 2;  // no display to show a window on
inline constexpr int kShopperFormExitUsage = 3;      // wrong arguments

// The form waits as long as a shopper may need, but not for ever: the bound of the driver's waits
// without a limit of their own, ten minutes. Then the helper is ended and the form counts as
// abandoned.
inline constexpr std::chrono::milliseconds kShopperFormBound{10 * 60 * 1000};

enum class TModalResult { mrOK, mrAbort, mrNoDisplay };

class TTaxFreeForm {
public:
  // aURL: the page to open; aRedirectURL: the address whose navigation ends the form with OK.
  TTaxFreeForm(std::string aURL, std::string aRedirectURL);

  // Where the helper is looked for: beside our module unless set (tests point at the build's).
  void SetHelperPath(std::string aPath) { fHelperPath = std::move(aPath); }
  void SetBound(std::chrono::milliseconds aBound) { fBound = aBound; }
  // Checked while waiting (at least every 50 ms): true ends the helper and the form with mrAbort.
  // The device sets it when it closes.
  void SetCancelled(std::function<bool()> aCancelled) { fCancelled = std::move(aCancelled); }

  // Starts the helper and waits for it. mrOK only when the helper reported the redirect.
  TModalResult ShowModal();
  // Why the form did not end with mrOK (empty after mrOK), for the error text and the log.
  const std::string& Reason() const { return fReason; }
  // What the helper wrote to its standard error, for the log.
  const std::string& HelperLog() const { return fHelperLog; }

  static std::string DefaultHelperPath();

private:
  std::string fURLTONavigate;
  std::string fRedirectURL;
  std::string fHelperPath;
  std::chrono::milliseconds fBound = kShopperFormBound;
  std::function<bool()> fCancelled;
  std::string fReason;
  std::string fHelperLog;
};
