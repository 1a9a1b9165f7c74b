#pragma once
// Framework base: stateless utilities shared by the whole system. The application object, the
// JSON accessors and the folder helpers are declared further down.
#include <string>
#include <string_view>

#include "base/Currency.h"
#include "base/QvDate.h"
#include "core/QvError.h"
#include "core/QvUtf.h"
#include "base/uQV_Base_Defs.h"

// Shortest plain decimal form with "." ("1234.5", "-0.0001", "0").
std::string CurrToDotStr(Currency aValue);
// "True" / "False".
std::string BoolToText(bool aValue);
// Whether the text converts to a floating-point number under the process's number format.
bool IsNumeric(std::string_view aText);
// Mode 2 (the only one used): two decimals, halves away from zero. Other modes return the amount.
Currency RoundCurrency(int aMode, Currency aValue);
// Field aIndex (from 1) of the text split at aSeparator; with aRestOfLine everything from the
// start of that field to the end, later separators included. Empty when there is no such field.
std::string GetToken(std::string_view aText, int aIndex, char aSeparator, bool aRestOfLine = false);

#include <vector>

// The value of a command-line switch of the host: the first argument (after the program name)
// that equals aName or starts with aName + ":" or aName + "=", compared case-insensitively.
// With aWhole the argument as written, else what follows the separator. Empty without a match.
std::string GetCommandLineSwitch(const std::string& aName, bool aWhole);
// The same over a given argument list (program name excluded).
std::string GetCommandLineSwitch(const std::vector<std::string>& aArguments, const std::string& aName, bool aWhole);
// Folder of the host executable, with a trailing separator.
std::string GetApplicationDir();
// The LogFiles folder, with a trailing separator: beside the host executable when this process
// can write there, else the same name under the user's state folder (an installed host's folder
// is usually read-only). Decided once per process; the move is announced once on standard error.
std::string GetLogFilesDir();
// The notice about a moved LogFiles folder, empty when it lies beside the executable.
std::string GetLogFilesNotice();
// The host executable's file name without its extension.
std::string GetApplicationName();
// The user's temporary folder with a trailing separator; empty when the system cannot tell.
std::string GetTempDirectory();
// In batch mode to the application log; otherwise a modal box with an OK button (where the
// platform has none, to standard error and the application log).
void ShowMessageOrLog(tQV_MessageType aEntryType, const std::string& aMessage);

#include "base/uQV_Base_Application.h"
#include "base/uQV_JSONUtils.h"
