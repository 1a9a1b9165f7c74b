#pragma once
// kReceipt: one sales receipt with its lines, payments, tax summary and message lines, and its
// XML reader and writer. kNFReceipt: the free-layout non-fiscal receipt.
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "base/Currency.h"
#include "base/QvDate.h"
#include "receipt/uQvReceipt_Lines.h"
#include "receipt/uQvReceipt_Lists.h"
#include "receipt/uQvReceipt_Messages.h"
#include "receipt/uQvReceipt_Types.h"

class kReceiptTaxLine : public kCustomAttributeHolder {
public:
  explicit kReceiptTaxLine(kReceipt* aOwner = nullptr) : fOwner(aOwner) {}
  kReceiptTaxLine(const kReceiptTaxLine&) = delete;
  kReceiptTaxLine& operator=(const kReceiptTaxLine&) = delete;

  kReceipt* fOwner = nullptr;  // non-owning
  qvReceiptTaxType fTaxType = tt_VAT;
  std::string fTaxCode, fTaxDescription;
  Currency fTaxRate;  // percent: 22 % is 22.0000
  Currency fTaxableAmount, fTaxAmount, fTotalAmount;
};

class kReceiptTaxLines : public kOwningList<kReceiptTaxLine> {
public:
  // First row with exactly that code, or nullptr.
  kReceiptTaxLine* GetByTaxCode(std::string_view aCode) const;
  Currency TaxableAmount() const;
  Currency TaxesAmount() const;
  Currency GrossAmount() const;
  Currency GetTaxableAmountByTaxRate(Currency aTaxRate) const;
  Currency GetTaxAmountByTaxRate(Currency aTaxRate) const;
};

// A payment. Its inherited tax-line list is part of the class's shape and stays empty.
class kReceiptPaymentLine : public kReceiptTaxLines, public kCustomAttributeHolder {
public:
  explicit kReceiptPaymentLine(kReceipt* aOwner = nullptr) : fOwner(aOwner) {}

  kReceipt* fOwner = nullptr;  // non-owning
  qvReceiptPaymentType fPaymentType = rpt_Cash;
  std::string fDescription;
  Currency fAmount;
  std::string fCurrency;  // currency code
  Currency fQuantity, fUnitPrice;
};

class kReceiptPaymentLines : public kOwningList<kReceiptPaymentLine> {
public:
  // Sum of all payments except change.
  Currency TotalAmount() const;
};

struct qvOriginalReceipt {
  TDateTime ReceiptDateTime = 0;
  std::string ReceiptNumber;
  std::string DeviceSerialNumber;
  std::string ServerSerialNumber;
  std::string EJNumber;
  std::string EJClosingNumber;
  bool ExcludeFPCheck = false;
  qvReceiptReferenceType ReferenceType = rrt_OriginalReceipt;
  std::string ExternalReference;  // not carried by the receipt XML
  std::string InvoiceNumber;
  TDateTime InvoiceDateTime = 0;
};

// Lines keep a plain back reference to their receipt, so a receipt never moves or copies.
class kReceipt {
public:
  kReceipt() = default;
  kReceipt(const kReceipt&) = delete;
  kReceipt& operator=(const kReceipt&) = delete;

  // Reads the Receipt element: aNode (or a document's root element) when it is named Receipt,
  // else its first direct child named Receipt. Appends to the lists; on failure raises EQvError
  // and keeps what was read before.
  void Deserialize(pugi::xml_node aNode);
  // A standalone document, declaration and root Receipt, without whitespace of its own.
  std::string Serialize() const;

  Currency GetCalculatedAmount() const;
  Currency TotalQuantity() const;
  Currency TotalTaxableAmount() const;
  Currency TotalTaxAmount() const;
  Currency GetTaxRate(std::string_view aTaxCode) const;
  // aAmount * 100 / (100 + rate) of the first VAT row of that code, to 0.0001 ties-to-even;
  // unchanged when there is none.
  Currency GetNetAmount(Currency aAmount, std::string_view aTaxCode) const;
  // Spreads line adjustments, subtotal adjustments and the difference to TotalAmount over the
  // sale lines (NetAmount, NetAmountNoSubTotalDiscounts, TotalNoSubTotalDiscounts).
  void CalcLinesNetAmount();

  bool fSupportSpecialChars = false;
  std::string fLayout;
  bool fDefaultLayout = false;
  TDateTime fBusinessDate = 0;
  std::string fReceiptNumber;
  TDateTime fReceiptDateTime = 0;
  std::string fReceiptZReportNumber;
  std::string fDeviceSerialNumber;
  qvReceiptType fReceiptType = rt_Sale;
  std::string fReceiptTypeDescription;
  std::string fReceiptSubType;
  std::string fInvoiceNumber;
  TDateTime fInvoiceDateTime = 0;
  std::string fExternalReference;
  qvOriginalReceipt fOriginalReceipt;
  std::string fCountryCode, fFiscalAreaCode, fCompanyCode, fCompanyTaxCode;
  std::string fStoreCode, fStoreAddress, fStoreZipCode, fStoreCity;
  std::string fTillCode, fOperatorCode;
  std::string fReceiptBarcode;
  std::string fCurrencyCode;
  Currency fTotalAmount;
  Currency fTipAmount;
  std::string fCustomerCode, fCustomerCard, fCustomerBusinessName, fCustomerName, fCustomerSurname;
  std::string fCustomerAddress, fCustomerZipCode, fCustomerCity, fCustomerProvince, fCustomerCountry,
      fCustomerCountryDescription;
  TDateTime fCustomerDateOfBirth = 0;
  std::string fCustomerTaxCode, fCustomerFiscalCode;
  qvReceiptCustomerIdType fCustomerIdType = cid_NA;
  std::string fCustomerIdNumber;
  std::string fCustomerIdCountry;
  std::string fCustomerEmail, fCustomerMobileNumber;
  std::string fLotteryIdCode;
  kReceiptMessageLines fLeaderLines;
  kReceiptLines fLines;
  kReceiptPaymentLines fPayments;
  kReceiptTaxLines fTaxes;
  kReceiptMessageLines fTrailerMessages;
  bool fToBeInvoiced = false;
  bool fSendByEmail = false;
  std::string fEmailReference, fEmailRecipients;
  bool fPrintReceipt = false;
  bool fIsReprint = false;
  std::vector<std::string> fHeaders;
};

class kNFReceipt {
public:
  kNFReceipt() = default;
  kNFReceipt(const kNFReceipt&) = delete;
  kNFReceipt& operator=(const kNFReceipt&) = delete;

  // Reads the first direct child named NFReceipt of aNode (of a document's root element when given
  // a document); the node itself is never taken. Appends to the three lists.
  void Deserialize(pugi::xml_node aNode);
  // A standalone document whose root is NFReceipt itself.
  std::string Serialize() const;

  bool fSupportSpecialChars = false;
  std::string fLayout;
  bool fDefaultLayout = false;
  std::string fReceiptNumber;
  TDateTime fReceiptDateTime = 0;
  std::string fCountryCode, fCompanyCode, fCompanyTaxCode, fStoreCode, fTillCode, fOperatorCode;
  kReceiptMessageLines fHeaderLines;
  kReceiptMessageLines fLines;
  kReceiptMessageLines fFooterLines;
};
