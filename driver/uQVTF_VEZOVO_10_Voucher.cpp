/*
 * Turns a voucher from the service into output: a PDF buffer is Base64-decoded, written in one
 * step under a checked name in the temporary folder and opened, while a text buffer is parsed as a
 * list of coded lines, checked as a whole, then turned into non-fiscal receipt lines sent as XML
 * commands to a printer manager library. PrintTextVoucher opens a job, AddVoucherLine fills
 * fReceipt and, on a page end, prints and reopens, and PrintTextVoucher prints the rest and
 * closes. fReceipt and fHandle carry that job between them and are reset when it ends or fails.
 * PrintOnGeneric loads the library under gManagerLock, logs each command with its password masked
 * and reads the handle from the reply.
 */
#include "driver/uQVTF_VEZOVO_10_Voucher.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <utility>

#include <pugixml.hpp>

#include "core/QvError.h"
#include "core/QvUtf.h"
#include "base/uQV_Base_Defs.h"
#include "host/QvBstr.h"
#include "include/QVTaxFree.h"
#include "io/uQVIOHandler_Base.h"
#include "platform/QvDigest.h"
#include "platform/QvLibrary.h"
#include "platform/QvPaths.h"
#include "platform/QvPrivateFiles.h"
#include "platform/QvProcess.h"
#include "platform/QvResources.h"
#include "receipt/uQvReceipt.h"
#include "receipt/uQvReceipt_Util.h"

namespace {

// The printer manager's export has the calling convention and strings of our own exports (stdcall
// and OLE strings on Windows).
using ProcessFunction = qvtf_operation_fn;

// The printer manager stays loaded for the rest of the process once a device has used it.
std::mutex gManagerLock;
// Read and set only while gManagerLock is held; no code here ever unloads it.
QvLibraryHandle gManager = nullptr;

// The order matches fSettings.PrinterSettings index by index (0 to 15); index 16, just past this
// list, holds the Protocol, which PrinterCommandText writes under Parameters instead.
const char* const kConnectionElements[] = {"Type", "ConnectTimeout", "ReadTimeout", "Address", "Port", "URL",
                                           "AuthType", "User", "Password", "SerialPort", "Speed", "DataBits",
                                           "Parity", "StopBits", "LibraryName", "PrinterName"};
constexpr size_t kConnectionCount = sizeof(kConnectionElements) / sizeof(kConnectionElements[0]);

// pugixml escapes the value when the document is saved, so settings or line texts holding '<' or
// '&' cannot break the command.
void AddText(pugi::xml_node aParent, const char* aName, const std::string& aValue) {
  aParent.append_child(aName).text().set(aValue.c_str());
}

// Characters in reverse order (code points, so a multi-byte character stays whole).
std::string Reversed(const std::string& aText) {
  // Works on UTF-16 so surrogate pairs can be seen: walking backwards, a low surrogate preceded by
  // a high one is emitted as high then low. For example, "a" followed by an emoji (units a, D83D,
  // DE00) becomes D83D, DE00, a, still a valid pair.
  std::u16string units = Utf8ToUtf16(aText);
  std::u16string out;
  out.reserve(units.size());
  // i is decremented at the top of each pass, so index 0 is handled and the unsigned counter never
  // wraps below zero.
  for (size_t i = units.size(); i > 0;) {
    --i;
    if (i > 0 && units[i] >= 0xDC00 && units[i] <= 0xDFFF && units[i - 1] >= 0xD800 && units[i - 1] <= 0xDBFF) {
      out.push_back(units[i - 1]);
      out.push_back(units[i]);
      --i;
    } else {
      out.push_back(units[i]);
    }
  }
  return Utf16ToUtf8(out);
}

struct TextStyle {
  qvReceiptMessageLineAlignment Alignment;
  int32_t Size;
  qvReceiptMessageLineEffectSet Effects;
};

// The plain text codes and their layout; 12, 15 and 61 differ only in their content.
bool TextStyleOf(const std::string& aCode, TextStyle& aStyle) {
  // A linear search over thirteen entries; a code not listed returns false and leaves aStyle
  // untouched.
  static const std::pair<const char*, TextStyle> kStyles[] = {
      {"02", {la_left, 2, {le_bold}}},   {"03", {la_left, 2, {le_underline}}},   {"04", {la_left, 1, {le_underline}}},
      {"05", {la_left, 1, {}}},          {"06", {la_left, 1, {le_bold}}},        {"07", {la_left, 1, {le_doublewidth}}},
      {"08", {la_right, 1, {}}},         {"09", {la_center, 1, {}}},             {"10", {la_center, 2, {le_bold}}},
      {"12", {la_left, 1, {}}},          {"14", {la_left, 1, {}}},               {"15", {la_left, 1, {}}},
      {"61", {la_left, 1, {}}},
  };
  for (const auto& [code, style] : kStyles)
    if (aCode == code) {
      aStyle = style;
      return true;
    }
  return false;
}

// Codes the table names but that add nothing; anything else is unknown and logged as such.
bool IsSilentCode(const std::string& aCode) {
  for (const char* code : {"50", "51", "70", "71", "72"})
    if (aCode == code) return true;
  return false;
}

// Both separators are refused on every platform; ".." is checked by the caller, since it needs two
// characters.
bool IsForbiddenInFileName(unsigned char c) { return c < 0x20 || c == 0x7F || c == '/' || c == '\\'; }

}  // namespace

kVezovoVoucherOutput::kVezovoVoucherOutput(kIOHandler& aLog, kVezovoVoucherSettings aSettings)
    : fLog(aLog), fSettings(std::move(aSettings)) {
  // Makes indexes 0 to kConnectionCount (seventeen texts) always valid in PrinterCommandText:
  // missing settings become empty elements, and any extra ones are dropped.
  fSettings.PrinterSettings.resize(kConnectionCount + 1);
}

kVezovoVoucherOutput::~kVezovoVoucherOutput() = default;

void kVezovoVoucherOutput::OutputVoucher(const std::string& aFormat, const std::string& aVoucherNumber,
                                         const std::string& aBuffer) {
  // The match is exact and case-sensitive, so "pdf" reaches the error.
  if (aFormat == "PDF")
    SavePdfVoucher(aVoucherNumber, aBuffer);
  else if (aFormat == "TXT")
    PrintTextVoucher(aBuffer);
  else
    throw EQvError("Unknown voucher format \"" + aFormat + "\" of voucher " + aVoucherNumber +
                   ": nothing was output (PDF or TXT expected)");
}

std::string kVezovoVoucherOutput::GetVoucherFileName(const std::string& aVoucherNumber) {
  // Uses the current local time; the other overload takes the time as an argument so the stamp can
  // be fixed.
  return GetVoucherFileName(aVoucherNumber, NowLocalParts());
}

std::string kVezovoVoucherOutput::GetVoucherFileName(const std::string& aVoucherNumber, const QvDateParts& aNow) {
  // The number comes from the service; it must not steer the file out of the temporary folder.
  const bool forbidden = aVoucherNumber.find("..") != std::string::npos ||
                         std::any_of(aVoucherNumber.begin(), aVoucherNumber.end(),
                                     [](char c) { return IsForbiddenInFileName(static_cast<unsigned char>(c)); });
  if (forbidden)
    throw EQvError("Voucher number \"" + NormalizeForMessage(aVoucherNumber) +
                   "\" cannot be part of a file name (path separator, \"..\" or control character): the PDF "
                   "voucher was not saved");
  char stamp[32];
  // Each part is reduced to its field width so the stamp stays fourteen digits; a year of 12345 is
  // written as 2345.
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", aNow.Year % 10000, aNow.Month % 100,
                aNow.Day % 100, aNow.Hour % 100, aNow.Minute % 100, aNow.Second % 100);
  return QvTempDir() + "TFPL_" + aVoucherNumber + "_" + stamp + ".pdf";
}

std::string kVezovoVoucherOutput::NormalizeForMessage(const std::string& aText) {
  std::string out;
  for (unsigned char c : aText) {
    // Control characters and DEL become \xNN so a message stays on one readable line; a newline
    // shows as "\x0A".
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
    // The length is checked after each character is added, so the result can pass 80 by up to four
    // characters (one escape) before "..." is appended.
    if (out.size() > 80) return out + "...";
  }
  return out;
}

std::string kVezovoVoucherOutput::DecodeBase64(std::string_view aText) {
  const size_t n = aText.size();
  // The size is refused before decoding, so an oversized buffer never gets a decoded copy.
  if (n > kMaxVoucherBufferSize)
    throw EQvError("Voucher file.buffer is too large (" + std::to_string(n) + " characters, at most " +
                   std::to_string(kMaxVoucherBufferSize) + ")");
  std::string out;
  size_t bad = 0;
  if (!QvBase64Decode(aText, out, bad)) {
    // A bad position equal to the input length is read as the length error; any other value is the
    // index of the first offending character.
    if (bad == n) throw EQvError("Voucher file.buffer is not valid Base64: its length is not a multiple of 4");
    throw EQvError("Voucher file.buffer is not valid Base64: unexpected character at position " + std::to_string(bad));
  }
  return out;
}

std::string kVezovoVoucherOutput::SavePdfVoucher(const std::string& aVoucherNumber, const std::string& aBuffer) {
  // The name is checked and the buffer decoded before anything is written, so a bad number or bad
  // Base64 leaves no file behind.
  const std::string path = GetVoucherFileName(aVoucherNumber);
  const std::string bytes = DecodeBase64(aBuffer);
  std::string error;
  // A new private file renamed over the name: a viewer never sees half a voucher, and an earlier
  // file of that name is replaced in the same step.
  if (!QvReplaceFileAtomically(path, bytes, error))
    throw EQvError("PDF voucher " + aVoucherNumber + " could not be saved: " + error);
  fLog.WriteLog(let_info, "PDF voucher", path + " (" + std::to_string(bytes.size()) + " bytes)");
  OpenDocument(path);
  return path;
}

void kVezovoVoucherOutput::OpenDocument(const std::string& aPath) { QvShellOpen(aPath); }

std::string kVezovoVoucherOutput::WriteLogoFile() {
  // The logo always goes to the same file name in the temporary folder, so each call replaces the
  // previous copy.
  std::optional<std::string> logo = QvLoadResourceData("Logo");
  if (!logo) throw EQvError("The Logo resource is missing from this build");
  const std::string path = QvTempDir() + kLogoFileName;
  std::string error;
  if (!QvReplaceFileAtomically(path, *logo, error)) throw EQvError("The voucher logo could not be written: " + error);
  return path;
}

void kVezovoVoucherOutput::PrintTextVoucher(const std::string& aBuffer) {
  if (aBuffer.size() > kMaxVoucherBufferSize)
    throw EQvError("Text voucher is too large (" + std::to_string(aBuffer.size()) + " characters, at most " +
                   std::to_string(kMaxVoucherBufferSize) + "): nothing was printed");
  pugi::xml_document doc;
  // The wrapper turns the sibling line elements into one document; a buffer that closes </Print>
  // itself and adds elements after it leaves a second top-level node, which the check below
  // refuses.
  const std::string wrapped = "<Print>" + aBuffer + "</Print>";
  pugi::xml_parse_result parsed = doc.load_buffer(wrapped.data(), wrapped.size());
  pugi::xml_node root = doc.child("Print");
  if (!parsed || !root || root.next_sibling())
    throw EQvError(std::string("Text voucher is not a well-formed line list: ") +
                   (parsed ? "elements outside the voucher" : parsed.description()) + ": nothing was printed");

  // Everything is checked before the first job opens, so a bad voucher prints nothing at all
  // rather than its first pages.
  const int32_t count = krptUtil::GetNodeValueAsInteger(root, "total_number_of_lines");
  std::vector<std::string> lines;
  int32_t position = 0;
  // The first element is taken to be the line count and skipped; at most count - 1 elements
  // follow, and comments or text nodes are ignored. With a count of 4 and six elements after it,
  // three lines are kept; a count of 0 or less keeps none.
  for (pugi::xml_node child = root.first_child(); child && position < count; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (position++ == 0) continue;
    lines.emplace_back(child.text().get());
  }
  // A voucher without its line count (or with none to print) would send an empty job and look
  // printed: it fails here, before any job, so the host learns the voucher is still to output.
  if (lines.empty())
    throw EQvError("Text voucher holds no line to print (total_number_of_lines is " +
                   (krptUtil::FindChild(root, "total_number_of_lines") ? std::to_string(count) : std::string("missing")) + "): nothing was printed");
  // Fewer elements than announced is refused: a count of 5 with three lines after it reports
  // "holds 4", the count element included.
  if (count > 1 && static_cast<int32_t>(lines.size()) < count - 1)
    throw EQvError("Text voucher announces " + std::to_string(count) + " lines but holds " +
                   std::to_string(lines.size() + 1) + ": nothing was printed");
  // Code 61 lines are decoded once here only to check them, so bad Base64 or non-UTF-8 fails
  // before any job; i + 1 counts printed lines, not the count element.
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].compare(0, 2, "61") == 0) {
      try {
        if (!IsValidUtf8(DecodeBase64(std::string_view(lines[i]).substr(2))))
          throw EQvError("the decoded bytes are not UTF-8");
      } catch (const EQvError& e) {
        throw EQvError("Text voucher line " + std::to_string(i + 1) + " (code 61): " + e.what() +
                       ": nothing was printed");
      }
    }

  // The logo too: a folder that cannot take it fails the voucher before its first job.
  if (std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.compare(0, 2, "01") == 0; }))
    WriteLogoFile();

  // A new receipt for each voucher, so lines from an earlier voucher never carry over.
  fReceipt = std::make_unique<kNFReceipt>();
  try {
    // With -1 the command has no Handle element; the handle this OPEN returns goes with every
    // later command of the job.
    fHandle = BuildPrinterCommand(nullptr, "OPEN", -1);
    for (const std::string& line : lines) AddVoucherLine(line);
    BuildPrinterCommand(fReceipt.get(), "PRINTNFR", fHandle);
    fLog.WriteLog(let_info, "XML:", krptUtil::SaveDocument(doc));
    BuildPrinterCommand(nullptr, "CLOSE", fHandle);
  } catch (...) {
    // Reset before rethrowing, so the next voucher starts with no receipt and no handle.
    fReceipt.reset();
    fHandle = -1;
    throw;
  }
  fReceipt.reset();
  fHandle = -1;
}

void kVezovoVoucherOutput::AddVoucherLine(const std::string& aText) {
  // Creates a receipt when called outside PrintTextVoucher, so lines can still be gathered and
  // inspected through Receipt().
  if (!fReceipt) fReceipt = std::make_unique<kNFReceipt>();
  // A text shorter than two characters has no code and is dropped without a log entry.
  if (aText.size() < 2) return;
  const std::string code = aText.substr(0, 2);
  const std::string value = aText.substr(2);

  TextStyle style{};
  if (TextStyleOf(code, style)) {
    auto line = std::make_unique<kReceiptMessageTextLine>();
    line->fSection = rs_body;
    line->fAlignment = style.Alignment;
    line->fSize = style.Size;
    line->fEffects = style.Effects;
    // Code 12 prints an empty line in its layout, 15 prints the value reversed, 61 prints the
    // decoded Base64 value, and every other styled code prints the value as given.
    if (code == "12")
      line->fValue.clear();
    else if (code == "15")
      line->fValue = Reversed(value);
    else if (code == "61")
      line->fValue = DecodeBase64(value);
    else
      line->fValue = value;
    fReceipt->fLines.Add(std::move(line));
  } else if (code == "01") {
    auto line = std::make_unique<kReceiptMessageImageLine>();
    line->fSection = rs_body;
    line->fAlignment = la_center;
    line->fSource = is_FileSystem;
    line->fValue = WriteLogoFile();
    fReceipt->fLines.Add(std::move(line));
  } else if (code == "11" || code == "21" || code == "22" || code == "23") {
    auto line = std::make_unique<kReceiptMessageBarcodeLine>();
    line->fSection = rs_body;
    // Code 11 is an Interleaved 2 of 5 barcode, left-aligned with its human-readable text; 21, 22
    // and 23 are QR codes, centred and without it.
    const bool qr = code != "11";
    line->fAlignment = qr ? la_center : la_left;
    line->fBarcodeType = qr ? bt_QRCODE : bt_Interleaved2Of5;
    line->fHRI = !qr;
    line->fValue = value;
    fReceipt->fLines.Add(std::move(line));
  } else if (code == "13") {
    // A page end: the lines so far are printed and the job closed, then the list is cleared and a
    // new job opened whose handle replaces fHandle; PrintTextVoucher's last PRINTNFR prints
    // whatever follows.
    BuildPrinterCommand(fReceipt.get(), "PRINTNFR", fHandle);
    BuildPrinterCommand(nullptr, "CLOSE", fHandle);
    fReceipt->fLines.Clear();
    fHandle = BuildPrinterCommand(nullptr, "OPEN", -1);
  } else if (!IsSilentCode(code)) {
    // The code goes through NormalizeForMessage so a control character in it cannot break the log
    // line.
    fLog.WriteLog(let_info, "Voucher line skipped", "unknown code " + NormalizeForMessage(code));
  }
}

std::string kVezovoVoucherOutput::PrinterCommandText(const kNFReceipt* aReceipt, const std::string& aMethod,
                                                     int32_t aHandle) const {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "utf-8";
  pugi::xml_node root = doc.append_child("ReceiptPrinterManager");
  root.append_attribute("Version") = "1.0";
  AddText(root, "Driver", "QVRP_GENERIC_10");
  AddText(root, "LogId", fSettings.LogId);
  pugi::xml_node connection = root.append_child("Connection");
  for (size_t i = 0; i < kConnectionCount; ++i)
    AddText(connection, kConnectionElements[i], fSettings.PrinterSettings[i]);
  pugi::xml_node parameters = root.append_child("Parameters");
  // Index kConnectionCount (16) is the Protocol, the seventeenth text the constructor makes room
  // for.
  AddText(parameters, "Protocol", fSettings.PrinterSettings[kConnectionCount]);
  // When a layout is set it is written twice, under Parameters and again under NFReceipt.
  if (fSettings.LayoutExists) AddText(parameters, "Layout", fSettings.Layout);
  // -1 means no job is open yet (the OPEN command), so the Handle element is left out.
  if (aHandle != -1) AddText(root, "Handle", std::to_string(aHandle));
  AddText(root, "Method", aMethod);
  if (aReceipt) {
    pugi::xml_node receipt = root.append_child("NFReceipt");
    if (fSettings.LayoutExists) AddText(receipt, "Layout", fSettings.Layout);
    pugi::xml_node lines = receipt.append_child("Lines");
    for (const auto& item : aReceipt->fLines) {
      const kReceiptMessageLine* line = item.get();
      // Each line is matched by its dynamic type; a line of any other type adds nothing to the
      // command.
      if (auto* text = dynamic_cast<const kReceiptMessageTextLine*>(line)) {
        pugi::xml_node node = lines.append_child("Text");
        AddText(node, "Alignment", krptUtil::EncodeAlignment(text->fAlignment));
        // Built without an owner that allows special characters: the printer gets the reduced text.
        AddText(node, "Value", krptUtil::NormalizeText(text->fValue));
        AddText(node, "Size", std::to_string(text->fSize));
        AddText(node, "Effects", krptUtil::EncodeEffects(text->fEffects));
      } else if (auto* barcode = dynamic_cast<const kReceiptMessageBarcodeLine*>(line)) {
        pugi::xml_node node = lines.append_child("Barcode");
        AddText(node, "Alignment", krptUtil::EncodeAlignment(barcode->fAlignment));
        AddText(node, "Value", barcode->fValue);
        AddText(node, "HRI", barcode->fHRI ? "True" : "False");
        AddText(node, "Type", krptUtil::EncodeBarcodeType(barcode->fBarcodeType));
      } else if (auto* image = dynamic_cast<const kReceiptMessageImageLine*>(line)) {
        pugi::xml_node node = lines.append_child("Image");
        AddText(node, "Alignment", krptUtil::EncodeAlignment(image->fAlignment));
        AddText(node, "Source", krptUtil::EncodeImageSource(image->fSource));
        AddText(node, "Value", image->fValue);
      }
    }
  }
  return krptUtil::SaveDocument(doc);
}

int32_t kVezovoVoucherOutput::BuildPrinterCommand(const kNFReceipt* aReceipt, const std::string& aMethod,
                                                  int32_t aHandle) {
  return PrintOnGeneric(PrinterCommandText(aReceipt, aMethod, aHandle));
}

std::string kVezovoVoucherOutput::MaskPassword(const std::string& aCommand) {
  pugi::xml_document doc;
  // parse_declaration keeps the XML declaration so the logged text has the command's shape; a
  // command that does not parse is replaced by a note rather than logged raw.
  if (!doc.load_buffer(aCommand.data(), aCommand.size(), pugi::parse_default | pugi::parse_declaration))
    return "(command not shown: not well-formed XML)";
  pugi::xml_node password = doc.document_element().child("Connection").child("Password");
  // An empty password is left empty, so the log still shows that none was set.
  if (password && *password.text().get()) password.text().set("********");
  return krptUtil::SaveDocument(doc);
}

int32_t kVezovoVoucherOutput::PrintOnGeneric(const std::string& aCommand) {
  fLog.WriteLog(let_info, "PrintOnGeneric", MaskPassword(aCommand));
  QvLibraryHandle library = nullptr;
  {
    // The lock covers both the load and the read, so two devices never load the library twice; the
    // handle is used after unlocking because it is never released.
    std::lock_guard<std::mutex> lock(gManagerLock);
    if (!gManager) gManager = QvLoadLibrary(kPrinterManagerLibrary);
    library = gManager;
  }
  if (!library) {
    fLog.WriteLog(let_error, "PrintOnGeneric", QvLibraryError());
    throw EQvError(std::string("Unable to Load Library ") + kPrinterManagerLibrary);
  }
  // The export is looked up on every call; a missing one raises before any string is allocated.
  auto process = reinterpret_cast<ProcessFunction>(QvGetProcAddress(library, "Process"));
  if (!process) throw EQvError("Unable to Get Method Address for Process");

  // The command goes across as an OLE string; the library fills reply and error, and all three are
  // freed below whatever happens.
  char16_t* command = QvBstrFromUtf8(aCommand);
  char16_t* reply = nullptr;
  char16_t* error = nullptr;
  std::string replyText;
  // Any exception from the call or from converting the reply leaves an empty reply, which gives -1
  // below rather than propagating.
  try {
    process(command, &reply, &error);
    replyText = Utf16ToUtf8(QvBstrView(reply));
  } catch (...) {
    replyText.clear();
  }
  QvBstrFree(command);
  QvBstrFree(reply);
  QvBstrFree(error);

  pugi::xml_document doc;
  // A reply that does not parse, an empty one included, counts as failure.
  if (!doc.load_buffer(replyText.data(), replyText.size())) return -1;
  pugi::xml_node root = doc.document_element();
  // Error must read exactly "False"; a missing Error element or any other text is a failure.
  if (!root || std::string_view(root.child("Error").text().get()) != "False") return -1;
  const std::string handle = root.child("Handle").text().get();
  int32_t value = -1;
  auto [end, ec] = std::from_chars(handle.data(), handle.data() + handle.size(), value);
  // The whole Handle text must be a decimal integer: "12" gives 12, while "12a" or an empty Handle
  // gives -1.
  return ec == std::errc() && end == handle.data() + handle.size() ? value : -1;
}
