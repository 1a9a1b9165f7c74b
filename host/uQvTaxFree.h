#pragma once
// Unit uQvTaxFree: the result records every export fills, the request handler with its business
// documents, the device base class of every tax-free driver and the ISO 3166-1 country table.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <string_view>

#include "base/Currency.h"
#include "base/QvDate.h"
#include "host/uQvDeviceHandler.h"

class kReceipt;
class kIOHandler;

// ---------------------------------------------------------------------------------------------
// Result records: plain values, copied whole. Texts empty, flags false, amounts and dates zero.

struct _int_VoucherHeader {
  std::string IntPosID;
  std::string CompletionCode;
  std::string CompletionDescription;
  std::string CfEnterpriseID;
  std::string CfStoreID;
  std::string CfPOSID;
  std::string TransactionDate;
  std::string TransactionTime;
  std::string TransactionID;
  std::string VoucherNumber;
  std::string OperatorDisplayMessage;
  std::string VoucherRenderType;
};

struct _int_PRINT_result : _int_VoucherHeader {
  std::string CustomerName;
  std::string CustomerSurname;
  std::string CustomerAddress;
  std::string CustomerZipCode;
  std::string CustomerCity;
  std::string CustomerProvince;
  std::string CustomerCountry;
  TDateTime CustomerDateOfBirth = 0;
  std::string CustomerEMail;
  std::string CustomerMobileNumber;
  std::string CustomerIdType;
  std::string CustomerIdNumber;
  std::string CustomerIdCountry;
  std::string ReceiptNumber;
  std::string InvoiceNumber;
  std::string XmlVoucher;
  bool Error = false;
  std::string ErrorText;
  std::string LogFileName;
};

struct _int_REPRINT_result : _int_VoucherHeader {
  std::string XmlVoucher;
  bool Error = false;
  std::string ErrorText;
  std::string LogFileName;
};

struct _int_VOID_result : _int_VoucherHeader {
  std::string XmlVoucher;
  bool Error = false;
  std::string ErrorText;
  std::string LogFileName;
};

struct _int_CHECKSTATUS_result : _int_VoucherHeader {
  std::string XmlVoucher;
  bool Voided = false;
  TDateTime VoidedDate = 0;
  TDateTime BackOfficeVoidedDate = 0;
  bool Confirmed = false;
  TDateTime ConfirmedDate = 0;
  bool Stamped = false;
  TDateTime StampedDate = 0;
  bool Refunded = false;
  TDateTime RefundedDate = 0;
  bool Debited = false;
  TDateTime DebitDate = 0;
  TDateTime DebitRejectedDate = 0;
  TDateTime LastUpdateDate = 0;
  bool Error = false;
  std::string ErrorText;
  std::string LogFileName;
};

struct _int_ELIGIBILITY_result {
  bool ResponseStatus = false;
  bool GrossAmountEligibility = false;
  bool CountryEligibility = false;
  Currency AmountBelowMinimum;
  Currency MinAmount;
  Currency AmountOverMaximum;
  Currency MaxAmount;
  bool CreditCardEligibility = false;
  bool Error = false;
  std::string ErrorText;
  std::string LogFileName;
};

struct _int_GETSUPPORT_result {
  std::string Url;
  bool Error = false;
  std::string ErrorText;
  std::string LogFileName;
};

struct _int_OPEN_result {
  int32_t Handle = 0;
  bool Error = false;
  std::string ErrorText;
  std::string LogFileName;
};

struct _int_CLOSE_result {
  bool Error = false;
  std::string ErrorText;
  std::string LogFileName;
};

// ---------------------------------------------------------------------------------------------
// Request documents.

// Which business document a request carries.
enum qvTaxFreeHandlerDocumentType { dt_Open, dt_Print, dt_Reprint, dt_Void, dt_Eligibility, dt_CheckStatus, dt_GetSupport };

class qvTaxFreeHandlerDocumentTypes {
public:
  constexpr qvTaxFreeHandlerDocumentTypes() = default;
  constexpr qvTaxFreeHandlerDocumentTypes(std::initializer_list<qvTaxFreeHandlerDocumentType> aTypes) {
    for (auto t : aTypes) fBits |= Bit(t);
  }
  constexpr bool Contains(qvTaxFreeHandlerDocumentType aType) const { return (fBits & Bit(aType)) != 0; }
  constexpr bool Empty() const { return fBits == 0; }

private:
  static constexpr unsigned Bit(qvTaxFreeHandlerDocumentType aType) { return 1u << static_cast<unsigned>(aType); }
  unsigned fBits = 0;
};

// The eligibility query of an ELIGIBILITY request.
class kEligibility {
public:
  std::string fCountryISOAlphaCode;
  Currency fGrossAmount;
  std::string fCreditCard;

  // Reads the root's Eligibility child; fails with "Eligibility node not found" without one.
  void Deserialize(const pugi::xml_document& aDocument);
};

class kTaxFreeHandler : public kDeviceHandler {
public:
  kTaxFreeHandler();
  ~kTaxFreeHandler() override;

  std::unique_ptr<kReceipt> fReceipt;
  std::unique_ptr<kEligibility> fEligibility;
  // The receipt printer's settings, read verbatim from the FP children of Parameters. fType is
  // the printer's own type (FPType) and hides the request's kDeviceHandler::fType.
  std::string fType;
  std::string fConnectTimeout;
  std::string fReadTimeout;
  std::string fAddress;
  std::string fPort;
  std::string fURL;
  std::string fAuthType;
  std::string fUser;
  std::string fPassword;
  std::string fSerialPort;
  std::string fSpeed;
  std::string fDataBits;
  std::string fParity;
  std::string fStopBits;
  std::string fLibraryName;
  std::string fPrinterName;
  std::string fProtocol;

  // Reads the configuration and the business documents the set asks for. A support request's
  // Receipt, when it has one, gives only its store, till and operator codes.
  void Deserialize(std::string_view aXml, qvTaxFreeHandlerDocumentTypes aDocumentTypes);
  // The same from a request parsed already (the exports parse each request once).
  void Deserialize(const pugi::xml_document& aDocument, qvTaxFreeHandlerDocumentTypes aDocumentTypes);

private:
  void ReadSupportReceipt(pugi::xml_node aRoot);
};

// ---------------------------------------------------------------------------------------------
// Country table: the officially assigned ISO 3166-1 codes, ordered by English short name.

struct qvCountryMap {
  const char* Code2;
  const char* Code3;
  const char* Number;  // three digits with leading zeros
  const char* Description;
};

std::span<const qvCountryMap> CountryTable();

// ---------------------------------------------------------------------------------------------
// Device base of every tax-free driver.

class kTaxFreeDevice {
public:
  // Creates the device's I/O handler from the request, logging to LogFiles/TaxFree beside the
  // host executable, and gives it the driver version.
  explicit kTaxFreeDevice(const kTaxFreeHandler& aHandler);
  virtual ~kTaxFreeDevice();
  kTaxFreeDevice(const kTaxFreeDevice&) = delete;
  kTaxFreeDevice& operator=(const kTaxFreeDevice&) = delete;

  int32_t fHandle = 0;
  std::unique_ptr<kIOHandler> fIOHandler;

  // The driver's operations. A failed operation is reported through fIOHandler's error state
  // (SetCustomError), not through the record; the returned flag is not used by the base.
  virtual bool Print(kReceipt& aReceipt, _int_PRINT_result& r) = 0;
  virtual bool Reprint(kReceipt& aReceipt, _int_REPRINT_result& r) = 0;
  virtual bool Void(kReceipt& aReceipt, _int_VOID_result& r) = 0;
  virtual bool CheckStatus(kReceipt& aReceipt, _int_CHECKSTATUS_result& r) = 0;
  virtual bool Eligibility(kEligibility& aEligibility, _int_ELIGIBILITY_result& r) = 0;
  virtual bool GetSupport(kReceipt& aReceipt, _int_GETSUPPORT_result& r) = 0;

  // Banner in the log, log file name, the driver operation, then the I/O handler's error state
  // into the record. A failure the driver raises passes through.
  void Pub_Print(kTaxFreeHandler& aHandler, _int_PRINT_result& r);
  void Pub_Reprint(kTaxFreeHandler& aHandler, _int_REPRINT_result& r);
  void Pub_Void(kTaxFreeHandler& aHandler, _int_VOID_result& r);
  void Pub_CheckStatus(kTaxFreeHandler& aHandler, _int_CHECKSTATUS_result& r);
  void Pub_Eligibility(kTaxFreeHandler& aHandler, _int_ELIGIBILITY_result& r);
  void Pub_GetSupport(kTaxFreeHandler& aHandler, _int_GETSUPPORT_result& r);

  // "Version " + version + " - " + release date in the process's short date format.
  static std::string GetDriverVersion();

  // Lookups over the country table; the empty text when no row matches. Letter codes compare
  // ignoring case, numbers as integers.
  static std::string GetCountryNumber(std::string_view aCode);
  static std::string GetCountryCode3(std::string_view aCodeOrNumber);
  static std::string GetCountryCode2(std::string_view aCodeOrNumber);

  // Folder of the device logs: TaxFree in the LogFiles folder (GetLogFilesDir), with a separator.
  static std::string LogDirectory();

private:
  // The frame shared by the six Pub_ operations.
  template <class TResult, class TCall>
  void Frame(const char* aOperation, TResult& r, TCall aCall);
};
