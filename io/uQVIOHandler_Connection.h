#pragma once
// Connection settings of a device's I/O channel, filled from the request's Connection block.
#include <cstdint>
#include <string>

#include "platform/uQV_HTTPClient.h"

// Which handler class a connection selects.
enum class qvConnectionType { OPOS, TCP, HTTP, Serial, DLL, Com, Spool };
enum class qvParity { None, Even, Odd };
// How the spooler channel prints (raw job or a page).
enum class qvSpoolOutputType { Raw, Normal };

class kConnection {
public:
  kConnection() = default;

  std::string fAddress;
  int32_t fPort = 0;
  std::string fURL;
  qvHTTPAuthType fAuthType = at_None;
  std::string fUser;
  std::string fPassword;
  std::string fSerialPort;
  int32_t fSpeed = 0;
  int32_t fDataBits = 0;
  qvParity fParity = qvParity::None;
  int32_t fStopBits = 0;
  std::string fDeviceName;
  std::string fLibraryName;
  std::string fPrinterName;
  qvConnectionType fConnectionType = qvConnectionType::OPOS;
  int32_t fConnectTimeout = 1000;
  int32_t fReadTimeout = 1000;

  qvConnectionType ConnectionType() const { return fConnectionType; }
  void SetConnectionType(qvConnectionType aValue) { fConnectionType = aValue; }
  const std::string& Address() const { return fAddress; }
  void SetAddress(const std::string& aValue) { fAddress = aValue; }
  int32_t Port() const { return fPort; }
  void SetPort(int32_t aValue) { fPort = aValue; }
  const std::string& URL() const { return fURL; }
  void SetURL(const std::string& aValue) { fURL = aValue; }
  qvHTTPAuthType AuthType() const { return fAuthType; }
  void SetAuthType(qvHTTPAuthType aValue) { fAuthType = aValue; }
  const std::string& User() const { return fUser; }
  void SetUser(const std::string& aValue) { fUser = aValue; }
  const std::string& Password() const { return fPassword; }
  void SetPassword(const std::string& aValue) { fPassword = aValue; }
  const std::string& SerialPort() const { return fSerialPort; }
  void SetSerialPort(const std::string& aValue) { fSerialPort = aValue; }
  int32_t Speed() const { return fSpeed; }
  void SetSpeed(int32_t aValue) { fSpeed = aValue; }
  int32_t DataBits() const { return fDataBits; }
  void SetDataBits(int32_t aValue) { fDataBits = aValue; }
  qvParity Parity() const { return fParity; }
  void SetParity(qvParity aValue) { fParity = aValue; }
  int32_t StopBits() const { return fStopBits; }
  void SetStopBits(int32_t aValue) { fStopBits = aValue; }
  const std::string& DeviceName() const { return fDeviceName; }
  void SetDeviceName(const std::string& aValue) { fDeviceName = aValue; }
  const std::string& LibraryName() const { return fLibraryName; }
  void SetLibraryName(const std::string& aValue) { fLibraryName = aValue; }
  const std::string& PrinterName() const { return fPrinterName; }
  void SetPrinterName(const std::string& aValue) { fPrinterName = aValue; }

  // A time-out of 0 or less is ignored, so neither can be switched off through these.
  int32_t ConnectTimeOut() const { return fConnectTimeout; }
  void SetConnectTimeOut(int32_t aValue) { if (aValue > 0) fConnectTimeout = aValue; }
  int32_t ReadTimeOut() const { return fReadTimeout; }
  void SetReadTimeOut(int32_t aValue) { if (aValue > 0) fReadTimeout = aValue; }

  // Text forms. The readers compare the lower-cased text exactly (no trimming); the writers give
  // the upper-case words the configuration document writes back.
  // Raises "Connection Type <text> is not valid".
  static qvConnectionType ConvertConnectionType(const std::string& aString);
  static std::string ConnectionTypeToString(qvConnectionType aValue);
  // Raises "Connection Parity <text> is not valid".
  static qvParity ConvertParity(const std::string& aString);
  static std::string ParityToString(qvParity aValue);
  // Unknown text means no authentication.
  static qvHTTPAuthType ConvertAuthType(const std::string& aString);
  static std::string AuthTypeToString(qvHTTPAuthType aValue);
};
