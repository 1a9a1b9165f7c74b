#pragma once
// The shopper's web page: an HTML form with the shopper's fields, and reading what it posts.
#include <map>
#include <string>
#include <vector>

#include "tools/simulator/SimVoucher.h"

// The form's field names, which are the member names of the shopper object.
extern const char* const kSimShopperFields[13];

// The page for aShopper, posting to aAction: the sale (articles, total and refund in the store's
// currency) above the shopper's fields; countries by name, the fields in one aligned column.
// aAutoSubmitMs >= 0 adds a script that submits the form that many milliseconds after loading.
// Every value is HTML-escaped. The posted values are what the service expects: countries as their
// numeric codes, the date of birth as yyyy-mm-dd.
std::string SimShopperPageHtml(const SimShopper& aShopper, const SimStore& aStore,
                               const std::vector<SimVoucherLine>& aLines, const std::string& aAction,
                               int aAutoSubmitMs);

// application/x-www-form-urlencoded -> name/value (the last of a repeated name wins).
std::map<std::string, std::string> SimParseForm(const std::string& aBody);

// Copies the posted fields that are present into aShopper.
void SimApplyForm(const std::map<std::string, std::string>& aForm, SimShopper& aShopper);

std::string SimEscapeHtml(const std::string& aText);
// aText with every byte that is not part of a valid UTF-8 sequence replaced by '?'.
std::string SimValidUtf8(const std::string& aText);
