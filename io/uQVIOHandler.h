#pragma once
// Unit uQVIOHandler: connection settings, the I/O handler base and its channel classes.
#include <memory>
#include <string>

#include "io/uQVIOHandler_Base.h"
#include "io/uQVIOHandler_Connection.h"
#include "io/uQVIOHandler_Dll.h"
#include "io/uQVIOHandler_HTTP.h"
#include "io/uQVIOHandler_OPOS.h"
#include "io/uQVIOHandler_Serial.h"
#include "io/uQVIOHandler_Spool.h"
#include "io/uQVIOHandler_TCP.h"

// Creates the handler class of the connection's type with its log aDirectory/aFileName_yyyymmdd.log.
// The handler's own construction errors (a library that does not load, a bad serial setting)
// pass to the caller.
std::unique_ptr<kIOHandler> CreateIOHandlerForConnection(const kConnection& aConnection, const std::string& aFileName,
                                                         const std::string& aDirectory);
