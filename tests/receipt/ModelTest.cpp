// Receipt model: line amounts, totals, tax queries, custom attributes, the net-amount calculation.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/QvError.h"
#include "receipt/uQvReceipt.h"

namespace {

// Shorthand for Currency::Parse, so every amount in these tests is written as decimal text and
// compared exactly.
Currency C(const char* aText) { return Currency::Parse(aText); }

// Builds a line of class T with the receipt as owner and hands it to fLines, which then owns it;
// the returned raw pointer stays valid only while the line remains in the list.
template <class T>
T* AddLine(kReceipt& r) {
  return static_cast<T*>(r.fLines.Add(std::make_unique<T>(&r)));
}

// Adds a product sale whose fAmount is the given text; every other field keeps its default.
kReceiptLineProductSale* Sale(kReceipt& r, const char* aAmount) {
  auto* l = AddLine<kReceiptLineProductSale>(r);
  l->fAmount = C(aAmount);
  return l;
}

// Works like Sale for any line class with an fAmount field; the tests use it for discounts,
// markups and collect lines.
template <class T>
T* Adjustment(kReceipt& r, const char* aAmount) {
  auto* l = AddLine<T>(r);
  l->fAmount = C(aAmount);
  return l;
}

// Appends a tax row with type, code and rate; taxable, tax and total amounts keep their defaults
// until a test sets them.
kReceiptTaxLine* Tax(kReceipt& r, qvReceiptTaxType aType, const char* aCode, const char* aRate) {
  auto* t = r.fTaxes.Add(std::make_unique<kReceiptTaxLine>(&r));
  t->fTaxType = aType;
  t->fTaxCode = aCode;
  t->fTaxRate = C(aRate);
  return t;
}

// GetAmount signs the stored value by class. Returns, redeems and discounts come out negative, and
// a free-of-charge sale and a subtotal give 0. Voucher and gift-card lines take their value from
// fPrice instead of fAmount.
TEST(ReceiptModel, LineAmountsBySignAndClass) {
  kReceipt r;
  auto* foc = Sale(r, "5");
  foc->fFreeOfCharge = true;
  auto* ret = AddLine<kReceiptLineProductReturn>(r);
  ret->fAmount = C("5");
  auto* weighted = AddLine<kReceiptLineWeightedProductSale>(r);
  weighted->fAmount = C("3.3");
  auto* vs = AddLine<kReceiptLineVoucherSale>(r);
  vs->fPrice = C("20");
  auto* vr = AddLine<kReceiptLineVoucherRedeem>(r);
  vr->fPrice = C("20");
  auto* gs = AddLine<kReceiptLineGiftCardSale>(r);
  gs->fPrice = C("15");
  auto* gr = AddLine<kReceiptLineGiftCardRedeem>(r);
  gr->fPrice = C("15");
  auto* sub = AddLine<kReceiptLineSubtotal>(r);
  sub->fAmount = C("99");
  // A text line carries no amount and is not among the checked cases.
  AddLine<kReceiptLineText>(r);
  auto* da = Adjustment<kReceiptLineDiscountAmount>(r, "2");
  auto* mp = Adjustment<kReceiptLineMarkupPercentage>(r, "1.5");
  mp->fPercentage = C("10");
  auto* dps = Adjustment<kReceiptLineDiscountPercentageOnSubTotal>(r, "0.7");
  auto* mas = Adjustment<kReceiptLineMarkupAmountOnSubTotal>(r, "0.2");
  auto* col = Adjustment<kReceiptLineCollectAmount>(r, "4");

  // Each row pairs a line with the type tag its constructor must set and the signed amount
  // GetAmount must return.
  struct Case {
    kReceiptLine* line;
    qvReceiptLineType type;
    const char* amount;
  } cases[] = {
      {foc, rlt_ProductSale, "0"},          {ret, rlt_ProductReturn, "-5"},
      {weighted, rlt_WeightedProductSale, "3.3"}, {vs, rlt_VoucherSale, "20"},
      {vr, rlt_VoucherRedeem, "-20"},       {gs, rlt_GiftCardSale, "15"},
      {gr, rlt_GiftCardRedeem, "-15"},      {sub, rlt_SubTotal, "0"},
      {da, rlt_DiscountAmount, "-2"},       {mp, rlt_MarkupPercentage, "1.5"},
      {dps, rlt_DiscountPercentageOnSubTotal, "-0.7"}, {mas, rlt_MarkupAmountOnSubtotal, "0.2"},
      {col, rlt_CollectAmount, "4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.line->fLineType, c.type);
    // The int(type) streamed on failure tells which row failed, since all rows share one
    // assertion.
    EXPECT_EQ(c.line->GetAmount(), C(c.amount)) << int(c.type);
  }
  // The listed terms add up to 1.3: 0 - 5 + 3.3 - 2 + 1.5 - 0.7 + 0.2 + 4.
  EXPECT_EQ(r.GetCalculatedAmount(), C("0") + C("-5") + C("3.3") + C("-2") + C("1.5") - C("0.7") + C("0.2") + C("4"));
}

// TotalQuantity gives 2 + 1 + 0.25 = 3.25. The return's quantity adds rather than subtracts, the
// free-of-charge weighted line still counts, and the voucher sale adds nothing.
TEST(ReceiptModel, Totals) {
  kReceipt r;
  Sale(r, "10")->fQuantity = C("2");
  AddLine<kReceiptLineProductReturn>(r)->fQuantity = C("1");
  auto* w = AddLine<kReceiptLineWeightedProductSale>(r);
  w->fQuantity = C("0.25");
  w->fFreeOfCharge = true;
  AddLine<kReceiptLineVoucherSale>(r);
  EXPECT_EQ(r.TotalQuantity(), C("3.25"));

  auto* t1 = Tax(r, tt_VAT, "A", "22");
  t1->fTaxableAmount = C("100");
  t1->fTaxAmount = C("22");
  t1->fTotalAmount = C("122");
  auto* t2 = Tax(r, tt_SalesTax, "B", "10");
  t2->fTaxableAmount = C("10");
  t2->fTaxAmount = C("1");
  t2->fTotalAmount = C("11");
  auto* t3 = Tax(r, tt_VAT, "C", "22");
  t3->fTaxableAmount = C("50");
  t3->fTaxAmount = C("11");
  // Taxable 100 + 10 + 50 = 160 and tax 22 + 1 + 11 = 34, summed over all rows whatever their
  // type.
  EXPECT_EQ(r.TotalTaxableAmount(), C("160"));
  EXPECT_EQ(r.TotalTaxAmount(), C("34"));
  // GrossAmount sums fTotalAmount: 122 + 11 = 133, with the unset total of t3 adding nothing.
  EXPECT_EQ(r.fTaxes.GrossAmount(), C("133"));
  // Both 22% rows are summed: taxable 100 + 50 = 150 and tax 22 + 11 = 33. A rate with no row
  // gives 0.
  EXPECT_EQ(r.fTaxes.GetTaxableAmountByTaxRate(C("22")), C("150"));
  EXPECT_EQ(r.fTaxes.GetTaxAmountByTaxRate(C("22")), C("33"));
  EXPECT_EQ(r.fTaxes.GetTaxAmountByTaxRate(C("5")), C("0"));
  EXPECT_EQ(r.fTaxes.GetByTaxCode("B"), t2);
  // The tax-code lookup is case sensitive, so "b" finds nothing and yields nullptr.
  EXPECT_EQ(r.fTaxes.GetByTaxCode("b"), nullptr);

  auto* cash = r.fPayments.Add(std::make_unique<kReceiptPaymentLine>(&r));
  cash->fAmount = C("50");
  auto* change = r.fPayments.Add(std::make_unique<kReceiptPaymentLine>(&r));
  change->fPaymentType = Rpt_Change;
  change->fAmount = C("5");
  // The change line is neither added nor subtracted; the total is the cash 50 alone.
  EXPECT_EQ(r.fPayments.TotalAmount(), C("50"));
}

TEST(ReceiptModel, TaxRateAndNetAmount) {
  kReceipt r;
  // Code S appears twice, as sales tax 10 and as VAT 5, so the rate lookup and the net-amount
  // lookup below pick different rows.
  Tax(r, tt_SalesTax, "S", "10");
  Tax(r, tt_VAT, "S", "5");
  Tax(r, tt_VAT, "V", "22");
  Tax(r, tt_VAT, "T", "7");
  EXPECT_EQ(r.GetTaxRate("S"), C("10"));  // any type, first row
  EXPECT_EQ(r.GetTaxRate("V"), C("22"));
  EXPECT_EQ(r.GetTaxRate("X"), C("0"));
  // GetNetAmount divides the gross by 1 + rate/100, taken from the first VAT row with that code:
  // 122 / 1.22 = 100.
  EXPECT_EQ(r.GetNetAmount(C("122"), "V"), C("100"));
  EXPECT_EQ(r.GetNetAmount(C("10.5"), "S"), C("10"));  // the first VAT row of that code
  // An unknown code leaves the amount unchanged.
  EXPECT_EQ(r.GetNetAmount(C("10"), "X"), C("10"));
  EXPECT_EQ(r.GetNetAmount(C("1"), "T"), C("0.9346"));  // 0.934579... to four decimals

  // With no VAT row for the code, nothing is taken out: 11 stays 11.
  kReceipt salesOnly;
  Tax(salesOnly, tt_SalesTax, "S", "10");
  EXPECT_EQ(salesOnly.GetNetAmount(C("11"), "S"), C("11"));
}

// Custom attribute names match without regard to case, yet the stored name keeps the spelling of
// the first set. Setting a value under another spelling replaces it in place. Setting an empty
// value removes the entry, after which Get returns an empty string.
TEST(ReceiptModel, CustomAttributes) {
  kReceiptLineText line;
  EXPECT_FALSE(line.CustomAttributeExists("txfstorecode"));
  line.SetCustomAttribute("TXFStoreCode", "12");
  EXPECT_TRUE(line.CustomAttributeExists("txfstorecode"));
  EXPECT_EQ(line.GetCustomAttribute("TxfStoreCode"), "12");
  line.SetCustomAttribute("txfstorecode", "13");
  EXPECT_EQ(line.CustomAttributes().Count(), 1u);
  EXPECT_EQ(line.CustomAttributes().Text(0), "TXFStoreCode=13");
  line.SetCustomAttribute("TXFSTORECODE", "");
  EXPECT_EQ(line.CustomAttributes().Count(), 0u);
  EXPECT_EQ(line.GetCustomAttribute("txfstorecode"), "");
}

// The getters return the raw text only when the owning receipt's fSupportSpecialChars is true.
// Otherwise they return a plain form, which can differ in length from the raw text, as the trailer
// line shows.
TEST(ReceiptModel, DescriptionsFollowSupportSpecialChars) {
  kReceipt r;
  auto* l = Sale(r, "1");
  l->fDescription = "CAFFÈ";
  auto* t = r.fTrailerMessages.Add(std::make_unique<kReceiptMessageTextLine>(&r));
  t->fValue = "TOTALE €";
  EXPECT_EQ(l->GetDescription(), "CAFFE");
  EXPECT_EQ(t->GetValue(), "TOT. E");
  r.fSupportSpecialChars = true;
  EXPECT_EQ(l->GetDescription(), "CAFFÈ");
  EXPECT_EQ(t->GetValue(), "TOTALE €");

  // A message line owned by a kNFReceipt follows that receipt's flag in the same way.
  kNFReceipt nf;
  kReceiptMessageTextLine nfLine(&nf);
  nfLine.fValue = "È";
  EXPECT_EQ(nfLine.GetValue(), "E");
  nf.fSupportSpecialChars = true;
  EXPECT_EQ(nfLine.GetValue(), "È");
  // A line with no owner always gets the plain form.
  kReceiptMessageTextLine orphan;
  orphan.fValue = "È";
  EXPECT_EQ(orphan.GetValue(), "E");
  kReceiptLineText orphanLine;
  orphanLine.fDescription = "È";
  EXPECT_EQ(orphanLine.GetDescription(), "E");
}

// Build sets the owner, the type tag and the given fields in one call and returns a unique_ptr.
// The line joins the receipt only when it is added, as at the end.
TEST(ReceiptModel, BuildFactories) {
  kReceipt r;
  auto p = kReceiptLineProductSale::Build(&r, "C1", "Desc", C("2"), "PCS", "D1", "V", C("5"), C("10"), "info", "VC");
  EXPECT_EQ(p->fOwner, &r);
  EXPECT_EQ(p->fLineType, rlt_ProductSale);
  EXPECT_EQ(p->fQuantity, C("2"));
  EXPECT_EQ(p->fUOM, "PCS");
  EXPECT_EQ(p->fAmount, C("10"));
  EXPECT_EQ(p->fVoucherCode, "VC");
  EXPECT_EQ(p->fAdditionalInfo, "info");
  auto d = kReceiptLineDiscountAmount::Build(&r, "D", C("1"), "RC", "RN", "ai");
  EXPECT_EQ(d->fLineType, rlt_DiscountAmount);
  EXPECT_EQ(d->fReasonNote, "RN");
  // The built discount of 1 reads back signed as -1, as does the gift-card redeem of 25 below.
  EXPECT_EQ(d->GetAmount(), C("-1"));
  auto dp = kReceiptLineDiscountPercentage::Build(&r, "D", C("10"), C("1.5"), "RC", "RN", "ai");
  EXPECT_EQ(dp->fLineType, rlt_DiscountPercentage);
  EXPECT_EQ(dp->fPercentage, C("10"));
  auto gs = kReceiptLineGiftCardSale::Build(&r, "G", "Gift", "D", "V", C("25"), "ai");
  EXPECT_EQ(gs->fLineType, rlt_GiftCardSale);
  auto gr = kReceiptLineGiftCardRedeem::Build(&r, "G", "Gift", "D", "V", C("25"), "TM", "ai");
  EXPECT_EQ(gr->fLineType, rlt_GiftCardRedeem);
  EXPECT_EQ(gr->fTaxMode, "TM");
  EXPECT_EQ(gr->GetAmount(), C("-25"));
  r.fLines.Add(std::move(p));
  EXPECT_EQ(r.fLines.Count(), 1u);
}

// One scenario: the lines as (type, amount text), the receipt total, and the fNetAmount expected
// for each line in order.
struct NetCase {
  const char* name;
  std::vector<std::pair<qvReceiptLineType, const char*>> lines;
  const char* total;
  std::vector<const char*> net;
};

// Beyond the worked figures, the cases fix these rules. An adjustment with no sale before it keeps
// its own amount and moves nothing. A subtotal line nets to 0. A return takes its share of a
// subtotal markup: 2 over 20 is 0.1, so 30 becomes 33 and -10 becomes -11. A free-of-charge line
// receives a following line discount but no part of a subtotal adjustment. A total of 0 still
// drives the last sale, giving -9.
TEST(ReceiptModel, CalcLinesNetAmount) {
  // Worked example: sales 10, 20 and 30 sum to 60, and the subtotal discount of 10 is spread in
  // proportion, each sale times 50/60, so 8.333 becomes 8.33, 16.667 becomes 16.67 and 30 becomes
  // 25. The discount line keeps -10. With a total of 49.99 the last sale takes what the earlier
  // shares leave: 49.99 - 8.33 - 16.67 = 24.99. Three sales of 100 with a total of 299 give 99.67
  // and 99.67, leaving 99.66. A line discount lowers only the sale before it, 10 to 9.
  const NetCase cases[] = {
      {"worked example",
       {{rlt_ProductSale, "10"}, {rlt_ProductSale, "20"}, {rlt_ProductSale, "30"}, {rlt_DiscountAmountOnSubtotal, "10"}},
       "50",
       {"8.33", "16.67", "25", "-10"}},
      {"worked example with final correction",
       {{rlt_ProductSale, "10"}, {rlt_ProductSale, "20"}, {rlt_ProductSale, "30"}, {rlt_DiscountAmountOnSubtotal, "10"}},
       "49.99",
       {"8.33", "16.67", "24.99", "-10"}},
      {"line discount",
       {{rlt_ProductSale, "10"}, {rlt_DiscountAmount, "1"}, {rlt_ProductSale, "5"}},
       "14",
       {"9", "-1", "5"}},
      {"missing total is a total of 0",
       {{rlt_ProductSale, "10"}, {rlt_DiscountAmount, "1"}, {rlt_ProductSale, "5"}},
       "0",
       {"9", "-1", "-9"}},
      {"subtotal discount first changes nothing but S",
       {{rlt_DiscountAmountOnSubtotal, "3"}, {rlt_ProductSale, "10"}},
       "7",
       {"-3", "10"}},
      {"line adjustment before any sale",
       {{rlt_MarkupAmount, "2"}, {rlt_ProductSale, "10"}},
       "12",
       {"2", "10"}},
      {"markup on subtotal, return included, subtotal line skipped",
       {{rlt_ProductSale, "30"}, {rlt_ProductReturn, "10"}, {rlt_SubTotal, "20"}, {rlt_MarkupPercentageOnSubTotal, "2"}},
       "22",
       {"33", "-11", "0", "2"}},
      {"free-of-charge line receives line adjustments",
       {{rlt_ProductSale, "10"}, {rlt_WeightedProductSale, "0"}, {rlt_DiscountAmount, "0.5"}},
       "9.5",
       {"10", "-0.5", "-0.5"}},
      {"subtotal adjustments pass a line with net 0 by",
       {{rlt_ProductSale, "10"}, {rlt_DiscountAmount, "0.5"}, {rlt_WeightedProductSale, "0"},
        {rlt_DiscountAmountOnSubtotal, "1"}},
       "8.5",
       {"8.5", "-0.5", "0", "-1"}},
      {"shares that do not add up leave the rest to the last receiver",
       {{rlt_ProductSale, "100"}, {rlt_ProductSale, "100"}, {rlt_ProductSale, "100"}, {rlt_DiscountAmountOnSubtotal, "1"}},
       "299",
       {"99.67", "99.67", "99.66", "-1"}},
  };
  for (const auto& c : cases) {
    kReceipt r;
    r.fTotalAmount = C(c.total);
    for (const auto& [type, amount] : c.lines) {
      // CreateLine picks the class from the type tag. The casts then route the amount to the base
      // class that holds fAmount, so returns and weighted sales take the first branch and the
      // on-subtotal and markup variants take the next two.
      auto line = kReceiptLine::CreateLine(type, &r);
      if (auto* s = dynamic_cast<kReceiptLineProductSale*>(line.get())) {
        s->fAmount = C(amount);
        // A zero amount marks the sale free of charge, which the free-of-charge cases rely on.
        s->fFreeOfCharge = s->fAmount.IsZero();
      } else if (auto* a = dynamic_cast<kReceiptLineDiscountAmount*>(line.get())) {
        a->fAmount = C(amount);
      } else if (auto* p = dynamic_cast<kReceiptLineDiscountPercentage*>(line.get())) {
        p->fAmount = C(amount);
      } else if (auto* st = dynamic_cast<kReceiptLineSubtotal*>(line.get())) {
        st->fAmount = C(amount);
      }
      r.fLines.Add(std::move(line));
    }
    // The second pass checks that the calculation starts over from the lines' amounts instead of
    // building on the nets of the first pass.
    for (int pass = 0; pass < 2; ++pass) {  // repeating the calculation gives the same result
      r.CalcLinesNetAmount();
      ASSERT_EQ(r.fLines.Count(), c.net.size());
      for (size_t i = 0; i < c.net.size(); ++i)
        EXPECT_EQ(r.fLines[i]->fNetAmount, C(c.net[i])) << c.name << " line " << i << " pass " << pass;
    }
  }
}

// The line discount is charged to the preceding sale's no-subtotal figures (s1: -1, net 9), while
// s2 gets none (0, net 5). The subtotal discount of 1.4 is then spread over those nets, 14 in all,
// and the final nets sum to the total of 12.6.
TEST(ReceiptModel, CalcLinesNetAmountKeepsTheNoSubtotalFigures) {
  kReceipt r;
  auto* s1 = Sale(r, "10");
  Adjustment<kReceiptLineDiscountAmount>(r, "1");
  auto* s2 = Sale(r, "5");
  Adjustment<kReceiptLineDiscountAmountOnSubTotal>(r, "1.4");
  r.fTotalAmount = C("12.6");
  r.CalcLinesNetAmount();
  EXPECT_EQ(s1->fTotalNoSubTotalDiscounts, C("-1"));
  EXPECT_EQ(s1->fNetAmountNoSubTotalDiscounts, C("9"));
  EXPECT_EQ(s2->fNetAmountNoSubTotalDiscounts, C("5"));
  EXPECT_EQ(s2->fTotalNoSubTotalDiscounts, C("0"));
  // R = -1.4 / 14 = -0.1: 9 -> 8.10, 5 -> 4.50
  EXPECT_EQ(s1->fNetAmount, C("8.1"));
  EXPECT_EQ(s2->fNetAmount, C("4.5"));
}

TEST(ReceiptModel, SumsBeyondTheAmountRangeAreErrors) {
  kReceipt r;
  Sale(r, "900000000000000");
  Sale(r, "900000000000000");
  // Each sale fits the amount range but their 1.8e15 sum does not, so both sums throw EQvError
  // instead of yielding a wrapped value.
  EXPECT_THROW(r.GetCalculatedAmount(), EQvError);
  EXPECT_THROW(r.CalcLinesNetAmount(), EQvError);
  kReceiptLineDiscountAmount lowest;
  lowest.fAmount = Currency::FromRaw(INT64_MIN);
  // Negating the lowest raw value cannot be represented, so signing this discount throws.
  EXPECT_THROW(lowest.GetAmount(), EQvError);
}

TEST(ReceiptModel, LinesDieWithTheirReceipt) {
  // Ownership is by value: run under the address sanitizer this shows no leak and no dangling use.
  auto r = std::make_unique<kReceipt>();
  Sale(*r, "1");
  r->fLeaderLines.Add(std::make_unique<kReceiptMessageBarcodeLine>(r.get()));
  r->fPayments.Add(std::make_unique<kReceiptPaymentLine>(r.get()));
  // Delete destroys the line at index 0, so the pointer Sale returned is dangling from here on.
  r->fLines.Delete(0);
  EXPECT_EQ(r->fLines.Count(), 0u);
  // Destroying the receipt frees the leader and payment lines it still owns.
  r.reset();
  SUCCEED();
}

}  // namespace
