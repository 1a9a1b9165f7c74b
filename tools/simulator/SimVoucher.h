#pragma once
// A voucher the simulator issued: what it was issued for, to whom, and its life cycle.
#include <cstdint>
#include <string>
#include <vector>

// One article of the sale, as the SetTaxFree request gave it.
struct SimVoucherLine {
  std::string fSale;         // the receipt entry's saleNumber
  std::string fDescription;
  std::string fQuantity;     // as sent
  std::string fAmountText;   // as sent
  std::int64_t fAmountCents = 0;
  std::int64_t fVatRateHundredths = 0;  // 22.00 % is 2200
  std::int64_t VatCents() const;        // VAT contained in the gross amount
};

// The shopper object of the CommitTaxFree reply, member by member.
struct SimShopper {
  std::string fFirstName, fLastName, fAddress, fCity, fPostCode, fCountry, fDocumentType, fDocumentNumber,
      fDocumentIssuingCountry, fDateOfBirth, fEmail, fMobilePrefix, fMobileNo;
};

struct SimStore {
  std::string fMerchantId, fVatNumber, fCountry, fTerminal, fOperatorId;
};

enum class SimVoucherFormat { vf_Pdf, vf_Text };

struct SimVoucher {
  std::string fNumber;  // digits only, an even count (an interleaved 2 of 5 barcode)
  SimVoucherFormat fFormat = SimVoucherFormat::vf_Pdf;
  SimStore fStore;
  SimShopper fShopper;
  std::vector<SimVoucherLine> fLines;
  std::string fFiscalNumber;  // CommitTaxFree's transaction.fiscalNumber
  std::string fIssued;        // yyyy-mm-ddThh:nn:ss, local time
  bool fVoided = false;
  std::string fVoidedDate;
  std::string fLastUpdate;

  std::int64_t TotalCents() const;
  std::int64_t VatCents() const;
  std::int64_t RefundCents() const;  // what the shopper gets back: 75 % of the VAT
};

// "12.50" -> 1250 cents (rounded half away from zero beyond two decimals); false when not a number.
bool SimParseCents(const std::string& aText, std::int64_t& aCents);
// 1250 -> "12.50"
std::string SimFormatCents(std::int64_t aCents);
// Now as yyyy-mm-ddThh:nn:ss, local time.
std::string SimNowIso();
