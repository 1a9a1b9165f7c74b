#pragma once
// Library channel: loads a device vendor's library for the handler's lifetime; the device looks
// up the library's functions through GetAddress and calls them itself.
#include <string>

#include "io/uQVIOHandler_Base.h"
#include "platform/QvLibrary.h"

class kIOHandler_Dll : public kIOHandler {
public:
  // Raises "Unable to Load Library <name>. <system text> [<code>]" when the library cannot be
  // loaded (the STOP line is still written).
  kIOHandler_Dll(const kConnection* aConnection, const std::string& aFileName, const std::string& aDirectory);
  kIOHandler_Dll(const kConnection& aConnection, const std::string& aFileName, const std::string& aDirectory)
      : kIOHandler_Dll(&aConnection, aFileName, aDirectory) {}
  // Unloads the library: addresses from GetAddress are invalid afterwards.
  ~kIOHandler_Dll() override;

  // Nothing is sent; the device calls the library itself.
  bool Write(const std::string& aMessage) override { return true; }
  std::string ClassName() const override { return "kIOHandler_Dll"; }

  // The library's exported function aProcName; raises "Unable to get address for procedure <name>".
  void* GetAddress(const std::string& aProcName);
  QvLibraryHandle LibraryHandle() const { return fLibraryHandle; }

private:
  QvLibraryHandle fLibraryHandle = nullptr;
};

// A device driven through a COM object it manages itself: the channel adds nothing and does nothing.
class kIOHandler_Com : public kIOHandler {
public:
  using kIOHandler::kIOHandler;
  kIOHandler_Com(const kConnection& aConnection, const std::string& aFileName, const std::string& aDirectory)
      : kIOHandler(&aConnection, aFileName, aDirectory) {}

  // Nothing is sent, and the device hears so.
  bool Write(const std::string& aMessage) override { return false; }
  std::string ClassName() const override { return "kIOHandler_Com"; }
};
