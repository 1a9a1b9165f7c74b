// The driver version text, from this library's own version history.
#include "core/QvError.h"
#include "base/uQV_Base.h"
#include "host/uQvTaxFree.h"
#include "platform/QvLocale.h"

std::string kTaxFreeDevice::GetDriverVersion() {
  const tQV_Application* app = gApplication;
  if (app == nullptr) throw EQvError("The application object does not exist");
  const tQV_ApplicationInfo& info = app->Info();
  const QvDateParts date = DecodeDateTime(info.ReleaseDate());
  return "Version " + info.Version() + " - " + QvFormatShortDate(date.Year, date.Month, date.Day);
}
