#pragma once
// Spooler channel: prints on a named printer, either a text sent unchanged as a raw job in the
// printer's own command language, or a bitmap printed as one page. Every write is a complete job.
#include <cstdint>
#include <string>
#include <vector>

#include "io/uQVIOHandler_Base.h"
#include "platform/QvPrintSpooler.h"

// Where a bitmap lands on the page, in device pixels.
struct kSpoolPlacement {
  double Scale = 1;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
};

class kIOHandler_Spool : public kIOHandler {
public:
  // One exchange with the spooler never waits longer than this.
  static constexpr int32_t kExchangeLimitMs = 30000;

  kIOHandler_Spool(const kConnection* aConnection, const std::string& aFileName, const std::string& aDirectory);
  kIOHandler_Spool(const kConnection& aConnection, const std::string& aFileName, const std::string& aDirectory)
      : kIOHandler_Spool(&aConnection, aFileName, aDirectory) {}

  // Normal: WriteNormal (the text is not used); Raw: WriteRaw(aMessage).
  bool Write(const std::string& aMessage) override;
  std::string ClassName() const override { return "kIOHandler_Spool"; }

  // The text in the code page (the ANSI code page when none is set) as one raw job. On failure
  // returns false with the spooler's text in the error message (flag and code untouched).
  bool WriteRaw(const std::string& aText);
  bool WriteBytes(const std::vector<uint8_t>& aBytes);
  // The bitmap as one page on the printer found by name ignoring case, a 300 dpi image fitted
  // into and centred on the printable area. Raises when the printer is not found, when no bitmap
  // is assigned and when the spooler fails.
  bool WriteNormal();

  // The 300 dpi scale, fit and centring of a bitmap on a page.
  static kSpoolPlacement PlaceBitmap(const QvPageMetrics& aPage, int32_t aBitmapWidth, int32_t aBitmapHeight);

  const std::string& PrinterName() const { return fPrinterName; }
  qvSpoolOutputType OutputType() const { return fOutputType; }
  void SetOutputType(qvSpoolOutputType aValue) { fOutputType = aValue; }
  // Not owned: the caller keeps it alive while it is assigned.
  const QvBitmap* Bitmap() const { return fBitmap; }
  void SetBitmap(const QvBitmap* aValue) { fBitmap = aValue; }

private:
  bool SpoolRaw(const std::string& aBytes);
  QvSpoolTimeouts Timeouts() const { return {ConnectTimeout(), kExchangeLimitMs}; }

  std::string fPrinterName;
  qvSpoolOutputType fOutputType = qvSpoolOutputType::Normal;
  const QvBitmap* fBitmap = nullptr;
};
