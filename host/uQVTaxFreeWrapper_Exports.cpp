// The library's exported entry points and its lifetime object. Only the shared library carries
// this unit; everything it calls lives in qv_host.
// QVTF_BUILDING_LIBRARY is defined on the library targets only (qv_add_driver_library).
#include "include/QVTaxFree.h"

#include <mutex>
#include <string>

#include "host/QvBstr.h"
#include "host/uQVTaxFreeWrapper.h"
#include "core/QvUtf.h"
#include "base/uQV_Base.h"
#include "platform/QvThreadEnd.h"

namespace {
// Application object, then the tables (taking over the drivers registered so far); torn down in
// reverse when the library is unloaded.
//
// Created on the first export call rather than by a static object: the order in which the static
// objects of different units are initialised at load is unspecified, and the application object
// uses other units' statics (date constants, resource tables) that may not be initialised yet
// when a static of this unit runs. By the first call every static of the library exists, every
// driver's registrar has run, and the function-local static is destroyed at unload before them.
class QvLibraryLifetime {
public:
  QvLibraryLifetime() {
    MakeApplication();
    CreateTaxFreeTables();
  }
  // A failing application object (its log's thread refused, say) must not take the host down;
  // the exports still answer, and the next call tries again, so a passing failure of the system
  // does not cost the library its application object until it is loaded again.
  static void MakeApplication() noexcept {
    try {
      CreateApplication();
    } catch (...) {
    }
  }
  ~QvLibraryLifetime() {
    // At process exit on Windows the system has already ended our threads wherever they were:
    // closing devices would wait on them (or on locks they held) for ever. The process is going;
    // what it holds goes with it.
    if (QvOtherThreadsEnded()) return;
    DestroyTaxFreeTables();
    DestroyApplication();
  }
  QvLibraryLifetime(const QvLibraryLifetime&) = delete;
  QvLibraryLifetime& operator=(const QvLibraryLifetime&) = delete;
};

// Never throws: if the set-up fails, the request reports the missing tables in its fragment.
// Called under the export lock.
void EnsureLoaded() noexcept {
  try {
    static bool firstCall = true;
    static const QvLibraryLifetime lifetime;
    // An application object refused at an earlier call is made now (nothing once it exists).
    if (!firstCall) QvLibraryLifetime::MakeApplication();
    firstCall = false;
  } catch (...) {
  }
}

// Outputs start empty; what the host left in them is not ours to free.
void ClearOutputs(char16_t** aOutput, char16_t** aErrorMessage) {
  if (aOutput != nullptr) *aOutput = nullptr;
  if (aErrorMessage != nullptr) *aErrorMessage = nullptr;
}

void SetOutput(char16_t** aTarget, const std::string& aText) {
  if (aTarget != nullptr) *aTarget = QvBstrFromUtf8(aText);
}

// Hosts must call from one thread at a time; one that does not still gets correct answers: the
// calls run one after another, so the device table and a device are never used by two host
// threads at once (a CLOSE on one thread cannot free the device another thread is using).
std::mutex& ExportLock() {
  static std::mutex lock;
  return lock;
}

template <class TWrapper>
int16_t Operation(const char16_t* aXml, char16_t** aOutput, char16_t** aErrorMessage) noexcept {
  ClearOutputs(aOutput, aErrorMessage);
  try {
    std::lock_guard<std::mutex> serialised(ExportLock());
    EnsureLoaded();
    // The host's text is only read once its length has passed the size check (RunTaxFreeRequest):
    // a garbage length prefix gives an error, not a read of gigabytes.
    std::string output;
    std::string errorMessage;
    const int16_t result = RunTaxFreeRequest<TWrapper>(QvBstrView(aXml), output, errorMessage);
    SetOutput(aOutput, output);
    SetOutput(aErrorMessage, errorMessage);
    return result;
  } catch (...) {
    return -1;
  }
}
}  // namespace

extern "C" {

QVTF_API int16_t QVTF_CALL PRINT(const char16_t* aXml, char16_t** aOutput, char16_t** aErrorMessage) {
  return Operation<kTaxFreeWrapper_PRINT>(aXml, aOutput, aErrorMessage);
}
QVTF_API int16_t QVTF_CALL REPRINT(const char16_t* aXml, char16_t** aOutput, char16_t** aErrorMessage) {
  return Operation<kTaxFreeWrapper_REPRINT>(aXml, aOutput, aErrorMessage);
}
QVTF_API int16_t QVTF_CALL OPEN(const char16_t* aXml, char16_t** aOutput, char16_t** aErrorMessage) {
  return Operation<kTaxFreeWrapper_OPEN>(aXml, aOutput, aErrorMessage);
}
QVTF_API int16_t QVTF_CALL CLOSE(const char16_t* aXml, char16_t** aOutput, char16_t** aErrorMessage) {
  return Operation<kTaxFreeWrapper_CLOSE>(aXml, aOutput, aErrorMessage);
}
QVTF_API int16_t QVTF_CALL VOID(const char16_t* aXml, char16_t** aOutput, char16_t** aErrorMessage) {
  return Operation<kTaxFreeWrapper_VOID>(aXml, aOutput, aErrorMessage);
}
QVTF_API int16_t QVTF_CALL ELIGIBILITY(const char16_t* aXml, char16_t** aOutput, char16_t** aErrorMessage) {
  return Operation<kTaxFreeWrapper_ELIGIBILITY>(aXml, aOutput, aErrorMessage);
}
QVTF_API int16_t QVTF_CALL CHECKSTATUS(const char16_t* aXml, char16_t** aOutput, char16_t** aErrorMessage) {
  return Operation<kTaxFreeWrapper_CHECKSTATUS>(aXml, aOutput, aErrorMessage);
}
QVTF_API int16_t QVTF_CALL GETSUPPORT(const char16_t* aXml, char16_t** aOutput, char16_t** aErrorMessage) {
  return Operation<kTaxFreeWrapper_GETSUPPORT>(aXml, aOutput, aErrorMessage);
}

QVTF_API int32_t QVTF_CALL VERSION(const char16_t* aDriver, char16_t** aOutput, char16_t** aErrorMessage) {
  ClearOutputs(aOutput, aErrorMessage);
  try {
    std::lock_guard<std::mutex> serialised(ExportLock());
    EnsureLoaded();
    const std::string driver = Utf16ToUtf8(QvBstrView(aDriver));
    SetOutput(aOutput, TaxFreeDriverVersion(driver));
  } catch (...) {
    // VERSION answers 0 whatever happens; an unknown or unreadable key gives no text.
  }
  return 0;
}

}  // extern "C"
