// kTaxFreeHandler and kEligibility: the business documents of a request.
#include "core/QvError.h"
#include "host/uQvTaxFree.h"
#include "receipt/uQvReceipt.h"

kTaxFreeHandler::kTaxFreeHandler()
    : fReceipt(std::make_unique<kReceipt>()), fEligibility(std::make_unique<kEligibility>()) {}

kTaxFreeHandler::~kTaxFreeHandler() = default;

void kTaxFreeHandler::Deserialize(std::string_view aXml, qvTaxFreeHandlerDocumentTypes aDocumentTypes) {
  Deserialize(*ParseRequestDocument(aXml), aDocumentTypes);
}

void kTaxFreeHandler::Deserialize(const pugi::xml_document& aDocument, qvTaxFreeHandlerDocumentTypes aDocumentTypes) {
  kDeviceHandler::Deserialize(aDocument);
  pugi::xml_node root = aDocument.document_element();

  pugi::xml_node parameters = krptUtil::FindChild(root, "Parameters");
  if (!parameters) throw EQvError("Parameters node not found: every request needs a Parameters element");
  auto fp = [&](std::string_view aName) { return krptUtil::GetNodeValueAsString(parameters, aName); };
  fType = fp("FPType");
  fConnectTimeout = fp("FPConnectTimeout");
  fReadTimeout = fp("FPReadTimeout");
  fAddress = fp("FPAddress");
  fPort = fp("FPPort");
  fURL = fp("FPURL");
  fAuthType = fp("FPAuthType");
  fUser = fp("FPUser");
  fPassword = fp("FPPassword");
  fSerialPort = fp("FPSerialPort");
  fSpeed = fp("FPSpeed");
  fDataBits = fp("FPDataBits");
  fParity = fp("FPParity");
  fStopBits = fp("FPStopBits");
  fLibraryName = fp("FPLibraryName");
  fPrinterName = fp("FPPrinterName");
  fProtocol = fp("FPProtocol");

  if (aDocumentTypes.Contains(dt_Print) || aDocumentTypes.Contains(dt_Reprint) || aDocumentTypes.Contains(dt_Void) ||
      aDocumentTypes.Contains(dt_CheckStatus))
    fReceipt->Deserialize(root);
  else if (aDocumentTypes.Contains(dt_GetSupport))
    ReadSupportReceipt(root);
  if (aDocumentTypes.Contains(dt_Eligibility)) fEligibility->Deserialize(aDocument);
  fReceipt->fSupportSpecialChars = true;
}

void kTaxFreeHandler::ReadSupportReceipt(pugi::xml_node aRoot) {
  // A support request names its till and operator through a receipt when it has one; the rest of
  // that receipt (type, lines, dates) is of no use here, so nothing in it can fail the request.
  // As for the other operations: the root itself, or its direct child.
  pugi::xml_node receipt = std::string_view(aRoot.name()) == "Receipt" ? aRoot : krptUtil::FindChild(aRoot, "Receipt");
  if (!receipt) return;
  auto text = [&](const char* aName) {
    pugi::xml_node n = krptUtil::FindChild(receipt, aName);
    return n ? krptUtil::NodeText(n) : std::string();
  };
  fReceipt->fStoreCode = text("StoreCode");
  fReceipt->fTillCode = text("TillCode");
  fReceipt->fOperatorCode = text("OperatorCode");
}

void kEligibility::Deserialize(const pugi::xml_document& aDocument) {
  pugi::xml_node eligibility = krptUtil::FindChild(aDocument.document_element(), "Eligibility");
  if (!eligibility) throw EQvError("Eligibility node not found");
  fCountryISOAlphaCode = krptUtil::GetNodeValueAsString(eligibility, "CountryISOAlphaCode");
  fGrossAmount = krptUtil::GetNodeValueAsCurrency(eligibility, "GrossAmount");
  fCreditCard = krptUtil::GetNodeValueAsString(eligibility, "CreditCard");
}
