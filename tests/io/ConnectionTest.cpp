/*
 * Checks that kConnection has the expected defaults, that its timeout setters guard against bad
 * values, and that it converts connection type, parity and HTTP auth type to and from text. It
 * then checks that CreateIOHandlerForConnection builds the channel class that matches each
 * connection type. Parsing ignores letter case but does not trim spaces, and writing always gives
 * upper case. Failures come back as EQvError, and ErrorOf turns them into text that the tests
 * compare. The OPOS control variable is set by a namespace-scope initializer, so it is in place
 * before any test body runs.
 */
#include <gtest/gtest.h>

#include "core/QvError.h"
#include "io/uQVIOHandler.h"
#include "platform/QvEnvironment.h"
#include "tests/base/TempFolder.h"

namespace {

// The OPOS channel is made only with a control library: the tests' one is the simulator's.
[[maybe_unused]] const bool gOposControl = QvSetEnvironmentValue("QV_OPOS_CONTROL", QV_OPOS_SIMULATOR);

// Returns the EQvError text, or "<no error>" when the call does not throw, so a missing throw
// shows up as a plain mismatch. Exceptions of any other type pass through and fail the test.
template <typename F>
std::string ErrorOf(F&& aCall) {
  try {
    aCall();
  } catch (const EQvError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(Connection, DefaultsAreOposNoneNoAuthAndOneSecondTimeOuts) {
  kConnection c;
  EXPECT_EQ(c.ConnectionType(), qvConnectionType::OPOS);
  EXPECT_EQ(c.AuthType(), at_None);
  EXPECT_EQ(c.Parity(), qvParity::None);
  EXPECT_EQ(c.ConnectTimeOut(), 1000);
  EXPECT_EQ(c.ReadTimeOut(), 1000);
  EXPECT_EQ(c.Port(), 0);
  EXPECT_TRUE(c.URL().empty());
}

// Zero and negative values leave the earlier value (1000) in place. A value of 1 is accepted, so
// the smallest valid timeout is 1.
TEST(Connection, TimeOutSettersIgnoreZeroAndNegative) {
  kConnection c;
  for (int bad : {0, -5}) {
    c.SetConnectTimeOut(bad);
    c.SetReadTimeOut(bad);
    EXPECT_EQ(c.ConnectTimeOut(), 1000) << bad;
    EXPECT_EQ(c.ReadTimeOut(), 1000) << bad;
  }
  c.SetConnectTimeOut(2500);
  c.SetReadTimeOut(1);
  // Reads the fields directly to show that the setters store the value unchanged, with no rounding
  // up to a minimum.
  EXPECT_EQ(c.fConnectTimeout, 2500);
  EXPECT_EQ(c.fReadTimeout, 1);
}

TEST(Connection, ConnectionTypeSpellings) {
  const struct {
    const char* text;
    qvConnectionType value;
    const char* written;
  } cases[] = {
      {"opos", qvConnectionType::OPOS, "OPOS"},     {"TCP", qvConnectionType::TCP, "TCP"},
      {"Http", qvConnectionType::HTTP, "HTTP"},     {"Serial", qvConnectionType::Serial, "SERIAL"},
      {"SERIAL", qvConnectionType::Serial, "SERIAL"}, {"serial", qvConnectionType::Serial, "SERIAL"},
      {"dLL", qvConnectionType::DLL, "DLL"},        {"com", qvConnectionType::Com, "COM"},
      {"SPOOL", qvConnectionType::Spool, "SPOOL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kConnection::ConvertConnectionType(c.text), c.value) << c.text;
    EXPECT_EQ(kConnection::ConnectionTypeToString(c.value), c.written) << c.text;
    EXPECT_EQ(kConnection::ConvertConnectionType(kConnection::ConnectionTypeToString(c.value)), c.value);
  }
}

// The message puts the input in verbatim between "Type "/"Parity " and " is not valid". For
// example, " serial" gives two spaces in a row, which shows there is no trimming. "mark" is
// refused as a parity too.
TEST(Connection, InvalidConnectionTypeAndParityNameTheTextAsGiven) {
  const struct {
    const char* text;
    const char* type_error;
    const char* parity_error;
  } cases[] = {
      {" serial", "Connection Type  serial is not valid", "Connection Parity  serial is not valid"},
      {"rs232", "Connection Type rs232 is not valid", "Connection Parity rs232 is not valid"},
      {"", "Connection Type  is not valid", "Connection Parity  is not valid"},
      {"tcp ", "Connection Type tcp  is not valid", "Connection Parity tcp  is not valid"},
      {"mark", "Connection Type mark is not valid", "Connection Parity mark is not valid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { kConnection::ConvertConnectionType(c.text); }), c.type_error);
    EXPECT_EQ(ErrorOf([&] { kConnection::ConvertParity(c.text); }), c.parity_error);
  }
}

TEST(Connection, ParityAndAuthSpellings) {
  EXPECT_EQ(kConnection::ConvertParity("ODD"), qvParity::Odd);
  EXPECT_EQ(kConnection::ConvertParity("even"), qvParity::Even);
  EXPECT_EQ(kConnection::ConvertParity("None"), qvParity::None);
  EXPECT_EQ(kConnection::ParityToString(qvParity::None), "NONE");
  EXPECT_EQ(kConnection::ParityToString(qvParity::Even), "EVEN");
  EXPECT_EQ(kConnection::ParityToString(qvParity::Odd), "ODD");

  // Unlike the type and parity parsers, ConvertAuthType never throws. Unknown, empty or
  // space-prefixed text all become at_None.
  const struct {
    const char* text;
    qvHTTPAuthType value;
  } auth[] = {{"Bearer", at_Bearer}, {"BASIC", at_Basic}, {"digest", at_Digest}, {"none", at_None},
              {"ntlm", at_None},     {"", at_None},       {" basic", at_None}};
  for (const auto& a : auth) EXPECT_EQ(kConnection::ConvertAuthType(a.text), a.value) << a.text;
  EXPECT_EQ(kConnection::AuthTypeToString(at_None), "NONE");
  EXPECT_EQ(kConnection::AuthTypeToString(at_Basic), "BASIC");
  EXPECT_EQ(kConnection::AuthTypeToString(at_Digest), "DIGEST");
  EXPECT_EQ(kConnection::AuthTypeToString(at_Bearer), "BEARER");
}

// One kConnection is reused for every case, with URL, serial, library and printer fields all
// filled, so whichever channel gets built finds what it needs.
TEST(IOHandlerFactory, EachConnectionTypeGetsItsChannel) {
  TempFolder tmp;
  kConnection c;
  c.SetURL("wss://127.0.0.1:9/ws");
  c.SetSerialPort("COM1");
  c.SetStopBits(1);
  c.SetLibraryName("qvplatform_testlib.dll");
  c.SetPrinterName("Receipts");
  const std::pair<qvConnectionType, const char*> cases[] = {
      {qvConnectionType::OPOS, "kIOHandler_OPOS"},     {qvConnectionType::TCP, "kIOHandler_TCP"},
      {qvConnectionType::HTTP, "kIOHandler_HTTP"},     {qvConnectionType::Serial, "kIOHandler_Serial"},
      {qvConnectionType::DLL, "kIOHandler_Dll"},       {qvConnectionType::Com, "kIOHandler_Com"},
      {qvConnectionType::Spool, "kIOHandler_Spool"}};
  for (const auto& [type, className] : cases) {
    c.SetConnectionType(type);
    auto handler = CreateIOHandlerForConnection(c, "DRV_1", tmp.Path());
    EXPECT_EQ(handler->ClassName(), className);
    // A prefix test: rfind(..., 0) == 0 only when the log name starts with the folder joined to
    // "DRV_1_".
    EXPECT_EQ(handler->GetLogFileName().rfind(tmp / "DRV_1_", 0), 0u);
  }
  c.SetConnectionType(qvConnectionType::HTTP);
  // The URL reaches the HTTP channel as given, including a wss scheme.
  EXPECT_EQ(dynamic_cast<kIOHandler_HTTP&>(*CreateIOHandlerForConnection(c, "", "")).URL(), "wss://127.0.0.1:9/ws");
}

TEST(IOHandlerFactory, AConnectionLeftUnfilledIsAnOposChannelWithOneSecondTimeOuts) {
  auto handler = CreateIOHandlerForConnection(kConnection(), "", "");
  ASSERT_NE(dynamic_cast<kIOHandler_OPOS*>(handler.get()), nullptr);
  EXPECT_EQ(handler->ConnectTimeout(), 1000);
  EXPECT_EQ(handler->ReadTimeout(), 1000);
}

// A channel that throws while it is being built makes the factory throw. For the DLL case only the
// prefix is compared, because the library-load message goes on with more text after the fixed
// part.
TEST(IOHandlerFactory, AChannelThatCannotBeBuiltRefusesTheDevice) {
  kConnection c;
  c.SetConnectionType(qvConnectionType::Serial);
  c.SetSerialPort("COM1");
  c.SetStopBits(0);
  EXPECT_EQ(ErrorOf([&] { CreateIOHandlerForConnection(c, "", ""); }), "Stop Bits 0 invalid");
  c.SetConnectionType(qvConnectionType::DLL);
  c.SetLibraryName("qv_no_such_library.dll");
  EXPECT_EQ(ErrorOf([&] { CreateIOHandlerForConnection(c, "", ""); }).rfind("Unable to Load Library qv_no_such_library.dll. ", 0),
            0u);
}

}  // namespace
