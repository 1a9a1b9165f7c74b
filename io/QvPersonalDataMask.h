#pragma once
// The shopper's personal data in a log text, masked for stores that log with MaskPersonalData on:
// the values of the shopper's fields (names, address, document number, date of birth, e-mail,
// mobile number, fiscal code) become ********, as JSON members ("lastName":"x", also inside a
// JSON text carried as a string, \"lastName\":\"x\") and as XML elements (<CustomerSurname>x<).
// A voucher's printed text (the service's "buffer", the print document's <line>, a printer
// command's <Value>) is masked whole, as it shows the shopper. Everything else stays, the voucher number and the amounts included, so that a support desk can
// still follow an operation.
#include <string>

std::string MaskPersonalData(const std::string& aText);
