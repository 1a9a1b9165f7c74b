/*
 * Declares the receipt line hierarchy: kReceiptLine holds the owner back-pointer, the line type,
 * custom attributes and three net-amount fields, and each subclass supplies GetAmount plus the
 * ReadXml/WriteXml pair for its own child elements. Classes that share a field set reuse one
 * another through protected constructors that take a line type, so a return, a redeem or a markup
 * differs from its base only in fLineType and, for some, GetAmount. kReceipt is a friend and
 * drives the XML calls. Its CalcLinesNetAmount fills the net-amount fields by walking
 * kReceiptLines in order, so a line's position decides which sale line an adjustment lands on.
 */
#pragma once
// Receipt lines: the sale, return, voucher, gift card, subtotal, text, discount, markup and collect
// lines of kReceipt.Lines. A line's amount is taken from its Amount or Price as given: the model
// never multiplies quantity by price and never applies a percentage.
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "base/Currency.h"
#include "receipt/uQvReceipt_Lists.h"
#include "receipt/uQvReceipt_Types.h"

class kReceipt;

class kReceiptLine : public kCustomAttributeHolder {
public:
  // The line type is fixed here for the object's life; kReceipt's net-amount walk reads it to tell
  // sale lines from adjustments, so a subclass must pass the type that matches its role.
  explicit kReceiptLine(kReceipt* aOwner, qvReceiptLineType aLineType) : fOwner(aOwner), fLineType(aLineType) {}
  // Not copyable: a line is held by a single unique_ptr inside a kOwningList and carries a
  // back-pointer to its receipt.
  kReceiptLine(const kReceiptLine&) = delete;
  kReceiptLine& operator=(const kReceiptLine&) = delete;
  virtual ~kReceiptLine() = default;

  // Signed contribution of the line to the receipt total; kReceipt::GetCalculatedAmount sums it
  // over all lines and CalcLinesNetAmount walks it, so lines that must not count, such as subtotal
  // and text, return zero.
  virtual Currency GetAmount() const = 0;

  // A new line of the class made for that type, owned by no list.
  static std::unique_ptr<kReceiptLine> CreateLine(qvReceiptLineType aLineType, kReceipt* aOwner);

  kReceipt* fOwner = nullptr;  // non-owning; the receipt owns the line
  // Drives classification in kReceipt: sale types are every value up to rlt_GiftCardRedeem plus
  // rlt_CollectAmount, so reordering the enum changes what counts as a sale.
  qvReceiptLineType fLineType;
  std::string fAdditionalInfo;
  // Filled by kReceipt::CalcLinesNetAmount and stale until it runs: GetAmount, plus each line
  // adjustment that follows this sale line, plus its share of later subtotal adjustments; the last
  // sale line also absorbs any gap to the receipt's total.
  Currency fNetAmount;
  // Same walk without subtotal shares: GetAmount plus the following line adjustments only. A 10.00
  // sale followed by a discount counting -2.00 gives 8.00 here, and in fNetAmount too when no
  // subtotal adjustment follows.
  Currency fNetAmountNoSubTotalDiscounts;
  // Starts at zero in that walk and collects only the line adjustments, so the example above
  // leaves -2.00 here, not 8.00.
  Currency fTotalNoSubTotalDiscounts;

protected:
  // Lets kReceipt call the protected ReadXml and WriteXml.
  friend class kReceipt;
  // Description as handed out: stored text when the owner supports special characters, else
  // its normalised form (also without owner).
  std::string OwnerText(const std::string& aText) const;
  // Children of the line element, read and written in the document's order.
  virtual void ReadXml(pugi::xml_node aNode) = 0;
  virtual void WriteXml(pugi::xml_node aNode) const = 0;
};

class kReceiptLineProductSale : public kReceiptLine {
public:
  // With no owner, GetDescription returns the normalised text, since OwnerText then has no
  // special-character setting to consult.
  explicit kReceiptLineProductSale(kReceipt* aOwner = nullptr) : kReceiptLine(aOwner, rlt_ProductSale) {}
  Currency GetAmount() const override;
  std::string GetDescription() const { return OwnerText(fDescription); }
  // Returns the line outside any list; the caller must Add it to the receipt's kReceiptLines for
  // it to count in totals and in the net-amount walk.
  static std::unique_ptr<kReceiptLineProductSale> Build(kReceipt* aReceipt, std::string aCode, std::string aDescription,
                                                        Currency aQuantity, std::string aUOM, std::string aDepartment,
                                                        std::string aTaxCode, Currency aPrice, Currency aAmount,
                                                        std::string aAdditionalInfo, std::string aVoucherCode);

  std::string fCode, fDescription;
  // Kept as a Currency so fractional quantities fit; kReceipt::TotalQuantity adds it as stored for
  // this class and all its subclasses.
  Currency fQuantity;
  std::string fUOM, fDepartment, fTaxCode;
  Currency fPrice, fAmount;
  bool fFreeOfCharge = false;
  qvReceiptLineAttribute fAttribute = rla_Product;
  std::string fVoucherCode;

protected:
  // Lets return and weighted lines reuse this field set and XML handling under their own line
  // type.
  kReceiptLineProductSale(kReceipt* aOwner, qvReceiptLineType aType) : kReceiptLine(aOwner, aType) {}
  void ReadXml(pugi::xml_node aNode) override;
  void WriteXml(pugi::xml_node aNode) const override;
};

// Shares the sale's fields and XML handling; only GetAmount is overridden.
class kReceiptLineProductReturn : public kReceiptLineProductSale {
public:
  explicit kReceiptLineProductReturn(kReceipt* aOwner = nullptr) : kReceiptLineProductSale(aOwner, rlt_ProductReturn) {}
  Currency GetAmount() const override;
};

class kReceiptLineWeightedProductSale : public kReceiptLineProductSale {
public:
  explicit kReceiptLineWeightedProductSale(kReceipt* aOwner = nullptr)
      : kReceiptLineProductSale(aOwner, rlt_WeightedProductSale) {}
  // Extra field of weighted lines, read and written by this class's own XML overrides.
  Currency fTare;

protected:
  void ReadXml(pugi::xml_node aNode) override;
  void WriteXml(pugi::xml_node aNode) const override;
};

class kReceiptLineVoucherSale : public kReceiptLine {
public:
  explicit kReceiptLineVoucherSale(kReceipt* aOwner = nullptr) : kReceiptLine(aOwner, rlt_VoucherSale) {}
  Currency GetAmount() const override;
  std::string GetDescription() const { return OwnerText(fDescription); }

  std::string fCode, fDescription;
  Currency fPrice;
  std::string fDepartment, fTaxCode;
  bool fFreeOfCharge = false;

protected:
  // Used by kReceiptLineVoucherRedeem to keep the voucher fields under rlt_VoucherRedeem.
  kReceiptLineVoucherSale(kReceipt* aOwner, qvReceiptLineType aType) : kReceiptLine(aOwner, aType) {}
  void ReadXml(pugi::xml_node aNode) override;
  void WriteXml(pugi::xml_node aNode) const override;
};

class kReceiptLineVoucherRedeem : public kReceiptLineVoucherSale {
public:
  explicit kReceiptLineVoucherRedeem(kReceipt* aOwner = nullptr) : kReceiptLineVoucherSale(aOwner, rlt_VoucherRedeem) {}
  Currency GetAmount() const override;

protected:
  void ReadXml(pugi::xml_node aNode) override;
  void WriteXml(pugi::xml_node aNode) const override;
};

class kReceiptLineGiftCardSale : public kReceiptLine {
public:
  explicit kReceiptLineGiftCardSale(kReceipt* aOwner = nullptr) : kReceiptLine(aOwner, rlt_GiftCardSale) {}
  Currency GetAmount() const override;
  std::string GetDescription() const { return OwnerText(fDescription); }
  static std::unique_ptr<kReceiptLineGiftCardSale> Build(kReceipt* aReceipt, std::string aCode, std::string aDescription,
                                                         std::string aDepartment, std::string aTaxCode, Currency aPrice,
                                                         std::string aAdditionalInfo);

  std::string fCode, fDescription;
  Currency fPrice;
  std::string fDepartment, fTaxCode;
  bool fFreeOfCharge = false;
  // Has a Build parameter only in kReceiptLineGiftCardRedeem::Build; the sale Build takes none.
  std::string fTaxMode;

protected:
  kReceiptLineGiftCardSale(kReceipt* aOwner, qvReceiptLineType aType) : kReceiptLine(aOwner, aType) {}
  void ReadXml(pugi::xml_node aNode) override;
  void WriteXml(pugi::xml_node aNode) const override;
};

// Adds no XML overrides, so it reads and writes through kReceiptLineGiftCardSale's.
class kReceiptLineGiftCardRedeem : public kReceiptLineGiftCardSale {
public:
  explicit kReceiptLineGiftCardRedeem(kReceipt* aOwner = nullptr) : kReceiptLineGiftCardSale(aOwner, rlt_GiftCardRedeem) {}
  Currency GetAmount() const override;
  static std::unique_ptr<kReceiptLineGiftCardRedeem> Build(kReceipt* aReceipt, std::string aCode,
                                                           std::string aDescription, std::string aDepartment,
                                                           std::string aTaxCode, Currency aPrice, std::string aTaxMode,
                                                           std::string aAdditionalInfo);
};

class kReceiptLineSubtotal : public kReceiptLine {
public:
  explicit kReceiptLineSubtotal(kReceipt* aOwner = nullptr) : kReceiptLine(aOwner, rlt_SubTotal) {}
  // Always zero, so a subtotal line changes neither the receipt sum nor the running subtotal of
  // kReceipt::CalcLinesNetAmount; fAmount feeds neither.
  Currency GetAmount() const override { return Currency(); }
  Currency fAmount;  // informative only

protected:
  void ReadXml(pugi::xml_node aNode) override;
  void WriteXml(pugi::xml_node aNode) const override;
};

class kReceiptLineText : public kReceiptLine {
public:
  explicit kReceiptLineText(kReceipt* aOwner = nullptr) : kReceiptLine(aOwner, rlt_Text) {}
  // Zero amount: text lines pass through the net-amount walk without effect.
  Currency GetAmount() const override { return Currency(); }
  std::string GetDescription() const { return OwnerText(fDescription); }
  std::string fDescription;

protected:
  void ReadXml(pugi::xml_node aNode) override;
  void WriteXml(pugi::xml_node aNode) const override;
};

// Amount is given positive; discounts count negative, markups positive.
class kReceiptLineDiscountAmount : public kReceiptLine {
public:
  explicit kReceiptLineDiscountAmount(kReceipt* aOwner = nullptr) : kReceiptLine(aOwner, rlt_DiscountAmount) {}
  Currency GetAmount() const override;
  std::string GetDescription() const { return OwnerText(fDescription); }
  static std::unique_ptr<kReceiptLineDiscountAmount> Build(kReceipt* aReceipt, std::string aDescription,
                                                           Currency aAmount, std::string aReasonCode,
                                                           std::string aReasonNote, std::string aAdditionalInfo);

  std::string fDescription;
  Currency fAmount;
  std::string fReasonCode, fReasonNote;

protected:
  // Lets the on-subtotal and markup variants reuse these fields and this XML handling under
  // another line type.
  kReceiptLineDiscountAmount(kReceipt* aOwner, qvReceiptLineType aType) : kReceiptLine(aOwner, aType) {}
  void ReadXml(pugi::xml_node aNode) override;
  void WriteXml(pugi::xml_node aNode) const override;
};

// Percentage is informative; Amount is the adjustment already worked out.
class kReceiptLineDiscountPercentage : public kReceiptLine {
public:
  explicit kReceiptLineDiscountPercentage(kReceipt* aOwner = nullptr) : kReceiptLine(aOwner, rlt_DiscountPercentage) {}
  Currency GetAmount() const override;
  std::string GetDescription() const { return OwnerText(fDescription); }
  static std::unique_ptr<kReceiptLineDiscountPercentage> Build(kReceipt* aReceipt, std::string aDescription,
                                                               Currency aPercentage, Currency aAmount,
                                                               std::string aReasonCode, std::string aReasonNote,
                                                               std::string aAdditionalInfo);

  std::string fDescription;
  Currency fPercentage;
  Currency fAmount;
  std::string fReasonCode, fReasonNote;

protected:
  kReceiptLineDiscountPercentage(kReceipt* aOwner, qvReceiptLineType aType) : kReceiptLine(aOwner, aType) {}
  void ReadXml(pugi::xml_node aNode) override;
  void WriteXml(pugi::xml_node aNode) const override;
};

// Only the line type differs from the plain discount, and that type makes CalcLinesNetAmount
// spread the amount over earlier sale lines instead of adding it to the last one.
class kReceiptLineDiscountAmountOnSubTotal : public kReceiptLineDiscountAmount {
public:
  explicit kReceiptLineDiscountAmountOnSubTotal(kReceipt* aOwner = nullptr)
      : kReceiptLineDiscountAmount(aOwner, rlt_DiscountAmountOnSubtotal) {}

protected:
  kReceiptLineDiscountAmountOnSubTotal(kReceipt* aOwner, qvReceiptLineType aType)
      : kReceiptLineDiscountAmount(aOwner, aType) {}
};

class kReceiptLineDiscountPercentageOnSubTotal : public kReceiptLineDiscountPercentage {
public:
  explicit kReceiptLineDiscountPercentageOnSubTotal(kReceipt* aOwner = nullptr)
      : kReceiptLineDiscountPercentage(aOwner, rlt_DiscountPercentageOnSubTotal) {}

protected:
  kReceiptLineDiscountPercentageOnSubTotal(kReceipt* aOwner, qvReceiptLineType aType)
      : kReceiptLineDiscountPercentage(aOwner, aType) {}
};

// Returns fAmount unchanged, so the positive stored amount raises the total, while the discount
// base class has its own GetAmount.
class kReceiptLineMarkupAmount : public kReceiptLineDiscountAmount {
public:
  explicit kReceiptLineMarkupAmount(kReceipt* aOwner = nullptr) : kReceiptLineDiscountAmount(aOwner, rlt_MarkupAmount) {}
  Currency GetAmount() const override { return fAmount; }
};

class kReceiptLineMarkupPercentage : public kReceiptLineDiscountPercentage {
public:
  explicit kReceiptLineMarkupPercentage(kReceipt* aOwner = nullptr)
      : kReceiptLineDiscountPercentage(aOwner, rlt_MarkupPercentage) {}
  Currency GetAmount() const override { return fAmount; }
};

// Inherits the on-subtotal type handling but overrides GetAmount like the other markups.
class kReceiptLineMarkupAmountOnSubTotal : public kReceiptLineDiscountAmountOnSubTotal {
public:
  explicit kReceiptLineMarkupAmountOnSubTotal(kReceipt* aOwner = nullptr)
      : kReceiptLineDiscountAmountOnSubTotal(aOwner, rlt_MarkupAmountOnSubtotal) {}
  Currency GetAmount() const override { return fAmount; }
};

class kReceiptLineMarkupPercentageOnSubTotal : public kReceiptLineDiscountPercentageOnSubTotal {
public:
  explicit kReceiptLineMarkupPercentageOnSubTotal(kReceipt* aOwner = nullptr)
      : kReceiptLineDiscountPercentageOnSubTotal(aOwner, rlt_MarkupPercentageOnSubTotal) {}
  Currency GetAmount() const override { return fAmount; }
};

// Counts as a sale line in kReceipt's walk, so it can receive adjustments and the final gap.
class kReceiptLineCollectAmount : public kReceiptLine {
public:
  explicit kReceiptLineCollectAmount(kReceipt* aOwner = nullptr) : kReceiptLine(aOwner, rlt_CollectAmount) {}
  Currency GetAmount() const override { return fAmount; }
  std::string GetDescription() const { return OwnerText(fDescription); }

  std::string fDescription, fDepartment, fTaxCode;
  Currency fAmount;

protected:
  void ReadXml(pugi::xml_node aNode) override;
  void WriteXml(pugi::xml_node aNode) const override;
};

// Order matters: an adjustment applies to the nearest sale line before it.
class kReceiptLines : public kOwningList<kReceiptLine> {};
