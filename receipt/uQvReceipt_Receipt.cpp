// kReceipt totals, tax queries and the net-amount calculation; tax and payment list queries.
#include "base/uQV_Base.h"
#include "receipt/uQvReceipt_Receipt.h"
#include "receipt/uQvReceipt_Util.h"

namespace {

// Sums stay exact; a sum beyond the amount range is an error, never a wrap-around.
void Accumulate(Currency& aSum, Currency aValue) { aSum = Currency::Add(aSum, aValue); }

// Treats every type numbered up to rlt_GiftCardRedeem as a sale, so the enum order decides this
// set, and adds rlt_CollectAmount.
bool IsSaleLine(qvReceiptLineType t) { return t <= rlt_GiftCardRedeem || t == rlt_CollectAmount; }

bool IsLineAdjustment(qvReceiptLineType t) {
  return t == rlt_DiscountAmount || t == rlt_DiscountPercentage || t == rlt_MarkupAmount || t == rlt_MarkupPercentage;
}

bool IsSubtotalAdjustment(qvReceiptLineType t) {
  return t == rlt_DiscountAmountOnSubtotal || t == rlt_DiscountPercentageOnSubTotal ||
         t == rlt_MarkupAmountOnSubtotal || t == rlt_MarkupPercentageOnSubTotal;
}

}  // namespace

// --- message lines --------------------------------------------------------------------------

std::string kReceiptMessageTextLine::GetValue() const {
  // Either owner kind may enable special characters; a line with no owner always gets the
  // normalised text.
  if ((fOwner && fOwner->fSupportSpecialChars) || (fNFOwner && fNFOwner->fSupportSpecialChars)) return fValue;
  return krptUtil::NormalizeText(fValue);
}

// --- tax and payment lists ------------------------------------------------------------------

kReceiptTaxLine* kReceiptTaxLines::GetByTaxCode(std::string_view aCode) const {
  for (const auto& t : *this)
    if (t->fTaxCode == aCode) return t.get();
  return nullptr;
}

Currency kReceiptTaxLines::TaxableAmount() const {
  Currency sum;
  for (const auto& t : *this) Accumulate(sum, t->fTaxableAmount);
  return sum;
}

Currency kReceiptTaxLines::TaxesAmount() const {
  Currency sum;
  for (const auto& t : *this) Accumulate(sum, t->fTaxAmount);
  return sum;
}

Currency kReceiptTaxLines::GrossAmount() const {
  Currency sum;
  for (const auto& t : *this) Accumulate(sum, t->fTotalAmount);
  return sum;
}

Currency kReceiptTaxLines::GetTaxableAmountByTaxRate(Currency aTaxRate) const {
  Currency sum;
  for (const auto& t : *this)
    if (t->fTaxRate == aTaxRate) Accumulate(sum, t->fTaxableAmount);
  return sum;
}

Currency kReceiptTaxLines::GetTaxAmountByTaxRate(Currency aTaxRate) const {
  Currency sum;
  for (const auto& t : *this)
    if (t->fTaxRate == aTaxRate) Accumulate(sum, t->fTaxAmount);
  return sum;
}

Currency kReceiptPaymentLines::TotalAmount() const {
  Currency sum;
  for (const auto& p : *this)
    if (p->fPaymentType != Rpt_Change) Accumulate(sum, p->fAmount);
  return sum;
}

// --- receipt --------------------------------------------------------------------------------

Currency kReceipt::GetCalculatedAmount() const {
  Currency sum;
  for (const auto& l : fLines) Accumulate(sum, l->GetAmount());
  return sum;
}

Currency kReceipt::TotalQuantity() const {
  Currency sum;
  for (const auto& l : fLines)
    if (auto* p = dynamic_cast<const kReceiptLineProductSale*>(l.get())) Accumulate(sum, p->fQuantity);
  return sum;
}

Currency kReceipt::TotalTaxableAmount() const { return fTaxes.TaxableAmount(); }
Currency kReceipt::TotalTaxAmount() const { return fTaxes.TaxesAmount(); }

Currency kReceipt::GetTaxRate(std::string_view aTaxCode) const {
  const kReceiptTaxLine* t = fTaxes.GetByTaxCode(aTaxCode);
  return t ? t->fTaxRate : Currency();
}

// Uses the first tax line with that code and VAT type: net = amount × 100 / (100 + rate), so
// 121.00 at rate 21 gives 100.00. Any other code or tax type returns the amount unchanged.
Currency kReceipt::GetNetAmount(Currency aAmount, std::string_view aTaxCode) const {
  for (const auto& t : fTaxes)
    if (t->fTaxCode == aTaxCode && t->fTaxType == tt_VAT)
      return Currency::Divide(Currency::Multiply(aAmount, Currency::FromUnits(100)),
                              Currency::Add(Currency::FromUnits(100), t->fTaxRate));
  return aAmount;
}

// Resets every line first, so calling it again gives the same result instead of piling adjustments
// onto old values.
void kReceipt::CalcLinesNetAmount() {
  for (const auto& l : fLines) {
    l->fNetAmount = l->GetAmount();
    l->fNetAmountNoSubTotalDiscounts = l->fNetAmount;
    l->fTotalNoSubTotalDiscounts = Currency();
  }

  Currency subtotal;              // S: sum of the amounts walked so far
  kReceiptLine* target = nullptr;  // T: last sale line walked
  for (size_t i = 0; i < fLines.Count(); ++i) {
    kReceiptLine* line = fLines[i];
    const Currency amount = line->GetAmount();
    // A line adjustment before the first sale line finds no target and is dropped from all
    // per-line fields, though it still adds to the running subtotal.
    if (target && IsLineAdjustment(line->fLineType)) {
      Accumulate(target->fNetAmount, amount);
      Accumulate(target->fNetAmountNoSubTotalDiscounts, amount);
      Accumulate(target->fTotalNoSubTotalDiscounts, amount);
    }
    // Without a sale line before it, or with a zero running subtotal, the adjustment is spread
    // nowhere.
    if (target && IsSubtotalAdjustment(line->fLineType) && !subtotal.IsZero()) {
      // Spread over the sale lines before it by cumulative share, so the rounded shares add up
      // to the adjustment; the last receiver takes whatever rounding left over.
      const Currency ratio = Currency::Divide(amount, subtotal);
      Currency base, given;
      kReceiptLine* receiver = nullptr;
      for (size_t j = 0; j < i; ++j) {
        kReceiptLine* sale = fLines[j];
        if (!IsSaleLine(sale->fLineType) || sale->fNetAmount.IsZero()) continue;
        Accumulate(base, sale->fNetAmount);
        // Each share is the rounded cumulative target minus what was already given, e.g. sales
        // 10.00 and 20.00 with an adjustment of -3.00: ratio -0.1, first share -1.00, then
        // round(30.00 × -0.1) - (-1.00) = -2.00.
        const Currency share = Currency::Subtract(RoundCurrency(2, Currency::Multiply(base, ratio)), given);
        Accumulate(sale->fNetAmount, share);
        Accumulate(given, share);
        receiver = sale;
      }
      if (receiver && given != amount) Accumulate(receiver->fNetAmount, Currency::Subtract(amount, given));
    }
    // Added after the spread, so the ratio excludes the adjustment itself.
    Accumulate(subtotal, amount);
    if (IsSaleLine(line->fLineType)) target = line;
  }
  // Any difference between the stored fTotalAmount and the summed line amounts goes to the last
  // sale line: a total of 29.99 against a sum of 30.00 adds -0.01 to it.
  if (target && fTotalAmount != subtotal) Accumulate(target->fNetAmount, Currency::Subtract(fTotalAmount, subtotal));
}
