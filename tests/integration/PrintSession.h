#pragma once
// Issuing through the exports: PRINT requests, the receipts they carry, and what the tests watch
// (the opener's hand-over, the simulator's replies, the helper process).
#include <chrono>
#include <string>
#include <vector>

#include "tests/integration/DriverSession.h"

class PrintSession : public DriverSession {
protected:
  void SetUp() override;

  // The issuing parameters: DefaultParameters plus the customs classification.
  static std::string PrintParameters();
  static std::string PrintRequest(int aHandle, const std::string& aReceipt);
  ExportReply RunPrint(int aHandle, const std::string& aReceipt);

  // A one-line receipt of the sale S1/2/45 at aDateTime (yyyy-mm-ddThh:nn:ss), with a shopper.
  static std::string SimpleReceipt(const std::string& aDateTime);

  // The files the opener (QV_OPEN_COMMAND) was handed, waiting a few seconds for the first.
  std::vector<std::string> OpenedFiles(size_t aAtLeast = 1) const;
  // The Datas of the first reply of that Type the simulator sent (needs --verbose), as JSON text;
  // waits up to 5 s for the line, "" without one.
  static std::string SentDatas(const SimulatorProcess& aSim, const std::string& aType);
  // The recorded messages of that Type, in order.
  std::vector<std::string> Recorded(const std::string& aType) const;

  std::string fOpenedList;  // the opener appends each path here
};

// Strict Base64 decoding for the checks (OpenSSL, independent of the driver's own).
std::string DecodeBase64ForTest(const std::string& aText);
