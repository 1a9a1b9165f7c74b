/*
 * Helpers for the PRINT tests. SetUp sends every opened document to a script that appends its path
 * to a list file, and sends printer jobs and the helper's data into the test's temporary folder.
 * The builders wrap a fixed sale receipt in a PRINT request and pass it to the library. The
 * readers poll the opened list, the simulator's SEND lines and the record file, because output can
 * arrive after PRINT has answered.
 */
#include "tests/integration/PrintSession.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

void PrintSession::SetUp() {
  DriverSession::SetUp();
  // The opener records the path it is handed instead of showing it.
  fOpenedList = TempDir() + "opened.txt";
  const std::string opener = WriteTempFile("opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + fOpenedList + "'\n");
  ::chmod(opener.c_str(), 0755);
  ::setenv("QV_OPEN_COMMAND", opener.c_str(), 1);
  fs::create_directories(TempDir() + "jobs");
  ::setenv("QV_PRINTER_OUTPUT_DIR", (TempDir() + "jobs").c_str(), 1);
  // The helper keeps its browser data in the test's folder.
  ::setenv("XDG_DATA_HOME", (TempDir() + "data").c_str(), 1);
}

std::string PrintSession::PrintParameters() {
  return DefaultParameters() + "<CustomsClassification>GEN</CustomsClassification>";
}

std::string PrintSession::PrintRequest(int aHandle, const std::string& aReceipt) {
  return "<ReceiptPrinterManager><Driver>QVTF_VEZOVO_10</Driver><Handle>" + std::to_string(aHandle) +
         "</Handle><Parameters/>" + aReceipt + "</ReceiptPrinterManager>";
}

ExportReply PrintSession::RunPrint(int aHandle, const std::string& aReceipt) {
  return Library().Call("PRINT", PrintRequest(aHandle, aReceipt));
}

std::string PrintSession::SimpleReceipt(const std::string& aDateTime) {
  // The same custom attributes block is repeated on the sale line and on the payment: store S1,
  // till 2, receipt 45, at aDateTime.
  const std::string key = "<CustomAttributes><TXFStoreCode>S1</TXFStoreCode><TXFTillCode>2</TXFTillCode>"
                          "<TXFReceiptNumber>45</TXFReceiptNumber><TXFReceiptDateTime>" +
                          aDateTime + "</TXFReceiptDateTime></CustomAttributes>";
  return "<Receipt><Type>Sale</Type><StoreCode>S1</StoreCode><TillCode>2</TillCode><Number>45</Number><DateTime>" +
         aDateTime +
         "</DateTime><ExternalReference>FISC-45</ExternalReference>"
         "<CustomerName>Anna</CustomerName><CustomerSurname>Keller</CustomerSurname><CustomerCountry>CH</CustomerCountry>"
         "<CustomerIdType>Passport</CustomerIdType><CustomerIdNumber>X123</CustomerIdNumber>"
         "<CustomerIdCountry>CH</CustomerIdCountry><CustomerDateOfBirth>1985-04-12</CustomerDateOfBirth>"
         "<Lines><ProductSale><Code>BAG</Code><Description>Bag</Description><Quantity>1</Quantity><TaxCode>A</TaxCode>"
         "<Price>200</Price><Amount>200</Amount>" +
         key +
         "</ProductSale></Lines><Taxes><Tax><Type>VAT</Type><Code>A</Code><Rate>22</Rate></Tax></Taxes>"
         "<Payments><Payment><Type>Cash</Type><Amount>200</Amount>" +
         key + "</Payment></Payments></Receipt>";
}

std::vector<std::string> PrintSession::OpenedFiles(size_t aAtLeast) const {
  // The opener runs detached: it may record its file a moment after PRINT has answered.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<std::string> files = ReadLines(fOpenedList);
  // Polls every 20 ms for up to 5 s, until at least aAtLeast paths are listed. At the deadline it
  // returns whatever is there, so callers compare the count themselves. With aAtLeast 0 the file
  // is read only once.
  while (files.size() < aAtLeast && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    files = ReadLines(fOpenedList);
  }
  return files;
}

std::string PrintSession::SentDatas(const SimulatorProcess& aSim, const std::string& aType) {
  // The simulator's output is drained by a thread of the test: its reply line may be read a
  // moment after the driver has answered the host.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    // Each round rescans all output lines from the start and takes the first SEND whose Type
    // matches. After 5 s without a match it returns an empty string.
    for (const std::string& line : aSim.OutputLines()) {
      if (line.rfind("SEND ", 0) != 0) continue;
      const size_t json = line.find('{');
      if (json == std::string::npos) continue;
      // Parsing with exceptions off turns text that is not JSON into a value that is not an
      // object, so such a line is skipped rather than ending the test.
      const nlohmann::json message = nlohmann::json::parse(line.substr(json), nullptr, false);
      if (message.is_object() && message.value("Type", "") == aType) return message["Datas"].dump();
    }
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::string> PrintSession::Recorded(const std::string& aType) const {
  std::vector<std::string> found;
  for (const std::string& line : ReadLines(RecordFile()))
    if (line.rfind("{\"Type\":\"" + aType + "\"", 0) == 0) found.push_back(line);
  return found;
}

std::string DecodeBase64ForTest(const std::string& aText) {
  // EVP_DecodeBlock writes 3 bytes for every 4 input characters. The 3 extra bytes are spare room.
  std::string out(aText.size() / 4 * 3 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(aText.data()), static_cast<int>(aText.size()));
  // Input that is not valid base64 gives an empty result, the same as an empty input.
  if (n < 0) return {};
  size_t length = static_cast<size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (!aText.empty() && aText.back() == '=') --length;
  // Example: 8 characters ending in "==" decode to n = 6, and both checks trim it to 4 real bytes.
  if (aText.size() > 1 && aText[aText.size() - 2] == '=') --length;
  out.resize(length);
  return out;
}
