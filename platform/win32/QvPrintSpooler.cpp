/*
 * Sends print jobs to Windows printers in two ways and reads what the printers offer.
 * QvSpoolRawJob passes bytes to the spooler untouched through a printer handle, and
 * QvPrintBitmapPage draws one bitmap on a page through a printer device context.
 * QvInstalledPrinters lists printer names, and QvPrinterPageMetrics reads the page geometry in
 * device pixels. Each reports failure with a message in aError built from the system's text for
 * the last error, and the two wrappers close their handle or context on every return.
 */
#include "platform/QvPrintSpooler.h"

#include <windows.h>
#include <winspool.h>

#include <vector>

#include "platform/win32/QvWide.h"

// The spooler is a local system service reached through its own RPC channel; its calls take no
// time-out, so the time-outs of the interface do not apply here.

namespace {

// This must run straight after the failing call, before another system call replaces the thread's
// last error.
std::string LastError(const std::string& aWhat) { return aWhat + ": " + QvSystemErrorText(GetLastError()); }

class PrinterHandle {
public:
  explicit PrinterHandle(const std::wstring& aName) {
    // OpenPrinterW takes a non-const name, hence the cast. On failure the handle is reset to null,
    // so Get reports the failure and the destructor skips ClosePrinter.
    if (!OpenPrinterW(const_cast<wchar_t*>(aName.c_str()), &fHandle, nullptr)) fHandle = nullptr;
  }
  ~PrinterHandle() {
    if (fHandle) ClosePrinter(fHandle);
  }
  PrinterHandle(const PrinterHandle&) = delete;
  PrinterHandle& operator=(const PrinterHandle&) = delete;
  HANDLE Get() const { return fHandle; }

private:
  HANDLE fHandle = nullptr;
};

class PrinterDC {
public:
  // The WINSPOOL driver name together with a printer name makes a device context for that printer;
  // the context is null when the printer cannot be opened.
  explicit PrinterDC(const std::wstring& aName) : fDC(CreateDCW(L"WINSPOOL", aName.c_str(), nullptr, nullptr)) {}
  ~PrinterDC() {
    if (fDC) DeleteDC(fDC);
  }
  PrinterDC(const PrinterDC&) = delete;
  PrinterDC& operator=(const PrinterDC&) = delete;
  HDC Get() const { return fDC; }

private:
  HDC fDC;
};

}  // namespace

bool QvSpoolRawJob(const std::string& aPrinter, const std::string& aDocName, std::string_view aBytes,
                   const QvSpoolTimeouts&, std::string& aError) {
  PrinterHandle printer(QvWiden(aPrinter));
  if (!printer.Get()) {
    aError = LastError("Cannot open printer " + aPrinter);
    return false;
  }
  std::wstring docName = QvWiden(aDocName);
  wchar_t raw[] = L"RAW";
  // "RAW": the bytes go to the printer as they are, no driver renders them.
  DOC_INFO_1W doc{docName.data(), nullptr, raw};
  if (StartDocPrinterW(printer.Get(), 1, reinterpret_cast<LPBYTE>(&doc)) == 0) {
    aError = LastError("Cannot start a job on printer " + aPrinter);
    return false;
  }
  bool ok = StartPagePrinter(printer.Get()) != 0;
  if (!ok) aError = LastError("Cannot start a page on printer " + aPrinter);
  size_t done = 0;
  while (ok && done < aBytes.size()) {
    // WritePrinter takes a DWORD count, so the bytes go at most 1 MiB (0x100000) at a time. For
    // example, 2.5 MiB is written as 1, 1 and 0.5 MiB, or in more steps if a write takes fewer
    // bytes.
    const DWORD chunk = aBytes.size() - done > 0x100000 ? 0x100000 : static_cast<DWORD>(aBytes.size() - done);
    DWORD written = 0;
    // A write that reports success but zero bytes would loop forever, so it counts as a failure.
    if (!WritePrinter(printer.Get(), const_cast<char*>(aBytes.data() + done), chunk, &written) || written == 0) {
      aError = LastError("Cannot write to printer " + aPrinter);
      ok = false;
      break;
    }
    done += written;
  }
  if (!ok) {
    // Nothing half-printed stays in the queue.
    AbortPrinter(printer.Get());
    return false;
  }
  // The page ends before the document. The second call is skipped when the first fails, and the
  // job is then aborted.
  if (!EndPagePrinter(printer.Get()) || !EndDocPrinter(printer.Get())) {
    aError = LastError("Cannot finish the job on printer " + aPrinter);
    AbortPrinter(printer.Get());
    return false;
  }
  return true;
}

std::optional<std::vector<std::string>> QvInstalledPrinters(const QvSpoolTimeouts&, std::string& aError) {
  const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  DWORD needed = 0, count = 0;
  std::vector<BYTE> buffer;
  // The list may grow between asking for its size and reading it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Level 4 carries little besides the names. The first call goes with no buffer to learn the
    // size needed; a printer added before the next call can make that buffer too small again,
    // hence the retries.
    if (EnumPrintersW(flags, nullptr, 4, buffer.empty() ? nullptr : buffer.data(), static_cast<DWORD>(buffer.size()),
                      &needed, &count)) {
      std::vector<std::string> names;
      const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
      for (DWORD i = 0; i < count; ++i)
        if (info[i].pPrinterName) names.push_back(QvNarrow(info[i].pPrinterName));
      return names;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    buffer.resize(needed);
  }
  aError = LastError("Cannot list the installed printers");
  return std::nullopt;
}

std::optional<QvPageMetrics> QvPrinterPageMetrics(const std::string& aPrinter, const QvSpoolTimeouts&,
                                                  std::string& aError) {
  PrinterDC dc(QvWiden(aPrinter));
  if (!dc.Get()) {
    aError = LastError("Cannot open printer " + aPrinter);
    return std::nullopt;
  }
  QvPageMetrics m;
  m.PageWidth = GetDeviceCaps(dc.Get(), PHYSICALWIDTH);
  m.PageHeight = GetDeviceCaps(dc.Get(), PHYSICALHEIGHT);
  m.PrintableWidth = GetDeviceCaps(dc.Get(), HORZRES);
  m.PrintableHeight = GetDeviceCaps(dc.Get(), VERTRES);
  m.OffsetX = GetDeviceCaps(dc.Get(), PHYSICALOFFSETX);
  m.OffsetY = GetDeviceCaps(dc.Get(), PHYSICALOFFSETY);
  m.DpiX = GetDeviceCaps(dc.Get(), LOGPIXELSX);
  m.DpiY = GetDeviceCaps(dc.Get(), LOGPIXELSY);
  if (m.DpiX <= 0 || m.DpiY <= 0 || m.PrintableWidth <= 0 || m.PrintableHeight <= 0) {
    aError = "Printer " + aPrinter + " reports no page size";
    return std::nullopt;
  }
  // A driver that reports no physical page: the printable area is the page.
  if (m.PageWidth <= 0) m.PageWidth = m.PrintableWidth + 2 * m.OffsetX;
  // This assumes equal margins: a printable width of 4800 with an offset of 100 gives a page width
  // of 5000.
  if (m.PageHeight <= 0) m.PageHeight = m.PrintableHeight + 2 * m.OffsetY;
  return m;
}

bool QvPrintBitmapPage(const std::string& aPrinter, const std::string& aTitle, const QvPageMetrics& aPage,
                       const QvBitmap& aBitmap, int32_t aX, int32_t aY, int32_t aWidth, int32_t aHeight,
                       const QvSpoolTimeouts&, std::string& aError) {
  if (aBitmap.Width <= 0 || aBitmap.Height <= 0 ||
      aBitmap.Pixels.size() != static_cast<size_t>(aBitmap.Width) * static_cast<size_t>(aBitmap.Height)) {
    aError = "The bitmap has no pixels or not as many as its size says";
    return false;
  }
  // GDI ignores alpha: each pixel is laid over the white page here, as the page would show it.
  std::vector<uint32_t> pixels(aBitmap.Pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint32_t p = aBitmap.Pixels[i];
    const uint32_t a = p >> 24;
    // Blends each channel over white. With alpha 128, a black channel becomes 255 * 127 / 255 =
    // 127; alpha 0 gives white (255), and alpha 255 keeps the colour.
    auto over = [a](uint32_t c) { return (c * a + 255 * (255 - a)) / 255; };
    pixels[i] = (over((p >> 16) & 0xFF) << 16) | (over((p >> 8) & 0xFF) << 8) | over(p & 0xFF);
  }

  PrinterDC dc(QvWiden(aPrinter));
  if (!dc.Get()) {
    aError = LastError("Cannot open printer " + aPrinter);
    return false;
  }
  const std::wstring title = QvWiden(aTitle);
  DOCINFOW doc{};
  doc.cbSize = sizeof doc;
  doc.lpszDocName = title.c_str();
  if (StartDocW(dc.Get(), &doc) <= 0) {
    aError = LastError("Cannot start a job on printer " + aPrinter);
    return false;
  }
  if (StartPage(dc.Get()) <= 0) {
    aError = LastError("Cannot start a page on printer " + aPrinter);
    AbortDoc(dc.Get());
    return false;
  }
  // A 32-bit top-down DIB: a pixel 0x00RRGGBB in memory order is the DIB's blue, green, red.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = aBitmap.Width;
  // A negative height makes the DIB top-down, so the first row of Pixels is the top of the
  // picture.
  info.bmiHeader.biHeight = -aBitmap.Height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // Keep the pixels sharp when stretched.
  SetStretchBltMode(dc.Get(), COLORONCOLOR);
  // The page's coordinates start at the printable area's corner; ours at the page's.
  const int copied = StretchDIBits(dc.Get(), aX - aPage.OffsetX, aY - aPage.OffsetY, aWidth, aHeight, 0, 0,
                                   aBitmap.Width, aBitmap.Height, pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  // StretchDIBits returns the number of scan lines copied, so 0 is a failure as well as GDI_ERROR.
  if (copied == 0 || copied == static_cast<int>(GDI_ERROR)) {
    aError = LastError("Cannot draw the page for printer " + aPrinter);
    AbortDoc(dc.Get());
    return false;
  }
  // Once StartDoc has succeeded, every failure path calls AbortDoc so the unfinished job does not
  // stay in the queue.
  if (EndPage(dc.Get()) <= 0 || EndDoc(dc.Get()) <= 0) {
    aError = LastError("Cannot finish the job on printer " + aPrinter);
    AbortDoc(dc.Get());
    return false;
  }
  return true;
}
