/*
 * Converts the connection's type, parity and HTTP authentication kind between their enum values
 * and their text forms. The readers lower-case the input and match it exactly. An unknown type or
 * parity raises EQvError, while an unknown authentication text falls back to at_None. The writers
 * return upper-case words, or an empty string for a value outside the enumerators.
 */
#include "io/uQVIOHandler_Connection.h"

#include "core/QvError.h"
#include "core/QvUtf.h"

qvConnectionType kConnection::ConvertConnectionType(const std::string& aString) {
  const std::string s = AsciiLower(aString);
  if (s == "opos") return qvConnectionType::OPOS;
  if (s == "tcp") return qvConnectionType::TCP;
  if (s == "http") return qvConnectionType::HTTP;
  if (s == "serial") return qvConnectionType::Serial;
  if (s == "dll") return qvConnectionType::DLL;
  if (s == "com") return qvConnectionType::Com;
  if (s == "spool") return qvConnectionType::Spool;
  // The message shows the text as given, not lower-cased.
  throw EQvError("Connection Type " + aString + " is not valid");
}

std::string kConnection::ConnectionTypeToString(qvConnectionType aValue) {
  switch (aValue) {
    case qvConnectionType::OPOS: return "OPOS";
    case qvConnectionType::TCP: return "TCP";
    case qvConnectionType::HTTP: return "HTTP";
    case qvConnectionType::Serial: return "SERIAL";
    case qvConnectionType::DLL: return "DLL";
    case qvConnectionType::Com: return "COM";
    case qvConnectionType::Spool: return "SPOOL";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer.
  return {};
}

qvParity kConnection::ConvertParity(const std::string& aString) {
  const std::string s = AsciiLower(aString);
  if (s == "none") return qvParity::None;
  if (s == "even") return qvParity::Even;
  if (s == "odd") return qvParity::Odd;
  throw EQvError("Connection Parity " + aString + " is not valid");
}

std::string kConnection::ParityToString(qvParity aValue) {
  switch (aValue) {
    case qvParity::None: return "NONE";
    case qvParity::Even: return "EVEN";
    case qvParity::Odd: return "ODD";
  }
  // As for the connection type, only an unlisted value gets here.
  return {};
}

qvHTTPAuthType kConnection::ConvertAuthType(const std::string& aString) {
  const std::string s = AsciiLower(aString);
  if (s == "basic") return at_Basic;
  if (s == "digest") return at_Digest;
  if (s == "bearer") return at_Bearer;
  // Unlike the other two readers this never throws; an empty text also gives at_None.
  return at_None;
}

std::string kConnection::AuthTypeToString(qvHTTPAuthType aValue) {
  switch (aValue) {
    case at_None: return "NONE";
    case at_Basic: return "BASIC";
    case at_Digest: return "DIGEST";
    case at_Bearer: return "BEARER";
  }
  return {};
}
