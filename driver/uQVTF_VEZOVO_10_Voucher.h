#pragma once
// Unit uQVTF_VEZOVO_10_Voucher: the output of an issued, reprinted or voided voucher. A PDF voucher
// is saved in the temporary folder and handed to the desktop's viewer; a text voucher is turned
// into non-fiscal receipts and printed through the receipt printer manager library.
//
// Runs on the WebSocket client's event thread, one voucher at a time (an instance is not meant for
// two threads at once). Every failure is raised as EQvError with a message naming the cause; the
// caller keeps the voucher number and reports the error.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/QvDate.h"

class kIOHandler;
class kNFReceipt;

// What the device copied from its creating request for the output.
struct kVezovoVoucherSettings {
  std::string LogId;
  bool LayoutExists = false;
  std::string Layout;
  // The seventeen FP texts, FPType to FPProtocol, in the order of the request's settings.
  std::vector<std::string> PrinterSettings;
};

// Largest file.buffer accepted, in characters: a voucher is a page or two, so anything this big is
// not one, and it is refused before it is decoded.
inline constexpr size_t kMaxVoucherBufferSize = 32u * 1024 * 1024;
inline constexpr const char* kPrinterManagerLibrary = "QvReceiptPrinterManager.dll";
inline constexpr const char* kLogoFileName = "VezovoLogo.bmp";

class kVezovoVoucherOutput {
public:
  kVezovoVoucherOutput(kIOHandler& aLog, kVezovoVoucherSettings aSettings);
  ~kVezovoVoucherOutput();
  kVezovoVoucherOutput(const kVezovoVoucherOutput&) = delete;
  kVezovoVoucherOutput& operator=(const kVezovoVoucherOutput&) = delete;

  // The reply's file.format decides: "PDF" saves and opens, "TXT" prints. Any other format raises
  // "Unknown voucher format ..." and outputs nothing.
  void OutputVoucher(const std::string& aFormat, const std::string& aVoucherNumber, const std::string& aBuffer);

  // Decodes the Base64 buffer (strictly: RFC 4648 alphabet, padding only at the end) and writes it
  // to GetVoucherFileName, atomically and private to the user, then opens it. Returns the path.
  std::string SavePdfVoucher(const std::string& aVoucherNumber, const std::string& aBuffer);
  // Prints the coded line list: one print job per page end, the rest in a last job.
  void PrintTextVoucher(const std::string& aBuffer);

  // <temp>TFPL_<number>_<yyyymmddhhnnss>.pdf. A number that could lead the name out of the
  // temporary folder (a separator, "..", a control character) raises an error.
  static std::string GetVoucherFileName(const std::string& aVoucherNumber);
  static std::string GetVoucherFileName(const std::string& aVoucherNumber, const QvDateParts& aNow);
  // Hands the file to the desktop's viewer (detached; its failure is ignored).
  void OpenDocument(const std::string& aPath);
  // Strict RFC 4648 Base64; raises "Voucher file.buffer is not valid Base64 ..." otherwise.
  static std::string DecodeBase64(std::string_view aText);

  // One coded line into the receipt of the running PrintTextVoucher (code 13 prints a page).
  void AddVoucherLine(const std::string& aText);
  // The printer-manager command as text (built with the XML library, so values are escaped).
  std::string PrinterCommandText(const kNFReceipt* aReceipt, const std::string& aMethod, int32_t aHandle) const;
  // Builds the command, passes it to PrintOnGeneric, and returns the handle it yields.
  int32_t BuildPrinterCommand(const kNFReceipt* aReceipt, const std::string& aMethod, int32_t aHandle);
  // Logs the command (password masked), calls the manager's Process; the reply's Handle when its
  // Error is "False", else -1. A missing library or export raises the error of the contract.
  int32_t PrintOnGeneric(const std::string& aCommand);
  // The command text with the receipt printer's password replaced by asterisks, for the log.
  static std::string MaskPassword(const std::string& aCommand);
  // Control characters shown as \xNN and long texts cut, for error messages.
  static std::string NormalizeForMessage(const std::string& aText);
  // Writes the Logo resource to <temp>VezovoLogo.bmp and returns that path.
  static std::string WriteLogoFile();

  // The receipt the running PrintTextVoucher gathers lines in (tests look at it).
  kNFReceipt* Receipt() const { return fReceipt.get(); }

private:
  kIOHandler& fLog;
  kVezovoVoucherSettings fSettings;
  std::unique_ptr<kNFReceipt> fReceipt;
  int32_t fHandle = -1;
};
