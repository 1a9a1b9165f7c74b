/*
 * Talks to the CUPS print spooler: it lists the installed queues, turns a queue's default
 * resolution, page size and margins into pixel metrics, and submits jobs, either as raw bytes or
 * as one bitmap page rendered to PDF with cairo. Each public call opens its own connection through
 * ConnectSpooler, bounded by the caller's QvSpoolTimeouts, and closes it when the HttpPtr goes out
 * of scope. SendJob is the shared submit path: create a job, start its single document, stream the
 * bytes, finish. Failures return false or an empty optional, with the error text in aError.
 */
#include "platform/QvPrintSpooler.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/cups.h>

#include <memory>

namespace {

// Lets unique_ptr close a CUPS connection with httpClose.
struct HttpCloser {
  void operator()(http_t* aHttp) const { httpClose(aHttp); }
};
using HttpPtr = std::unique_ptr<http_t, HttpCloser>;

// Lets unique_ptr free an IPP message with ippDelete.
struct IppDeleter {
  void operator()(ipp_t* aIpp) const { ippDelete(aIpp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

// A connection of our own to the spooler, so that connecting is bounded by our time-out.
HttpPtr ConnectSpooler(const QvSpoolTimeouts& aTimeouts, std::string& aError) {
  // Never set, so only the time-out ends a slow connect.
  int cancel = 0;
  // A connect time-out of zero or less is raised to 1 ms.
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              aTimeouts.ConnectMs > 0 ? aTimeouts.ConnectMs : 1, &cancel);
  if (!http) {
    aError = std::string("Cannot connect to the print spooler at ") + cupsServer() + ": " + cupsLastErrorString();
    return nullptr;
  }
  // ExchangeMs is in milliseconds and httpSetTimeout takes seconds: 2500 ms becomes 2.5 s.
  httpSetTimeout(http, aTimeouts.ExchangeMs / 1000.0, nullptr, nullptr);
  return HttpPtr(http);
}

bool SendJob(const std::string& aPrinter, const std::string& aTitle, const char* aFormat, std::string_view aData,
             const QvSpoolTimeouts& aTimeouts, std::string& aError) {
  HttpPtr http = ConnectSpooler(aTimeouts, aError);
  if (!http) return false;
  // A result of 0 or less means the spooler refused to create the job.
  const int job = cupsCreateJob(http.get(), aPrinter.c_str(), aTitle.c_str(), 0, nullptr);
  if (job <= 0) {
    aError = cupsLastErrorString();
    return false;
  }
  // The final 1 marks this as the job's last document; CONTINUE means the spooler is ready for the
  // data.
  if (cupsStartDocument(http.get(), aPrinter.c_str(), job, aTitle.c_str(), aFormat, 1) != HTTP_STATUS_CONTINUE) {
    aError = cupsLastErrorString();
    // The job already exists, so it is cancelled rather than left waiting for a document.
    cupsCancelJob2(http.get(), aPrinter.c_str(), job, 0);
    return false;
  }
  // An empty document writes nothing and goes straight to finishing.
  if (!aData.empty() && cupsWriteRequestData(http.get(), aData.data(), aData.size()) != HTTP_STATUS_CONTINUE) {
    aError = cupsLastErrorString();
    // The open document request is closed first, then the job is cancelled on the same connection.
    cupsFinishDocument(http.get(), aPrinter.c_str());
    cupsCancelJob2(http.get(), aPrinter.c_str(), job, 0);
    return false;
  }
  // A failure at this last step only reports the error; the job is not cancelled.
  if (cupsFinishDocument(http.get(), aPrinter.c_str()) != IPP_STATUS_OK) {
    aError = cupsLastErrorString();
    return false;
  }
  return true;
}

// cairo write callback: appends each chunk of PDF output to the std::string passed as the closure
// and never reports an error.
cairo_status_t AppendToString(void* aClosure, const unsigned char* aData, unsigned int aLength) {
  static_cast<std::string*>(aClosure)->append(reinterpret_cast<const char*>(aData), aLength);
  return CAIRO_STATUS_SUCCESS;
}

int32_t HundredthsMmToPixels(int aHundredthsMm, int32_t aDpi) {
  // An inch is 2540 hundredths of a millimetre; the 64-bit product cannot overflow. A4 width 21000
  // at 300 dpi gives 21000*300/2540 = 2480, truncated.
  return static_cast<int32_t>(static_cast<int64_t>(aHundredthsMm) * aDpi / 2540);
}

int CollectionInt(ipp_t* aCollection, const char* aName, int aDefault) {
  // A missing collection, or an attribute that is absent or not integer-tagged, gives aDefault.
  ipp_attribute_t* a = aCollection ? ippFindAttribute(aCollection, aName, IPP_TAG_INTEGER) : nullptr;
  return a ? ippGetInteger(a, 0) : aDefault;
}

}  // namespace

bool QvSpoolRawJob(const std::string& aPrinter, const std::string& aDocName, std::string_view aBytes,
                   const QvSpoolTimeouts& aTimeouts, std::string& aError) {
  // The raw format makes the spooler pass the bytes to the printer without converting them.
  return SendJob(aPrinter, aDocName, CUPS_FORMAT_RAW, aBytes, aTimeouts, aError);
}

std::optional<std::vector<std::string>> QvInstalledPrinters(const QvSpoolTimeouts& aTimeouts, std::string& aError) {
  HttpPtr http = ConnectSpooler(aTimeouts, aError);
  if (!http) return std::nullopt;
  IppPtr request(ippNewRequest(IPP_OP_CUPS_GET_PRINTERS));
  // Only each queue's name is asked for.
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  // cupsDoRequest takes the request and frees it, hence release(); the response is ours to delete.
  IppPtr response(cupsDoRequest(http.get(), request.release(), "/"));
  // Status codes up to IPP_STATUS_OK_CONFLICTING are the successful ones.
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) {
    // No printers at all is an empty list, not a failure.
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return std::vector<std::string>{};
    aError = cupsLastErrorString();
    return std::nullopt;
  }
  std::vector<std::string> names;
  // ippFindNextAttribute continues after the previous match, so each queue's printer-name is
  // collected once.
  for (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-name", IPP_TAG_NAME); a;
       a = ippFindNextAttribute(response.get(), "printer-name", IPP_TAG_NAME))
    names.emplace_back(ippGetString(a, 0, nullptr));
  return names;
}

std::optional<QvPageMetrics> QvPrinterPageMetrics(const std::string& aPrinter, const QvSpoolTimeouts& aTimeouts,
                                                  std::string& aError) {
  HttpPtr http = ConnectSpooler(aTimeouts, aError);
  if (!http) return std::nullopt;
  char uri[1024];
  // HTTP_URI_CODING_ALL escapes characters in the queue name that a URI cannot carry.
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   aPrinter.c_str());
  IppPtr request(ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES));
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  static const char* const kWanted[] = {"printer-resolution-default", "media-default", "media-col-default"};
  // The count 3 must match the length of kWanted.
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, kWanted);
  IppPtr response(cupsDoRequest(http.get(), request.release(), "/"));
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) {
    aError = cupsLastErrorString();
    return std::nullopt;
  }

  QvPageMetrics m;
  // A queue that names no resolution is taken at 300 dpi.
  m.DpiX = m.DpiY = 300;
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-resolution-default", IPP_TAG_RESOLUTION)) {
    ipp_res_t units;
    int y = 0;
    // The x resolution is returned and the y resolution comes back through the pointer; units says
    // whether both are per inch or per centimetre.
    int x = ippGetResolution(a, 0, &y, &units);
    if (units == IPP_RES_PER_CM) {
      // Per centimetre to per inch, at 2.54 cm an inch: 118 gives 118*254/100 = 299 dpi,
      // truncated.
      x = x * 254 / 100;
      y = y * 254 / 100;
    }
    // A zero or negative value on either axis keeps 300 dpi for both.
    if (x > 0 && y > 0) {
      m.DpiX = x;
      m.DpiY = y;
    }
  }

  // Page size and margins in hundredths of millimetres: the default media collection when the
  // queue has one, else its default media name (A4 when it names none).
  int width = 21000, length = 29700, left = 0, right = 0, top = 0, bottom = 0;
  // media-col-default is a collection whose media-size member is itself a collection holding
  // x-dimension and y-dimension.
  ipp_attribute_t* col = ippFindAttribute(response.get(), "media-col-default", IPP_TAG_BEGIN_COLLECTION);
  ipp_t* media = col ? ippGetCollection(col, 0) : nullptr;
  ipp_attribute_t* sizeAttr = media ? ippFindAttribute(media, "media-size", IPP_TAG_BEGIN_COLLECTION) : nullptr;
  if (sizeAttr) {
    ipp_t* size = ippGetCollection(sizeAttr, 0);
    width = CollectionInt(size, "x-dimension", width);
    length = CollectionInt(size, "y-dimension", length);
    // Margins come only from the collection; with a media name they stay 0.
    left = CollectionInt(media, "media-left-margin", 0);
    right = CollectionInt(media, "media-right-margin", 0);
    top = CollectionInt(media, "media-top-margin", 0);
    bottom = CollectionInt(media, "media-bottom-margin", 0);
  } else if (ipp_attribute_t* name = ippFindAttribute(response.get(), "media-default", IPP_TAG_ZERO)) {
    const char* keyword = ippGetString(name, 0, nullptr);
    pwg_media_t* pwg = keyword ? pwgMediaForPWG(keyword) : nullptr;
    // A keyword not in PWG form is tried again as a legacy name such as "a4" or "letter".
    if (!pwg && keyword) pwg = pwgMediaForLegacy(keyword);
    if (pwg) {
      // PWG media sizes are in hundredths of millimetres, the same unit as the defaults.
      width = pwg->width;
      length = pwg->length;
    }
  }
  // A4 at 300 dpi with no margins gives 2480 by 3507 pixels.
  m.PageWidth = HundredthsMmToPixels(width, m.DpiX);
  m.PageHeight = HundredthsMmToPixels(length, m.DpiY);
  m.OffsetX = HundredthsMmToPixels(left, m.DpiX);
  m.OffsetY = HundredthsMmToPixels(top, m.DpiY);
  // The printable size is the page less both margins, converted once, so its rounding can differ
  // by a pixel from subtracting the converted margins.
  m.PrintableWidth = HundredthsMmToPixels(width - left - right, m.DpiX);
  m.PrintableHeight = HundredthsMmToPixels(length - top - bottom, m.DpiY);
  return m;
}

bool QvPrintBitmapPage(const std::string& aPrinter, const std::string& aTitle, const QvPageMetrics& aPage,
                       const QvBitmap& aBitmap, int32_t aX, int32_t aY, int32_t aWidth, int32_t aHeight,
                       const QvSpoolTimeouts& aTimeouts, std::string& aError) {
  // Pixels must hold exactly Width*Height values, row by row; the size_t products avoid int
  // overflow.
  if (aBitmap.Width <= 0 || aBitmap.Height <= 0 ||
      aBitmap.Pixels.size() != static_cast<size_t>(aBitmap.Width) * static_cast<size_t>(aBitmap.Height)) {
    aError = "The bitmap has no pixels or not as many as its size says";
    return false;
  }
  // The page as a PDF document: the spooler turns it into the printer's language.
  std::string pdf;
  // PDF measures in points, 72 an inch: at 300 dpi one device pixel is 0.24 points.
  const double toPointsX = 72.0 / aPage.DpiX, toPointsY = 72.0 / aPage.DpiY;
  // The PDF page is the whole page in points: 2480 pixels at 300 dpi is 595.2 points.
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(AppendToString, &pdf, aPage.PageWidth * toPointsX,
                                                                 aPage.PageHeight * toPointsY);
  // cairo may pad its rows, so each row starts at row*stride bytes rather than at row*Width*4.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, aBitmap.Width);
  std::vector<unsigned char> data(static_cast<size_t>(stride) * static_cast<size_t>(aBitmap.Height));
  for (int32_t row = 0; row < aBitmap.Height; ++row) {
    auto* out = reinterpret_cast<uint32_t*>(data.data() + static_cast<size_t>(row) * static_cast<size_t>(stride));
    for (int32_t col = 0; col < aBitmap.Width; ++col) {
      // cairo wants premultiplied alpha.
      const uint32_t p = aBitmap.Pixels[static_cast<size_t>(row) * static_cast<size_t>(aBitmap.Width) + static_cast<size_t>(col)];
      // Alpha is the top byte and red, green and blue follow. Each colour is scaled by alpha/255,
      // so red 0xFF at alpha 0x80 becomes 0x80.
      const uint32_t a = p >> 24;
      auto mul = [a](uint32_t c) { return c * a / 255; };
      out[col] = (a << 24) | (mul((p >> 16) & 0xFF) << 16) | (mul((p >> 8) & 0xFF) << 8) | mul(p & 0xFF);
    }
  }
  // The image surface uses data without copying it; data outlives image because the vector is
  // freed only when the function returns.
  cairo_surface_t* image =
      cairo_image_surface_create_for_data(data.data(), CAIRO_FORMAT_ARGB32, aBitmap.Width, aBitmap.Height, stride);
  cairo_t* cr = cairo_create(surface);
  // The transforms apply in order: device pixels to points, then a move to (aX, aY) in pixels,
  // then a stretch of the bitmap to aWidth by aHeight pixels.
  cairo_scale(cr, toPointsX, toPointsY);
  cairo_translate(cr, aX, aY);
  // A bitmap 100 pixels wide drawn 400 pixels wide is scaled by 4 in x.
  cairo_scale(cr, static_cast<double>(aWidth) / aBitmap.Width, static_cast<double>(aHeight) / aBitmap.Height);
  cairo_set_source_surface(cr, image, 0, 0);
  // Keep the pixels sharp when stretched, as a printer canvas does.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_show_page(cr);
  cairo_destroy(cr);
  // Finishing flushes the PDF into pdf through AppendToString; the status is read before the
  // surface is destroyed.
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  cairo_surface_destroy(image);
  if (status != CAIRO_STATUS_SUCCESS) {
    aError = std::string("Cannot render the page: ") + cairo_status_to_string(status);
    return false;
  }
  // The PDF goes to the spooler only after rendering has succeeded.
  return SendJob(aPrinter, aTitle, "application/pdf", pdf, aTimeouts, aError);
}
