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

TTaxFreeForm::TTaxFreeForm(std::string aRedirectURL) : TTaxFreeForm(std::string(), std::move(aRedirectURL)) {}

TTaxFreeForm::~TTaxFreeForm() = default;  // a helper still running is killed and reaped with fHelper

std::string TTaxFreeForm::DefaultHelperPath() { return QvModuleDir() + QvProgramFileName(kShopperFormHelper); }

void TTaxFreeForm::Prestart() {
  try {
    Abandon();
    if (!QvFileExists(fHelperPath)) return;
    auto helper = std::make_unique<QvChildProcess>();
    std::string error;
    if (helper->StartWithInput(fHelperPath, {kShopperFormPageFromInput, fRedirectURL}, error))
      fHelper = std::move(helper);
  } catch (...) {
    fHelper.reset();  // ShowModal starts the helper the usual way and says what fails
  }
}

bool TTaxFreeForm::Prestarted() const { return fHelper != nullptr && fHelper->Running(); }

std::string TTaxFreeForm::HelperMissing() const {
  return QvFileExists(fHelperPath) ? std::string() : "The shopper form helper " + fHelperPath + " is missing";
}

void TTaxFreeForm::Abandon() {
  if (!fHelper) return;
  fHelper->Kill();
  fHelperLog = fHelper->StdErr();
  fHelper.reset();
}

TModalResult TTaxFreeForm::ShowModal() { return ShowModal(fURLTONavigate); }

TModalResult TTaxFreeForm::ShowModal(const std::string& aURL) {
  fURLTONavigate = aURL;
  fReason.clear();
  fHelperLog.clear();
  try {
    std::string error;
    if (Prestarted()) {
      if (fHelper->SendInput(fURLTONavigate, error)) {
        return Ended(fHelper->Wait(fBound, fCancelled));
      }
      // A helper that has already ended tells why through its exit status. No display, or
      // arguments it refuses, would be the same for a new one; any other end (a warm helper that
      // has lost its display connection or crashed while it waited, long before this shopper)
      // is no verdict on this form: a new helper is started with the page.
      const QvChildEnd end = fHelper->Wait(std::chrono::seconds(2));
      if (end == QvChildEnd::TimedOut) {
        fHelperLog = fHelper->StdErr();
        fReason = "The shopper form could not be handed its page: " + error;
        return TModalResult::mrFailed;
      }
      const bool verdict = end == QvChildEnd::Exited && (fHelper->ExitCode() == kShopperFormExitNoDisplay ||
                                                         fHelper->ExitCode() == kShopperFormExitUsage);
      if (verdict) return Ended(end);
      const std::string earlier = fHelper->StdErr();
      fHelper.reset();
      const TModalResult result = ShowModal(fURLTONavigate);
      fHelperLog = "the waiting helper had ended; a new one was started\n" + earlier + fHelperLog;
      return result;
    }
    fReason = HelperMissing();
    if (!fReason.empty()) return TModalResult::mrFailed;
    fHelper = std::make_unique<QvChildProcess>();
    if (!fHelper->Start(fHelperPath, {fURLTONavigate, fRedirectURL}, error)) {
      fReason = "The shopper form could not be shown: " + error;
      return TModalResult::mrFailed;
    }
    return Ended(fHelper->Wait(fBound, fCancelled));
  } catch (const std::exception& e) {
    fReason = std::string("The shopper form failed: ") + e.what();
  } catch (...) {
    fReason = "The shopper form failed";
  }
  return TModalResult::mrFailed;
}

TModalResult TTaxFreeForm::Ended(QvChildEnd aEnd) {
  QvChildProcess& helper = *fHelper;
  fHelperLog = helper.StdErr();
  switch (aEnd) {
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
}
