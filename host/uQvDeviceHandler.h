#pragma once
// Unit uQvDeviceHandler: the device configuration of a request (driver key, log identifier,
// handle, connection and named parameters), read from and written to its XML document.
#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

class kConnection;
class kIOHandler;

// Requests above this size are refused before parsing (code units of the host's UTF-16 text,
// so 16 MiB of it), and so are documents nested deeper than kMaxRequestDepth: no real request
// comes near either, and both bound the work a malformed request can cause.
inline constexpr size_t kMaxRequestLength = 8u * 1024u * 1024u;
inline constexpr int kMaxRequestDepth = 256;

class kDeviceHandler {
public:
  kDeviceHandler();
  virtual ~kDeviceHandler();
  kDeviceHandler(const kDeviceHandler&) = delete;
  kDeviceHandler& operator=(const kDeviceHandler&) = delete;

  std::string fType;
  std::string fDriver;
  std::string fMethod;
  std::unique_ptr<kConnection> fConnection;
  int32_t fDeviceHandle = 0;
  // "name=value" lines in document order; names lower-cased when read from a document.
  std::vector<std::string> fParameters;
  std::string fLogId;

  // Parses the request (UTF-8) and fills the fields; returns the document for further reading.
  // Fails on malformed XML, an unknown connection type or parity and a non-integer number.
  std::unique_ptr<pugi::xml_document> Deserialize(std::string_view aXml);
  // The same from a request parsed already.
  void Deserialize(const pugi::xml_document& aDocument);

  // Names compare ignoring case; the first line of a name wins.
  std::string GetParameter(std::string_view aName) const;
  bool ParameterExists(std::string_view aName) const;
  // Replaces the value of aName or appends a line; an empty value removes the line.
  void SetParameter(std::string_view aName, std::string_view aValue);

  // The configuration document, root ReceiptPrinterManager, with an XML declaration.
  std::string Serialize() const;

  // A new I/O handler of the connection's type logging to aLogDir/Driver_LogId_yyyymmdd.log.
  // Refuses a Driver or LogId that would take the log file out of aLogDir.
  std::unique_ptr<kIOHandler> CreateIOHandler(const std::string& aLogDir) const;

private:
  // Index of the first line named aName, or -1.
  int FindParameter(std::string_view aName) const;
};

// Parses request text into a document; fails with a clear message on malformed or too deeply
// nested XML. Shared by every reader of request text (the code-page step reads it too).
std::unique_ptr<pugi::xml_document> ParseRequestDocument(std::string_view aXml);
// The same without an exception: null, with that message in aFailure. Malformed text is the
// commonest failure a request meets, and unwinding for it cost more than the rest of its answer.
std::unique_ptr<pugi::xml_document> TryParseRequestDocument(std::string_view aXml, std::string& aFailure);
