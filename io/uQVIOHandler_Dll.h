#pragma once
// Library channel: loads a device vendor's library for the handler's lifetime; the device looks
// up the library's functions through GetAddress and calls them itself.
#include <string>
#include <vector>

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

  bool GetConnected() override { return true; }
  bool Disconnect() override { return true; }
  void ClearBuffers() override {}
  // Nothing is sent.
  bool Write(const std::string& aMessage) override { return true; }
  std::string ReadUpTo(const std::vector<uint8_t>& aChars) override { return {}; }
  std::string ReadChars(int32_t aCharsNum) override { return {}; }
  std::string ReadAll() override;
  std::string DecodeError(int32_t aErrorCode) override { return {}; }
  bool InputBufferContainsData() override;
  void SetParameter(const std::string& aName, const std::string& aValue) override {}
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

  bool GetConnected() override { return true; }
  bool Disconnect() override { return true; }
  void ClearBuffers() override {}
  // Nothing is sent.
  bool Write(const std::string& aMessage) override { return false; }
  std::string ReadUpTo(const std::vector<uint8_t>& aChars) override { return {}; }
  std::string ReadChars(int32_t aCharsNum) override { return {}; }
  std::string ReadAll() override;
  std::string DecodeError(int32_t aErrorCode) override { return {}; }
  bool InputBufferContainsData() override;
  void SetParameter(const std::string& aName, const std::string& aValue) override {}
  std::string ClassName() const override { return "kIOHandler_Com"; }
};
