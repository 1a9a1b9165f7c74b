// kDeviceHandler: reading and writing the device configuration of a request.
#include "host/uQvDeviceHandler.h"

#include <charconv>

#include "core/QvError.h"
#include "core/QvUtf.h"
#include "io/QvLogRetention.h"
#include "io/uQVIOHandler.h"
#include "receipt/uQvReceipt_Util.h"

namespace {
std::string Str(pugi::xml_node aParent, std::string_view aName) { return krptUtil::GetNodeValueAsString(aParent, aName); }
int32_t Int(pugi::xml_node aParent, std::string_view aName) { return krptUtil::GetNodeValueAsInteger(aParent, aName); }

// The integer conversion of a parameter value; its message quotes the text.
int32_t ParameterToInt(const std::string& aText) {
  int32_t value = 0;
  const char* first = aText.data();
  const char* last = first + aText.size();
  // std::from_chars refuses a leading '+', so one is stepped over first: "+30" gives 30 and "-5"
  // gives -5. A lone "+" leaves an empty range, which from_chars refuses.
  if (first != last && *first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, value);
  // ec catches text with no digits and values beyond int32_t such as "3000000000". ptr != last
  // catches trailing text such as "30s". Whitespace is not trimmed, so " 30" fails too.
  if (aText.empty() || ec != std::errc() || ptr != last) throw EQvError("'" + aText + "' is not a valid integer value");
  return value;
}

// Depth of the element tree, walked without recursion.
int DocumentDepth(const pugi::xml_document& aDocument, int aLimit) {
  // depth counts levels below a top-level node. Text and other non-element nodes count as
  // children, so <a><b/></a> and <a>x</a> both give 1.
  int depth = 0;
  int deepest = 0;
  pugi::xml_node node = aDocument.first_child();
  while (node) {
    if (node.first_child()) {
      node = node.first_child();
      ++depth;
      if (depth > deepest) deepest = depth;
      // Descent stops once the limit is passed, so any result above aLimit is only a lower bound,
      // not the real depth.
      if (deepest > aLimit) return deepest;
      continue;
    }
    // A leaf with no next sibling climbs until some ancestor has one. Tracing <a><b/></a>: b
    // climbs to a, a climbs to the document, and the walk returns 1.
    while (node && !node.next_sibling()) {
      node = node.parent();
      --depth;
      if (node == aDocument) return deepest;
    }
    // A non-null node here has a next sibling; this step also moves between top-level nodes.
    if (node) node = node.next_sibling();
  }
  return deepest;
}

// A line without '=' is all name: find yields npos and substr keeps the whole line.
std::string_view ParameterName(std::string_view aLine) { return aLine.substr(0, aLine.find('=')); }

// Driver and LogId form the log file's name inside the log folder; nothing in them may lead
// out of it.
void CheckLogNamePart(const char* aWhat, const std::string& aValue) {
  // ".." is refused anywhere, even inside "a..b". Bytes are tested unsigned, so UTF-8 bytes from
  // 0x80 up pass, and so does an empty value.
  bool bad = aValue.find("..") != std::string::npos;
  for (unsigned char c : aValue)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) bad = true;
  if (bad)
    throw EQvError(std::string(aWhat) + " [" + aValue +
                   "] cannot be part of a log file name: path separators, \"..\" and control characters are not allowed");
}
}  // namespace

// On failure aFailure gets the parser's description and the byte offset into aXml. On success
// aFailure is left untouched.
std::unique_ptr<pugi::xml_document> TryParseRequestDocument(std::string_view aXml, std::string& aFailure) {
  auto document = std::make_unique<pugi::xml_document>();
  pugi::xml_parse_result parsed = document->load_buffer(aXml.data(), aXml.size(), krptUtil::kParseOptions, pugi::encoding_utf8);
  if (!parsed) {
    aFailure = std::string("Request is not well-formed XML: ") + parsed.description() + " at offset " +
               std::to_string(parsed.offset);
    return nullptr;
  }
  // DocumentDepth gets the same limit and may stop early, which is enough because only whether the
  // limit was passed matters. 256 levels below the top pass; 257 fail.
  if (DocumentDepth(*document, kMaxRequestDepth) > kMaxRequestDepth) {
    aFailure = "Request is nested too deeply (more than " + std::to_string(kMaxRequestDepth) + " levels)";
    return nullptr;
  }
  return document;
}

std::unique_ptr<pugi::xml_document> ParseRequestDocument(std::string_view aXml) {
  std::string failure;
  std::unique_ptr<pugi::xml_document> document = TryParseRequestDocument(aXml, failure);
  // The failure text becomes an EQvError, so both parsers report a failure with the same words.
  if (!document) throw EQvError(failure);
  return document;
}

// Deserialize, Serialize and CreateIOHandler dereference fConnection without a null test, so it
// must stay set.
kDeviceHandler::kDeviceHandler() : fConnection(std::make_unique<kConnection>()) {}
kDeviceHandler::~kDeviceHandler() = default;

std::unique_ptr<pugi::xml_document> kDeviceHandler::Deserialize(std::string_view aXml) {
  std::unique_ptr<pugi::xml_document> document = ParseRequestDocument(aXml);
  Deserialize(*document);
  return document;
}

void kDeviceHandler::Deserialize(const pugi::xml_document& aDocument) {
  pugi::xml_node root = aDocument.document_element();

  fType = Str(root, "Type");
  fDriver = Str(root, "Driver");
  fMethod = Str(root, "Method");
  fDeviceHandle = Int(root, "Handle");
  fLogId = Str(root, "LogId");

  // Without a Connection element the connection keeps its current settings, except for the
  // parameter overrides at the end.
  if (pugi::xml_node connection = krptUtil::FindChild(root, "Connection")) {
    kConnection& c = *fConnection;
    // The type is read first because the switch below picks the fields by it. Per the header, an
    // unknown type fails the request.
    c.fConnectionType = kConnection::ConvertConnectionType(Str(connection, "Type"));
    c.SetConnectTimeOut(Int(connection, "ConnectTimeout"));
    c.SetReadTimeOut(Int(connection, "ReadTimeout"));
    // Each type reads only its own fields, and the rest keep their previous values. Com reads
    // nothing beyond the type and the timeouts.
    switch (c.fConnectionType) {
      case qvConnectionType::OPOS:
        c.fDeviceName = Str(connection, "DeviceName");
        break;
      case qvConnectionType::TCP:
      case qvConnectionType::HTTP:
        c.fAddress = Str(connection, "Address");
        c.fPort = Int(connection, "Port");
        // TCP and HTTP go on to read the URL, credentials and AuthType as Serial does. The test
        // below keeps the port, speed and framing fields to Serial alone.
        [[fallthrough]];
      case qvConnectionType::Serial:
        c.fURL = Str(connection, "URL");
        c.fUser = Str(connection, "User");
        c.fPassword = Str(connection, "Password");
        c.fAuthType = kConnection::ConvertAuthType(Str(connection, "AuthType"));
        if (c.fConnectionType == qvConnectionType::Serial) {
          c.fSerialPort = Str(connection, "SerialPort");
          c.fSpeed = Int(connection, "Speed");
          c.fDataBits = Int(connection, "DataBits");
          c.fStopBits = Int(connection, "StopBits");
          c.fParity = kConnection::ConvertParity(Str(connection, "Parity"));
        }
        break;
      case qvConnectionType::DLL:
        c.fLibraryName = Str(connection, "LibraryName");
        break;
      case qvConnectionType::Com:
        break;
      case qvConnectionType::Spool:
        c.fPrinterName = Str(connection, "PrinterName");
        break;
    }
  }

  // Lines are appended to fParameters, which is never cleared first. Each element child becomes
  // its lower-cased name, '=' and its value, so a child named HexLog is stored under "hexlog".
  // Non-element children are skipped.
  if (pugi::xml_node parameters = krptUtil::FindChild(root, "Parameters")) {
    for (pugi::xml_node child : parameters.children()) {
      if (child.type() != pugi::node_element) continue;
      // The value of a repeated name is that of its first element.
      fParameters.push_back(AsciiLower(child.name()) + "=" + Str(parameters, child.name()));
    }
  }

  // These run after the Connection element, so a DeviceName or ConnectTimeout parameter overrides
  // it. An empty DeviceName parameter still empties the name, and a ConnectTimeout of "5s" throws
  // EQvError.
  if (ParameterExists("DeviceName")) fConnection->fDeviceName = GetParameter("DeviceName");
  if (ParameterExists("ConnectTimeout")) fConnection->SetConnectTimeOut(ParameterToInt(GetParameter("ConnectTimeout")));
}

// The scan is linear and the first line whose name matches, ignoring case, wins, so later
// duplicates are never reached.
int kDeviceHandler::FindParameter(std::string_view aName) const {
  for (size_t i = 0; i < fParameters.size(); ++i)
    if (SameText(ParameterName(fParameters[i]), aName)) return static_cast<int>(i);
  return -1;
}

std::string kDeviceHandler::GetParameter(std::string_view aName) const {
  const int i = FindParameter(aName);
  // A missing name and an empty value both give the empty text; ParameterExists tells them apart.
  if (i < 0) return std::string();
  const std::string& line = fParameters[static_cast<size_t>(i)];
  // The value is everything after the first '=', so "url=a=b" gives "a=b".
  return line.substr(line.find('=') + 1);
}

bool kDeviceHandler::ParameterExists(std::string_view aName) const { return FindParameter(aName) >= 0; }

void kDeviceHandler::SetParameter(std::string_view aName, std::string_view aValue) {
  const int i = FindParameter(aName);
  // An empty value removes only the first matching line; later duplicates stay.
  if (aValue.empty()) {
    if (i >= 0) fParameters.erase(fParameters.begin() + i);
    return;
  }
  // aName is stored as given, not lower-cased as Deserialize does. Replacing a line keeps its
  // position.
  std::string line = std::string(aName) + "=" + std::string(aValue);
  if (i >= 0)
    fParameters[static_cast<size_t>(i)] = std::move(line);
  else
    fParameters.push_back(std::move(line));
}

std::string kDeviceHandler::Serialize() const {
  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "utf-8";
  pugi::xml_node root = document.append_child("ReceiptPrinterManager");
  root.append_attribute("Version") = "1.0";

  krptUtil::AddNode(root, "Type", fType);
  krptUtil::AddNode(root, "Driver", fDriver);
  krptUtil::AddNode(root, "Method", fMethod);
  krptUtil::AddNode(root, "LogId", fLogId);
  // The handle is left out for the method open in any case ("Open", "OPEN"). Every other method
  // writes it, zero included.
  if (AsciiLower(fMethod) != "open") krptUtil::AddNode(root, "Handle", std::to_string(fDeviceHandle));

  const kConnection& c = *fConnection;
  // Every connection field is written whatever the type, including fields that Deserialize never
  // reads for that type.
  pugi::xml_node connection = krptUtil::AddNode(root, "Connection", "");
  krptUtil::AddNode(connection, "Type", kConnection::ConnectionTypeToString(c.fConnectionType));
  krptUtil::AddNode(connection, "ConnectTimeout", std::to_string(c.fConnectTimeout));
  krptUtil::AddNode(connection, "ReadTimeout", std::to_string(c.fReadTimeout));
  krptUtil::AddNode(connection, "Address", c.fAddress);
  krptUtil::AddNode(connection, "Port", std::to_string(c.fPort));
  krptUtil::AddNode(connection, "URL", c.fURL);
  krptUtil::AddNode(connection, "AuthType", kConnection::AuthTypeToString(c.fAuthType));
  krptUtil::AddNode(connection, "User", c.fUser);
  krptUtil::AddNode(connection, "Password", c.fPassword);
  krptUtil::AddNode(connection, "SerialPort", c.fSerialPort);
  krptUtil::AddNode(connection, "Speed", std::to_string(c.fSpeed));
  krptUtil::AddNode(connection, "DataBits", std::to_string(c.fDataBits));
  krptUtil::AddNode(connection, "Parity", kConnection::ParityToString(c.fParity));
  krptUtil::AddNode(connection, "StopBits", std::to_string(c.fStopBits));
  krptUtil::AddNode(connection, "DeviceName", c.fDeviceName);
  krptUtil::AddNode(connection, "LibraryName", c.fLibraryName);
  krptUtil::AddNode(connection, "PrinterName", c.fPrinterName);

  // Each line becomes an element named by its stored name, which is lower-case after Deserialize.
  pugi::xml_node parameters = krptUtil::AddNode(root, "Parameters", "");
  for (const std::string& line : fParameters) {
    const size_t eq = line.find('=');
    // A line with no '=' becomes an element named by the whole line, with an empty value.
    krptUtil::AddNode(parameters, line.substr(0, eq), eq == std::string::npos ? std::string() : line.substr(eq + 1));
  }

  // The output is indented by two spaces per level.
  return krptUtil::SaveDocument(document, "  ", pugi::format_default);
}

std::unique_ptr<kIOHandler> kDeviceHandler::CreateIOHandler(const std::string& aLogDir) const {
  // Both checks run before the handler is built, so a refused name leaves no handler behind.
  CheckLogNamePart("Driver", fDriver);
  CheckLogNamePart("LogId", fLogId);
  // The name part joins the two with '_': Driver "X1" and LogId "7" give "X1_7".
  std::unique_ptr<kIOHandler> handler = CreateIOHandlerForConnection(*fConnection, fDriver + "_" + fLogId, aLogDir);
  // Only "true", in any case, turns hex logging on; a missing parameter or "1" leaves it off.
  handler->SetHexLog(AsciiLower(GetParameter("HexLog")) == "true");
  // A store's privacy settings; hosts that do not know them never send them.
  handler->SetMaskPersonalData(AsciiLower(GetParameter("MaskPersonalData")) == "true");
  // Only a present parameter changes retention; without one, the handler keeps its own setting.
  if (ParameterExists("LogRetentionDays")) {
    const int days = QvParseRetentionDays(GetParameter("LogRetentionDays"));
    // A negative result marks text outside 0 to 36500. It is logged as an error and still passed
    // on unchanged.
    if (days < 0)
      handler->Debug(let_error, "LogRetentionDays \"" + GetParameter("LogRetentionDays") +
                                    "\" is not a number of days from 0 to 36500: log files are kept");
    handler->SetLogRetentionDays(days);
  }
  return handler;
}
