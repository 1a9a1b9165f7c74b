/*
 * Prints on the named printer through the platform spooler, in one of two ways chosen by the
 * output type. A raw job sends the encoded text or bytes unchanged. A page job finds the printer
 * by name, reads its page metrics, places the assigned bitmap with PlaceBitmap and prints it. Raw
 * failures return false and record the spooler's message, while page-job failures raise.
 */
#include "io/uQVIOHandler_Spool.h"

#include "core/QvError.h"
#include "core/QvUtf.h"
#include "io/uQVIOHandler_Text.h"
#include "platform/QvCodePage.h"

namespace {
const char* const kRawDocumentName = "OMD Receipt";
const char* const kPageJobTitle = "Tillora Spool Output";
}  // namespace

kIOHandler_Spool::kIOHandler_Spool(const kConnection* aConnection, const std::string& aFileName,
                                   const std::string& aDirectory)
    : kIOHandler(aConnection, aFileName, aDirectory) {
  // Without a connection, the printer name stays empty.
  if (aConnection) fPrinterName = aConnection->fPrinterName;
}

bool kIOHandler_Spool::Write(const std::string& aMessage) {
  // Every output type other than Raw prints the assigned bitmap and ignores aMessage.
  if (fOutputType == qvSpoolOutputType::Raw) return WriteRaw(aMessage);
  return WriteNormal();
}

bool kIOHandler_Spool::SpoolRaw(const std::string& aBytes) {
  std::string error;
  if (QvSpoolRawJob(fPrinterName, kRawDocumentName, aBytes, Timeouts(), error)) return true;
  const kIOErrorState state = ErrorState();
  // The existing found flag and code are kept; only the message becomes the spooler's text.
  SetErrorState(state.Found, state.Code, error);
  return false;
}

bool kIOHandler_Spool::WriteRaw(const std::string& aText) {
  const int32_t codePage = CodePage();
  // A code page of zero or below falls back to the ANSI code page.
  return SpoolRaw(QvTextToCodePage(aText, codePage > 0 ? codePage : QvAnsiCodePage()));
}

bool kIOHandler_Spool::WriteBytes(const std::vector<uint8_t>& aBytes) {
  return SpoolRaw(std::string(aBytes.begin(), aBytes.end()));
}

kSpoolPlacement kIOHandler_Spool::PlaceBitmap(const QvPageMetrics& aPage, int32_t aBitmapWidth, int32_t aBitmapHeight) {
  kSpoolPlacement p;
  // For example, at 600 dpi the scale is 2, so a 576 x 1000 bitmap becomes 1152 x 2000. On a
  // 4800-pixel printable width it lands at OffsetX + 1824.
  p.Scale = aPage.DpiX == 300 ? 1.0 : aPage.DpiX / 300.0;
  if (aBitmapWidth * p.Scale > aPage.PrintableWidth) p.Scale = static_cast<double>(aPage.PrintableWidth) / aBitmapWidth;
  // The height is tested against the scale that may already have been reduced for width, so both
  // dimensions end up fitting.
  if (aBitmapHeight * p.Scale > aPage.PrintableHeight)
    p.Scale = static_cast<double>(aPage.PrintableHeight) / aBitmapHeight;
  p.Width = static_cast<int32_t>(aBitmapWidth * p.Scale);
  p.Height = static_cast<int32_t>(aBitmapHeight * p.Scale);
  p.X = aPage.OffsetX + (aPage.PrintableWidth - p.Width) / 2;
  p.Y = aPage.OffsetY + (aPage.PrintableHeight - p.Height) / 2;
  return p;
}

bool kIOHandler_Spool::WriteNormal() {
  // The bitmap is checked before the spooler is contacted.
  if (!fBitmap || fBitmap->Width <= 0 || fBitmap->Height <= 0)
    throw EQvError("kIOHandler_Spool.WriteNormal: No bitmap to print for printer " + fPrinterName);
  std::string error;
  const auto printers = QvInstalledPrinters(Timeouts(), error);
  if (!printers) throw EQvError("kIOHandler_Spool.WriteNormal: " + error);
  std::string printer;
  const std::string wanted = AsciiLower(fPrinterName);
  for (const std::string& name : *printers) {
    // The comparison ignores ASCII case only, and the installed spelling of the name is what gets
    // used.
    if (AsciiLower(name) == wanted) {
      printer = name;
      break;
    }
  }
  if (printer.empty()) throw EQvError("kIOHandler_Spool.WriteNormal: Printer " + fPrinterName + " not found");

  const auto page = QvPrinterPageMetrics(printer, Timeouts(), error);
  if (!page) throw EQvError("kIOHandler_Spool.WriteNormal: " + error);
  const kSpoolPlacement at = PlaceBitmap(*page, fBitmap->Width, fBitmap->Height);
  if (!QvPrintBitmapPage(printer, kPageJobTitle, *page, *fBitmap, at.X, at.Y, at.Width, at.Height, Timeouts(), error))
    throw EQvError("kIOHandler_Spool.WriteNormal: " + error);
  return true;
}
