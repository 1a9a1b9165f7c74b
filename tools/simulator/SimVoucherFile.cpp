/*
 * Wraps a rendered voucher as a reply's file object: the PDF goes in as Base64 because a JSON
 * string cannot carry its raw bytes, and the coded text goes in as it is.
 */
#include "tools/simulator/SimVoucherFile.h"

#include "tools/simulator/SimBase64.h"
#include "tools/simulator/SimVoucherPdf.h"
#include "tools/simulator/SimVoucherText.h"

nlohmann::ordered_json SimVoucherFile(const SimVoucher& aVoucher, SimVoucherFormat aFormat, const std::string& aMark,
                                      const std::string& aSupportUrl) {
  nlohmann::ordered_json file = nlohmann::ordered_json::object();
  if (aFormat == SimVoucherFormat::vf_Pdf) {
    file["format"] = "PDF";
    file["buffer"] = SimBase64(SimRenderPdf(aVoucher, aMark));
  } else {
    file["format"] = "TXT";
    file["buffer"] = SimRenderText(aVoucher, aMark, aSupportUrl);
  }
  return file;
}
