// kTaxFreeDevice: the I/O handler of every device and the frame around each driver operation.
#include "core/QvError.h"
#include "base/uQV_Base.h"
#include "host/uQvTaxFree.h"
#include "io/uQVIOHandler.h"
#include "platform/QvPaths.h"
#include "receipt/uQvReceipt.h"

std::string kTaxFreeDevice::LogDirectory() { return GetLogFilesDir() + "TaxFree" + kQvPathDelim; }

kTaxFreeDevice::kTaxFreeDevice(const kTaxFreeHandler& aHandler) {
  fIOHandler = aHandler.CreateIOHandler(LogDirectory());
  fIOHandler->SetVersion(GetDriverVersion());
  // Old logs go at the first operation of each day (Frame), not here: OPEN touches no file.
}

kTaxFreeDevice::~kTaxFreeDevice() = default;

template <class TResult, class TCall>
void kTaxFreeDevice::Frame(const char* aOperation, TResult& r, TCall aCall) {
  fIOHandler->ApplyLogRetention();  // the first operation of a day
  fIOHandler->Debug(let_info, std::string(60, '-') + " " + aOperation);
  aCall();
  // The driver hands its kept result over whole; the frame's own fields go in after it. The
  // handler's error state is the driver's verdict, whatever it wrote into the record.
  const kIOErrorState state = fIOHandler->ErrorState();
  r.ErrorText = state.Message;
  r.Error = state.Found;
  r.LogFileName = fIOHandler->GetLogFileName();
}

void kTaxFreeDevice::Pub_Print(kTaxFreeHandler& aHandler, _int_PRINT_result& r) {
  Frame("Print", r, [&] { Print(*aHandler.fReceipt, r); });
}
void kTaxFreeDevice::Pub_Reprint(kTaxFreeHandler& aHandler, _int_REPRINT_result& r) {
  Frame("Reprint", r, [&] { Reprint(*aHandler.fReceipt, r); });
}
void kTaxFreeDevice::Pub_Void(kTaxFreeHandler& aHandler, _int_VOID_result& r) {
  Frame("Void", r, [&] { Void(*aHandler.fReceipt, r); });
}
void kTaxFreeDevice::Pub_CheckStatus(kTaxFreeHandler& aHandler, _int_CHECKSTATUS_result& r) {
  Frame("CheckStatus", r, [&] { CheckStatus(*aHandler.fReceipt, r); });
}
void kTaxFreeDevice::Pub_Eligibility(kTaxFreeHandler& aHandler, _int_ELIGIBILITY_result& r) {
  Frame("Eligibility", r, [&] { Eligibility(*aHandler.fEligibility, r); });
}
void kTaxFreeDevice::Pub_GetSupport(kTaxFreeHandler& aHandler, _int_GETSUPPORT_result& r) {
  Frame("GetSupport", r, [&] { GetSupport(*aHandler.fReceipt, r); });
}
