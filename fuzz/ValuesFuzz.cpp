// Date-time, date and amount parsing. The first byte chooses the reader; the rest is its text.
// Each reader either refuses with EQvError or gives a value whose written form reads back to the
// same value (write, read, write gives the same text).
#include <optional>
#include <string>

#include "base/Currency.h"
#include "base/QvDate.h"
#include "core/QvError.h"
#include "base/uQV_Base.h"
#include "fuzz/FuzzCheck.h"

namespace {

void DateTimeRoundTrip(std::string_view aText) {
  TDateTime value = 0;
  try {
    value = ISOToDateTime(aText);
  } catch (const EQvError&) {
    return;
  }
  const std::string written = DateTimeToISO(true, value);
  TDateTime back = 0;
  try {
    back = ISOToDateTime(written);
  } catch (const EQvError& e) {
    QV_FUZZ_CHECK(false, "'%s' read as %.17g, written '%s', which does not read back: %s",
                  std::string(aText).c_str(), value, written.c_str(), e.what());
  }
  QV_FUZZ_CHECK(DateTimeToISO(true, back) == written, "'%s' read as %.17g, written '%s', read back as %.17g",
                std::string(aText).c_str(), value, written.c_str(), back);
}

void DateRoundTrip(std::string_view aText) {
  TDateTime value = 0;
  try {
    value = ISOToDate(aText);
  } catch (const EQvError&) {
    return;
  }
  const std::string written = DateToISO(value);
  TDateTime back = 0;
  try {
    back = ISOToDate(written);
  } catch (const EQvError& e) {
    QV_FUZZ_CHECK(false, "'%s' read as %.17g, written '%s', which does not read back: %s",
                  std::string(aText).c_str(), value, written.c_str(), e.what());
  }
  QV_FUZZ_CHECK(DateToISO(back) == written, "'%s' read as %.17g, written '%s', read back as %.17g",
                std::string(aText).c_str(), value, written.c_str(), back);
}

void AmountRoundTrip(std::string_view aText) {
  const std::optional<Currency> value = Currency::TryParse(aText);
  // Parse is TryParse that throws: they must agree.
  bool parsed = true;
  try {
    QV_FUZZ_CHECK(Currency::Parse(aText) == value, "Parse and TryParse disagree on '%s'", std::string(aText).c_str());
  } catch (const EQvError&) {
    parsed = false;
  }
  QV_FUZZ_CHECK(parsed == value.has_value(), "Parse and TryParse disagree on whether '%s' converts",
                std::string(aText).c_str());
  if (!value) return;
  const std::string written = value->ToString();
  QV_FUZZ_CHECK(CurrToDotStr(*value) == written, "two writers disagree on %lld", static_cast<long long>(value->Raw()));
  const std::optional<Currency> back = Currency::TryParse(written);
  QV_FUZZ_CHECK(back == value, "'%s' read as %lld ten-thousandths, written '%s', which reads back as %s",
                std::string(aText).c_str(), static_cast<long long>(value->Raw()), written.c_str(),
                back ? std::to_string(back->Raw()).c_str() : "nothing");
  // Rounding to cents is idempotent and never moves by more than half a cent.
  const Currency cents = RoundCurrency(2, *value);
  QV_FUZZ_CHECK(RoundCurrency(2, cents) == cents, "rounding %s to cents twice moves it", written.c_str());
  const int64_t moved = cents.Raw() - value->Raw();
  QV_FUZZ_CHECK(moved >= -50 && moved <= 50, "rounding %s to cents gives %s", written.c_str(), cents.ToString().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, std::size_t aSize) {
  if (aSize == 0) return 0;
  const std::string_view text = FuzzText(aData + 1, aSize - 1);
  switch (aData[0] % 3) {
    case 0: DateTimeRoundTrip(text); break;
    case 1: DateRoundTrip(text); break;
    default: AmountRoundTrip(text); break;
  }
  return 0;
}
