#pragma once
// The print spooler: raw jobs to a named queue, the list of installed printers, a printer's page
// metrics, and a bitmap printed as one page. None of these throws: failures come back as false
// or nullopt with the system's text in aError.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A 32-bit image, rows top to bottom, each pixel 0xAARRGGBB.
struct QvBitmap {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint32_t> Pixels;
};

// A printer's default page in device pixels.
struct QvPageMetrics {
  int32_t PageWidth = 0;
  int32_t PageHeight = 0;
  int32_t PrintableWidth = 0;
  int32_t PrintableHeight = 0;
  // Where the printable area starts on the page.
  int32_t OffsetX = 0;
  int32_t OffsetY = 0;
  int32_t DpiX = 0;
  int32_t DpiY = 0;
};

// Waits of one spooler call: connecting to the spooler, then each exchange with it.
struct QvSpoolTimeouts {
  int32_t ConnectMs = 1000;
  int32_t ExchangeMs = 30000;
};

// aBytes unchanged (no driver rendering) as one job named aDocName on queue aPrinter.
bool QvSpoolRawJob(const std::string& aPrinter, const std::string& aDocName, std::string_view aBytes,
                   const QvSpoolTimeouts& aTimeouts, std::string& aError);
// Names of the installed printers; nullopt when the spooler cannot be asked.
std::optional<std::vector<std::string>> QvInstalledPrinters(const QvSpoolTimeouts& aTimeouts, std::string& aError);
std::optional<QvPageMetrics> QvPrinterPageMetrics(const std::string& aPrinter, const QvSpoolTimeouts& aTimeouts,
                                                  std::string& aError);
// One page job titled aTitle: aBitmap drawn into the rectangle (aX, aY, aWidth, aHeight) of the
// page, in device pixels, stretched to it.
bool QvPrintBitmapPage(const std::string& aPrinter, const std::string& aTitle, const QvPageMetrics& aPage,
                       const QvBitmap& aBitmap, int32_t aX, int32_t aY, int32_t aWidth, int32_t aHeight,
                       const QvSpoolTimeouts& aTimeouts, std::string& aError);
