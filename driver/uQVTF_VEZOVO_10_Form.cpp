#include "driver/uQVTF_VEZOVO_10_Form.h"

#include <utility>

#include "platform/QvFiles.h"
#include "platform/QvPaths.h"
#include "platform/QvProcess.h"

namespace {

// The last non-empty line of the helper's standard error: its own reason, when it gave one.
std::string LastLine(const std::string& aText) {
  size_t end = aText.find_last_not_of("\r\n");
  if (end == std::string::npos) return {};
  size_t start = aText.find_last_of('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  return aText.substr(start, end - start + 1);
}

}  // namespace

TTaxFreeForm::TTaxFreeForm(std::string aURL, std::string aRedirectURL)
    : fURLTONavigate(std::move(aURL)), fRedirectURL(std::move(aRedirectURL)), fHelperPath(DefaultHelperPath()) {}

std::string TTaxFreeForm::DefaultHelperPath() { return QvModuleDir() + QvProgramFileName(kShopperFormHelper); }

TModalResult TTaxFreeForm::ShowModal() {
  fReason.clear();
  fHelperLog.clear();
  try {
    if (!QvFileExists(fHelperPath)) {
      fReason = "The shopper form helper " + fHelperPath + " is missing";
      return TModalResult::mrAbort;
    }
    QvChildProcess helper;
    std::string error;
    if (!helper.Start(fHelperPath, {fURLTONavigate, fRedirectURL}, error)) {
      fReason = "The shopper form could not be shown: " + error;
      return TModalResult::mrAbort;
    }
    const QvChildEnd end = helper.Wait(fBound, fCancelled);
    fHelperLog = helper.StdErr();
    switch (end) {
      case QvChildEnd::Cancelled:
        fReason = "The shopper form was ended because the device is closing";
        return TModalResult::mrAbort;
      case QvChildEnd::TimedOut:
        fReason = "The shopper form was not completed within " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(fBound).count()) + " s";
        return TModalResult::mrAbort;
      case QvChildEnd::Signalled:
        fReason = "The shopper form helper ended with signal " + std::to_string(helper.ExitCode());
        return TModalResult::mrAbort;
      case QvChildEnd::Exited:
        break;
    }
    switch (helper.ExitCode()) {
      case kShopperFormExitOK:
        return TModalResult::mrOK;
      case kShopperFormExitAbort:
        fReason = "The shopper form was closed before it was completed";
        return TModalResult::mrAbort;
      case kShopperFormExitNoDisplay: {
        const std::string why = LastLine(fHelperLog);
        fReason = "The shopper form cannot be shown: no display" + (why.empty() ? std::string() : " (" + why + ")");
        return TModalResult::mrNoDisplay;
      }
      default: {
        const std::string why = LastLine(fHelperLog);
        fReason = "The shopper form helper failed with exit status " + std::to_string(helper.ExitCode()) +
                  (why.empty() ? std::string() : " (" + why + ")");
        return TModalResult::mrAbort;
      }
    }
  } catch (const std::exception& e) {
    fReason = std::string("The shopper form failed: ") + e.what();
  } catch (...) {
    fReason = "The shopper form failed";
  }
  return TModalResult::mrAbort;
}
