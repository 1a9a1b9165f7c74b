/*
 * Maps a connection's type to the matching handler class and builds it with the same file name and
 * directory. Each case returns a newly owned handler, and errors raised while constructing it,
 * such as a library that will not load, pass straight to the caller.
 */
#include "core/QvError.h"
#include "io/uQVIOHandler.h"

std::unique_ptr<kIOHandler> CreateIOHandlerForConnection(const kConnection& aConnection, const std::string& aFileName,
                                                         const std::string& aDirectory) {
  // Every enumerator has its own case and there is no default, so a compiler can warn when a type
  // is added without a handler.
  switch (aConnection.fConnectionType) {
    case qvConnectionType::OPOS:
      return std::make_unique<kIOHandler_OPOS>(&aConnection, aFileName, aDirectory);
    case qvConnectionType::TCP:
      return std::make_unique<kIOHandler_TCP>(&aConnection, aFileName, aDirectory);
    case qvConnectionType::HTTP:
      return std::make_unique<kIOHandler_HTTP>(&aConnection, aFileName, aDirectory);
    case qvConnectionType::Serial:
      return std::make_unique<kIOHandler_Serial>(&aConnection, aFileName, aDirectory);
    case qvConnectionType::DLL:
      return std::make_unique<kIOHandler_Dll>(&aConnection, aFileName, aDirectory);
    case qvConnectionType::Com:
      return std::make_unique<kIOHandler_Com>(&aConnection, aFileName, aDirectory);
    case qvConnectionType::Spool:
      return std::make_unique<kIOHandler_Spool>(&aConnection, aFileName, aDirectory);
  }
  // Only reachable with a value outside the enumeration.
  throw EQvError("Connection Type " + std::to_string(static_cast<int>(aConnection.fConnectionType)) + " is not valid");
}
