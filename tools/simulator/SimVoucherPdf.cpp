/*
 * Draws a voucher onto one or more A4 PDF pages with cairo and returns the PDF bytes. cairo writes
 * through Append into a string owned by SimRenderPdf. A Page holds the vertical cursor; each step
 * prints at the cursor and then moves it down, so the order of calls is the order on the page. The
 * articles table starts a new page, with its header repeated, when the cursor passes kBottom; the
 * totals and barcode follow the last article.
 */
#include "tools/simulator/SimVoucherPdf.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <memory>
#include <stdexcept>

#include "tools/simulator/SimBarcode.h"
#include "tools/simulator/SimDisplay.h"

namespace {

constexpr double kWidth = 595.0;   // A4 in points
constexpr double kHeight = 842.0;
constexpr double kMargin = 50.0;
constexpr double kBottom = kHeight - 180.0;  // room for totals and the barcode

// cairo's write callback: aClosure is the string passed when the surface was created, and each
// chunk is appended in the order cairo emits it.
cairo_status_t Append(void* aClosure, const unsigned char* aData, unsigned int aLength) {
  static_cast<std::string*>(aClosure)->append(reinterpret_cast<const char*>(aData), aLength);
  return CAIRO_STATUS_SUCCESS;
}

class Page {
public:
  explicit Page(cairo_t* aCr) : fCr(aCr) {}

  // Prints on the cursor's baseline. With aMaxWidth, the text is clipped to a box that wide,
  // reaching about one font size above and below the baseline, and the restore drops the clip and
  // font afterwards.
  void Text(double aX, const std::string& aText, double aSize, bool aBold = false, double aMaxWidth = 0) {
    cairo_save(fCr);
    if (aMaxWidth > 0) {  // long values are cut at their column
      cairo_rectangle(fCr, aX, fY - aSize - 2, aMaxWidth, aSize * 2);
      cairo_clip(fCr);
    }
    cairo_select_font_face(fCr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           aBold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(fCr, aSize);
    cairo_move_to(fCr, aX, fY);
    cairo_show_text(fCr, aText.c_str());
    cairo_restore(fCr);
  }
  // Right-aligns by starting x_advance points left of aRight; the font is set without save and
  // restore, so it stays set afterwards.
  void RightText(double aRight, const std::string& aText, double aSize, bool aBold = false) {
    cairo_select_font_face(fCr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           aBold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(fCr, aSize);
    cairo_text_extents_t e;
    cairo_text_extents(fCr, aText.c_str(), &e);
    cairo_move_to(fCr, aRight - e.x_advance, fY);
    cairo_show_text(fCr, aText.c_str());
  }
  // The value column starts 130 points in and is clipped at the right margin: 595 - 2 × 50 - 130 =
  // 365 points wide.
  void Field(const std::string& aLabel, const std::string& aValue) {
    Text(kMargin, aLabel, 9);
    Text(kMargin + 130, aValue, 10, false, kWidth - 2 * kMargin - 130);
    Down(14);
  }
  void Heading(const std::string& aText) {
    Down(8);
    Text(kMargin, aText, 12, true);
    Down(4);
    cairo_set_line_width(fCr, 0.8);
    cairo_move_to(fCr, kMargin, fY);
    cairo_line_to(fCr, kWidth - kMargin, fY);
    cairo_stroke(fCr);
    Down(14);
  }
  void Down(double aPoints) { fY += aPoints; }
  double Y() const { return fY; }
  void NewPage() {
    cairo_show_page(fCr);
    fY = kMargin + 10;
  }

private:
  cairo_t* fCr;
  double fY = kMargin + 10;
};

// SimInterleaved2Of5 gives module widths that alternate bar and space, starting with a bar. Each
// bar becomes a 50-point rectangle 1.2 points per module wide, and one fill at the end paints them
// all.
void DrawBarcode(cairo_t* aCr, const std::string& aDigits, double aX, double aY) {
  std::vector<int> widths = SimInterleaved2Of5(aDigits);
  const double module = 1.2;
  bool bar = true;
  double x = aX;
  for (int w : widths) {
    if (bar) cairo_rectangle(aCr, x, aY, w * module, 50);
    x += w * module;
    bar = !bar;
  }
  cairo_fill(aCr);
}

}  // namespace

std::string SimRenderPdf(const SimVoucher& aVoucher, const std::string& aMark) {
  std::string pdf;
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_pdf_surface_create_for_stream(&Append, &pdf, kWidth, kHeight), &cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), &cairo_destroy);
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, ("Tax-free form " + aVoucher.fNumber).c_str());
  cairo_set_source_rgb(cr.get(), 0, 0, 0);

  Page page(cr.get());
  page.Text(kMargin, "TAX-FREE FORM", 22, true);
  if (!aMark.empty()) {
    // The mark is drawn in dark red on the title's line, then the colour goes back to black.
    cairo_set_source_rgb(cr.get(), 0.75, 0, 0);
    page.RightText(kWidth - kMargin, aMark, 22, true);
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
  }
  page.Down(22);
  page.Text(kMargin, "Voucher " + aVoucher.fNumber, 14, true);
  page.Down(16);
  page.Text(kMargin,
            "Issued " + SimDateText(aVoucher.fIssued) + (aVoucher.fVoided ? "   Voided " + SimDateText(aVoucher.fVoidedDate) : ""),
            9);
  page.Down(10);

  const SimStore& st = aVoucher.fStore;
  page.Heading("Store");
  page.Field("Merchant", st.fMerchantId);
  page.Field("VAT number", st.fVatNumber);
  page.Field("Country", SimCountryName(st.fCountry));
  page.Field("Terminal / operator", st.fTerminal + " / " + st.fOperatorId);
  page.Field("Fiscal document", aVoucher.fFiscalNumber);

  const SimShopper& sh = aVoucher.fShopper;
  page.Heading("Shopper");
  page.Field("Name", sh.fFirstName + " " + sh.fLastName);
  page.Field("Address", sh.fAddress + ", " + sh.fPostCode + " " + sh.fCity);
  page.Field("Country of residence", SimCountryName(sh.fCountry));
  page.Field("Document", SimDocumentTypeName(sh.fDocumentType) + " " + sh.fDocumentNumber + ", issued by " +
                             SimCountryName(sh.fDocumentIssuingCountry));
  page.Field("Date of birth", SimDateText(sh.fDateOfBirth));
  page.Field("E-mail", sh.fEmail);
  page.Field("Mobile", sh.fMobilePrefix + " " + sh.fMobileNo);

  page.Heading("Articles");
  const double right = kWidth - kMargin;
  const std::string currency = SimCurrencyOf(st.fCountry);
  const std::string amountHeading = currency.empty() ? std::string("Amount") : "Amount (" + currency + ")";
  auto header = [&] {
    page.Text(kMargin, "Description", 9, true);
    page.RightText(right - 210, "Qty", 9, true);
    page.RightText(right - 150, "VAT %", 9, true);
    page.RightText(right - 85, "VAT", 9, true);
    page.RightText(right, amountHeading, 9, true);
    page.Down(14);
  };
  header();
  // Holds the previous line's sale number, so the "Sale" label is printed only when it changes,
  // and consecutive lines of one sale share a single label.
  std::string sale;
  for (const SimVoucherLine& l : aVoucher.fLines) {
    // Checked before each article, so a line that starts above kBottom, 842 - 180 = 662, is still
    // printed on the current page.
    if (page.Y() > kBottom) {
      page.NewPage();
      header();
    }
    if (l.fSale != sale) {
      sale = l.fSale;
      page.Text(kMargin, "Sale " + sale, 8);
      page.Down(12);
    }
    // The description is clipped before the quantity column: 545 - 240 - 50 = 255 points wide.
    page.Text(kMargin, l.fDescription, 9, false, right - 240 - kMargin);
    page.RightText(right - 210, l.fQuantity, 9);
    // The rate in hundredths prints through the cents formatter, so 2200 shows as "22.00".
    page.RightText(right - 150, SimFormatCents(l.fVatRateHundredths), 9);
    page.RightText(right - 85, SimFormatCents(l.VatCents()), 9);
    page.RightText(right, SimFormatCents(l.fAmountCents), 9);
    page.Down(13);
  }

  page.Down(10);
  page.Text(kMargin, "Total", 10, true);
  page.RightText(right, SimAmountText(aVoucher.TotalCents(), currency), 10, true);
  page.Down(14);
  page.Text(kMargin, "VAT included", 10);
  page.RightText(right, SimAmountText(aVoucher.VatCents(), currency), 10);
  page.Down(14);
  page.Text(kMargin, "Refund", 12, true);
  page.RightText(right, SimAmountText(aVoucher.RefundCents(), currency), 12, true);
  page.Down(24);

  DrawBarcode(cr.get(), aVoucher.fNumber, kMargin, page.Y());
  page.Down(64);
  page.Text(kMargin, aVoucher.fNumber, 10);

  cairo_show_page(cr.get());
  // Finishing the surface flushes cairo's last output through Append, so pdf is complete only
  // after this; a drawing error shows only in the surface status read afterwards.
  cr.reset();
  cairo_surface_finish(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string("cairo could not draw the voucher: ") +
                             cairo_status_to_string(cairo_surface_status(surface.get())));
  }
  return pdf;
}
