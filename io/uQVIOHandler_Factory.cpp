#include "base/QvError.h"
#include "io/uQVIOHandler.h"

std::unique_ptr<kIOHandler> CreateIOHandlerForConnection(const kConnection& aConnection, const std::string& aFileName,
                                                         const std::string& aDirectory) {
  switch (aConnection.fConnectionType) {
    case qvConnectionType::HTTP:
      return std::make_unique<kIOHandler_HTTP>(&aConnection, aFileName, aDirectory);
    case qvConnectionType::TCP:
      return std::make_unique<kIOHandler_TCP>(&aConnection, aFileName, aDirectory);
    case qvConnectionType::Serial:
      return std::make_unique<kIOHandler_Serial>(&aConnection, aFileName, aDirectory);
    case qvConnectionType::DLL:
      return std::make_unique<kIOHandler_Dll>(&aConnection, aFileName, aDirectory);
    case qvConnectionType::Com:
      return std::make_unique<kIOHandler_Com>(&aConnection, aFileName, aDirectory);
    case qvConnectionType::OPOS:
      return std::make_unique<kIOHandler_OPOS>(&aConnection, aFileName, aDirectory);
    case qvConnectionType::Spool:
      break;
  }
  // These channels come with their own handler classes; until then a device of that type
  // cannot be created at all rather than run without a channel.
  throw EQvError("Connection type " + kConnection::ConnectionTypeToString(aConnection.fConnectionType) +
                 " is not supported by this build");
}
