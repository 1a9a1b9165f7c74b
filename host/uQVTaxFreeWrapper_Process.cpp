// The per-call sequence of the request wrappers: clear, parse, find or create the device, run
// the operation, keep the record. Every failure ends up in the record, never outside.
#include <exception>
#include <new>

#include "core/QvError.h"
#include "core/QvUtf.h"
#include "host/uQVTaxFreeWrapper.h"
#include "receipt/uQvReceipt_Util.h"

namespace {
template <class TResult>
void RecordFailure(TResult& aResult, const std::string& aMessage) {
  aResult.Error = true;
  aResult.ErrorText = aMessage.empty() ? std::string("Unknown error") : aMessage;
}

// Runs aBody; a failure leaves aResult as ClearResult left it, plus Error and the message.
template <class TResult, class TBody>
void Guarded(TResult& aResult, TBody aBody) {
  try {
    aBody();
  } catch (const std::exception& e) {
    RecordFailure(aResult, e.what());
  } catch (...) {
    RecordFailure(aResult, "Unknown error");
  }
}

// The request parsed once for the whole call; null, with the reason recorded, when it is malformed.
template <class TResult>
std::unique_ptr<pugi::xml_document> ParseOrRecord(std::string_view aXml, TResult& aResult) {
  std::string failure;
  std::unique_ptr<pugi::xml_document> document = TryParseRequestDocument(aXml, failure);
  if (!document) RecordFailure(aResult, failure);
  return document;
}

// The six operations that run a device operation into a fresh record.
template <class TWrapper, class TResult, class TPub>
void ProcessOperation(TWrapper& aWrapper, std::string_view aXml, qvTaxFreeHandlerDocumentType aType, TPub aPub,
                      bool aApplyCodePage) {
  aWrapper.ClearResult();
  Guarded(aWrapper.fResult, [&] {
    std::unique_ptr<pugi::xml_document> document = ParseOrRecord(aXml, aWrapper.fResult);
    if (!document) return;
    if (aApplyCodePage) document = kTaxFreeWrapper::ApplyCodePage(std::move(document));
    aWrapper.fHandler->Deserialize(*document, {aType});
    kTaxFreeDevice* device = aWrapper.GetDevice(true);
    // A device made for a request without a Handle cannot be named again: it is closed (its STOP
    // line written, its threads ended) once its call has answered. Its handle is not reused.
    const bool ownDevice = aWrapper.fHandler->fDeviceHandle <= 0;
    struct CloseOwnDevice {
      bool fActive;
      int32_t fHandle;
      ~CloseOwnDevice() {
        if (fActive && gTaxFreeDevices != nullptr) gTaxFreeDevices->erase(fHandle);
      }
    } closeOwn{ownDevice, device->fHandle};
    TResult r{};
    (device->*aPub)(*aWrapper.fHandler, r);
    aWrapper.fResult = std::move(r);
  });
}
}  // namespace

kTaxFreeWrapper::kTaxFreeWrapper() : fHandler(std::make_unique<kTaxFreeHandler>()) {}
kTaxFreeWrapper::~kTaxFreeWrapper() = default;

std::unique_ptr<pugi::xml_document> kTaxFreeWrapper::ApplyCodePage(std::unique_ptr<pugi::xml_document> aDocument) {
  pugi::xml_node root = aDocument->document_element();
  if (!root) return aDocument;
  pugi::xml_node parameters = krptUtil::FindChild(root, "Parameters");
  if (!parameters) return aDocument;
  pugi::xml_node codePage = krptUtil::FindChild(parameters, "CP");
  if (!codePage) codePage = krptUtil::FindChild(parameters, "FPCP");
  if (!codePage) return aDocument;
  const std::string value = krptUtil::NodeText(codePage);
  if (value.empty()) return aDocument;
  krptUtil::ChangeXMLEncoding(root, value);
  // Read back from the re-encoded text, as the request the host would have sent in UTF-8.
  return ParseRequestDocument(krptUtil::SaveDocument(*aDocument));
}

// ClearResult: OPEN and CLOSE start as failed (an early failure needs no further step); the
// others start empty.
void kTaxFreeWrapper_PRINT::ClearResult() { fResult = {}; }
void kTaxFreeWrapper_REPRINT::ClearResult() { fResult = {}; }
void kTaxFreeWrapper_VOID::ClearResult() { fResult = {}; }
void kTaxFreeWrapper_ELIGIBILITY::ClearResult() { fResult = {}; }
void kTaxFreeWrapper_CHECKSTATUS::ClearResult() { fResult = {}; }
void kTaxFreeWrapper_GETSUPPORT::ClearResult() { fResult = {}; }
void kTaxFreeWrapper_OPEN::ClearResult() {
  fResult = {};
  fResult.Error = true;
}
void kTaxFreeWrapper_CLOSE::ClearResult() {
  fResult = {};
  fResult.Error = true;
}

void kTaxFreeWrapper_PRINT::Process(std::string_view aXml) {
  ProcessOperation<kTaxFreeWrapper_PRINT, _int_PRINT_result>(*this, aXml, dt_Print, &kTaxFreeDevice::Pub_Print, true);
}
void kTaxFreeWrapper_REPRINT::Process(std::string_view aXml) {
  ProcessOperation<kTaxFreeWrapper_REPRINT, _int_REPRINT_result>(*this, aXml, dt_Reprint, &kTaxFreeDevice::Pub_Reprint,
                                                                   false);
}
void kTaxFreeWrapper_VOID::Process(std::string_view aXml) {
  ProcessOperation<kTaxFreeWrapper_VOID, _int_VOID_result>(*this, aXml, dt_Void, &kTaxFreeDevice::Pub_Void, false);
}
void kTaxFreeWrapper_ELIGIBILITY::Process(std::string_view aXml) {
  ProcessOperation<kTaxFreeWrapper_ELIGIBILITY, _int_ELIGIBILITY_result>(*this, aXml, dt_Eligibility,
                                                                           &kTaxFreeDevice::Pub_Eligibility, false);
}
void kTaxFreeWrapper_CHECKSTATUS::Process(std::string_view aXml) {
  ProcessOperation<kTaxFreeWrapper_CHECKSTATUS, _int_CHECKSTATUS_result>(*this, aXml, dt_CheckStatus,
                                                                           &kTaxFreeDevice::Pub_CheckStatus, false);
}
void kTaxFreeWrapper_GETSUPPORT::Process(std::string_view aXml) {
  ProcessOperation<kTaxFreeWrapper_GETSUPPORT, _int_GETSUPPORT_result>(*this, aXml, dt_GetSupport,
                                                                         &kTaxFreeDevice::Pub_GetSupport, false);
}

void kTaxFreeWrapper_OPEN::Process(std::string_view aXml) {
  ClearResult();
  Guarded(fResult, [&] {
    std::unique_ptr<pugi::xml_document> document = ParseOrRecord(aXml, fResult);
    if (!document) return;
    fHandler->Deserialize(*document, {dt_Open});
    kTaxFreeDevice* device = GetDevice(true);
    fResult.Handle = device->fHandle;
    fResult.Error = false;
  });
}

void kTaxFreeWrapper_CLOSE::Process(std::string_view aXml) {
  ClearResult();
  Guarded(fResult, [&] {
    std::unique_ptr<pugi::xml_document> document = ParseOrRecord(aXml, fResult);
    if (!document) return;
    fHandler->Deserialize(*document, {});
    kTaxFreeDevice* device = GetDevice(false);
    gTaxFreeDevices->erase(device->fHandle);
    fResult.Error = false;
  });
}

// ---------------------------------------------------------------------------------------------

namespace {
// The request text as UTF-8, or the reason it cannot be one.
bool DecodeRequest(std::u16string_view aXml, std::string& aText, std::string& aFailure) {
  if (aXml.size() > kMaxRequestLength) {
    aFailure = "Request too large: " + std::to_string(aXml.size()) + " characters, at most " +
               std::to_string(kMaxRequestLength);
    return false;
  }
  // A lone surrogate would turn silently into U+FFFD and change the request's data.
  if (!IsValidUtf16(aXml)) {
    aFailure = "Request text is not valid UTF-16 (unpaired surrogate)";
    return false;
  }
  aText = Utf16ToUtf8(aXml);
  return true;
}
}  // namespace

template <class TWrapper>
int16_t RunTaxFreeRequest(std::u16string_view aXml, std::string& aOutput, std::string& aErrorMessage) {
  int16_t result = -1;
  try {
    TWrapper wrapper;
    std::string xml;
    std::string failure;
    if (DecodeRequest(aXml, xml, failure)) {
      wrapper.Process(xml);
    } else {
      wrapper.ClearResult();
      RecordFailure(wrapper.fResult, failure);
    }
    wrapper.Format(aOutput, aErrorMessage, result);
    return result;
  } catch (...) {
    // Only running out of memory gets here; a fragment of the cleared record is still the answer.
  }
  try {
    TWrapper wrapper;
    wrapper.ClearResult();
    RecordFailure(wrapper.fResult, "Out of memory");
    wrapper.Format(aOutput, aErrorMessage, result);
  } catch (...) {
    aOutput.clear();
    aErrorMessage.clear();
  }
  return -1;
}

template int16_t RunTaxFreeRequest<kTaxFreeWrapper_PRINT>(std::u16string_view, std::string&, std::string&);
template int16_t RunTaxFreeRequest<kTaxFreeWrapper_REPRINT>(std::u16string_view, std::string&, std::string&);
template int16_t RunTaxFreeRequest<kTaxFreeWrapper_VOID>(std::u16string_view, std::string&, std::string&);
template int16_t RunTaxFreeRequest<kTaxFreeWrapper_OPEN>(std::u16string_view, std::string&, std::string&);
template int16_t RunTaxFreeRequest<kTaxFreeWrapper_CLOSE>(std::u16string_view, std::string&, std::string&);
template int16_t RunTaxFreeRequest<kTaxFreeWrapper_ELIGIBILITY>(std::u16string_view, std::string&, std::string&);
template int16_t RunTaxFreeRequest<kTaxFreeWrapper_CHECKSTATUS>(std::u16string_view, std::string&, std::string&);
template int16_t RunTaxFreeRequest<kTaxFreeWrapper_GETSUPPORT>(std::u16string_view, std::string&, std::string&);

std::string TaxFreeDriverVersion(std::string_view aDriver) {
  if (FindTaxFreeDriver(aDriver) == nullptr) return std::string();
  return kTaxFreeDevice::GetDriverVersion();
}
