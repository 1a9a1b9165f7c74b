#pragma once
// Unit uQVTF_VEZOVO_10_Form: the shopper's browser form. The browser runs in a helper program of
// its own (qvshopperform, beside this library), so a crash or hang of the page or of the browser
// engine never reaches the host's process. TTaxFreeForm starts it with the page address and the
// redirect address and waits for it; its exit status is the modal result.
//
// The helper may be started before the page address is known (Prestart): its browser then starts
// up, hidden, while the service prepares the page, and ShowModal(address) only hands it the
// address. A form whose address never comes is ended with Abandon (or its destruction) without a
// window ever showing.
//
// ShowModal blocks its caller (the WebSocket client's event thread while issuing): messages that
// arrive meanwhile are handled after it returns. Nothing here throws. One thread at a time uses a
// form (the driver hands it over under its lock).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QvChildProcess;
enum class QvChildEnd;

// The helper program's file name and its exit statuses.
inline constexpr const char* kShopperFormHelper = "qvshopperform";
inline constexpr int kShopperFormExitOK = 0;         // the page went to the redirect address
inline constexpr int kShopperFormExitAbort = 1;      // the window was closed any other way
inline constexpr int kShopperFormExitNoDisplay = 2;  // no display to show a window on
inline constexpr int kShopperFormExitUsage = 3;      // wrong arguments
// In place of the page address: the helper starts hidden and reads the address from its standard
// input (up to end of file), then shows the window.
inline constexpr const char* kShopperFormPageFromInput = "--page-from-stdin";

// The form waits as long as a shopper may need, but not for ever: the bound of the driver's waits
// without a limit of their own, ten minutes. Then the helper is ended and the form counts as
// abandoned.
inline constexpr std::chrono::milliseconds kShopperFormBound{10 * 60 * 1000};

// mrFailed: the form could not be shown at all (its helper missing or not started), which is not
// the shopper's doing; Reason() says what and where. A helper that ends any other way than with
// the redirect is the shopper's abort.
enum class TModalResult { mrOK, mrAbort, mrNoDisplay, mrFailed };

class TTaxFreeForm {
public:
  // aURL: the page to open; aRedirectURL: the address whose navigation ends the form with OK.
  TTaxFreeForm(std::string aURL, std::string aRedirectURL);
  // A form whose page address comes later, to ShowModal(aURL).
  explicit TTaxFreeForm(std::string aRedirectURL);
  ~TTaxFreeForm();
  TTaxFreeForm(const TTaxFreeForm&) = delete;
  TTaxFreeForm& operator=(const TTaxFreeForm&) = delete;

  // Where the helper is looked for: beside our module unless set (tests point at the build's).
  void SetHelperPath(std::string aPath) { fHelperPath = std::move(aPath); }
  void SetBound(std::chrono::milliseconds aBound) { fBound = aBound; }
  // Checked while waiting (at least every 50 ms): true ends the helper and the form with mrAbort.
  // The device sets it when it closes.
  void SetCancelled(std::function<bool()> aCancelled) { fCancelled = std::move(aCancelled); }

  // Starts the helper waiting for the page address, its window hidden. A helper that cannot be
  // started is not an error yet: ShowModal then starts one as without Prestart and reports why.
  void Prestart();
  // Whether a pre-started helper is there to take the address.
  bool Prestarted() const;
  // "The shopper form helper <path> is missing" when it is, else "".
  std::string HelperMissing() const;
  // Ends a pre-started helper that was never given an address (killed and reaped, no window);
  // what it wrote is kept in HelperLog.
  void Abandon();

  // Starts the helper and waits for it. mrOK only when the helper reported the redirect.
  TModalResult ShowModal();
  // The same for the page aURL: hands it to the pre-started helper, or starts one with it.
  TModalResult ShowModal(const std::string& aURL);
  // Why the form did not end with mrOK (empty after mrOK), for the error text and the log.
  const std::string& Reason() const { return fReason; }
  // What the helper wrote to its standard error, for the log.
  const std::string& HelperLog() const { return fHelperLog; }

  static std::string DefaultHelperPath();

private:
  // The modal result of the helper's end (and its log).
  TModalResult Ended(QvChildEnd aEnd);

  std::unique_ptr<QvChildProcess> fHelper;
  std::string fURLTONavigate;
  std::string fRedirectURL;
  std::string fHelperPath;
  std::chrono::milliseconds fBound = kShopperFormBound;
  std::function<bool()> fCancelled;
  std::string fReason;
  std::string fHelperLog;
};
