#pragma once
// Unit uQVTaxFreeWrapper: the driver class table, the device table, driver registration and the
// request wrappers behind the exports (one per operation export). The extern "C" entry points
// and the library's lifetime object live in uQVTaxFreeWrapper_Exports.cpp, which only the shared
// library carries.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/uQvTaxFree.h"

// ---------------------------------------------------------------------------------------------
// Registry.

// A driver class: builds a device of the class from the request that opens it.
struct kTaxFreeClass {
  std::string ClassName;
  std::unique_ptr<kTaxFreeDevice> (*Create)(const kTaxFreeHandler& aHandler) = nullptr;
};

template <class TDevice>
kTaxFreeClass TaxFreeClassOf(std::string aClassName) {
  return kTaxFreeClass{std::move(aClassName), [](const kTaxFreeHandler& aHandler) -> std::unique_ptr<kTaxFreeDevice> {
                         return std::make_unique<TDevice>(aHandler);
                       }};
}

using kTaxFreeDriverTable = std::unordered_map<std::string, kTaxFreeClass>;
// Owns its devices: removing an entry destroys the device.
using kTaxFreeDeviceTable = std::map<int32_t, std::unique_ptr<kTaxFreeDevice>>;

// Process-wide, used without a lock: the host calls the library one call at a time.
extern kTaxFreeDriverTable* gTaxFreeDrivers;
extern kTaxFreeDeviceTable* gTaxFreeDevices;
extern int32_t gLastDeviceHandle;

// Creates both tables (handle counter 0) and moves in the registrations made so far.
void CreateTaxFreeTables();
// Destroys the device table, and with it every open device, then the driver class table.
void DestroyTaxFreeTables();

// A driver unit registers its key with one static object of this type:
//   static const kTaxFreeDriverRegistrar gRegistrar("KEY", TaxFreeClassOf<kMyDriver>("kMyDriver"));
// Static initialisation order across units is unspecified, so a registration made before the
// tables exist waits in a pending list that CreateTaxFreeTables takes over; one made afterwards
// goes straight into the table.
class kTaxFreeDriverRegistrar {
public:
  kTaxFreeDriverRegistrar(std::string aKey, kTaxFreeClass aClass);
};

// The class registered under aKey (exact, case-sensitive), or null.
const kTaxFreeClass* FindTaxFreeDriver(std::string_view aKey);

// ---------------------------------------------------------------------------------------------
// Request wrappers: one per operation export, alive for one call.

class kTaxFreeWrapper {
public:
  kTaxFreeWrapper();
  virtual ~kTaxFreeWrapper();
  kTaxFreeWrapper(const kTaxFreeWrapper&) = delete;
  kTaxFreeWrapper& operator=(const kTaxFreeWrapper&) = delete;

  std::unique_ptr<kTaxFreeHandler> fHandler;

  virtual void ClearResult() = 0;
  // The response fragment, the error text (unescaped) and the result (0 or -1).
  virtual void Format(std::string& aOutput, std::string& aErrorMessage, int16_t& aResult) = 0;
  // Runs the request; every failure is caught and recorded in the result.
  virtual void Process(std::string_view aXml) = 0;

  // The open device named by the request's Handle, or (when aCreate) a new registered device of
  // the request's Driver.
  kTaxFreeDevice* GetDevice(bool aCreate);

  // Re-encodes a PRINT request whose Parameters name a code page (CP, else FPCP): the document
  // read back from the re-encoded text, or aDocument itself when it names none.
  static std::unique_ptr<pugi::xml_document> ApplyCodePage(std::unique_ptr<pugi::xml_document> aDocument);
  static std::string XMLEscape(std::string_view aText);
  static std::string FormatCurr(Currency aValue);
};

class kTaxFreeWrapper_PRINT : public kTaxFreeWrapper {
public:
  _int_PRINT_result fResult;
  void ClearResult() override;
  void Format(std::string& aOutput, std::string& aErrorMessage, int16_t& aResult) override;
  void Process(std::string_view aXml) override;
};

class kTaxFreeWrapper_REPRINT : public kTaxFreeWrapper {
public:
  _int_REPRINT_result fResult;
  void ClearResult() override;
  void Format(std::string& aOutput, std::string& aErrorMessage, int16_t& aResult) override;
  void Process(std::string_view aXml) override;
};

class kTaxFreeWrapper_VOID : public kTaxFreeWrapper {
public:
  _int_VOID_result fResult;
  void ClearResult() override;
  void Format(std::string& aOutput, std::string& aErrorMessage, int16_t& aResult) override;
  void Process(std::string_view aXml) override;
};

class kTaxFreeWrapper_OPEN : public kTaxFreeWrapper {
public:
  _int_OPEN_result fResult;
  void ClearResult() override;
  void Format(std::string& aOutput, std::string& aErrorMessage, int16_t& aResult) override;
  void Process(std::string_view aXml) override;
};

class kTaxFreeWrapper_CLOSE : public kTaxFreeWrapper {
public:
  _int_CLOSE_result fResult;
  void ClearResult() override;
  void Format(std::string& aOutput, std::string& aErrorMessage, int16_t& aResult) override;
  void Process(std::string_view aXml) override;
};

class kTaxFreeWrapper_ELIGIBILITY : public kTaxFreeWrapper {
public:
  _int_ELIGIBILITY_result fResult;
  void ClearResult() override;
  void Format(std::string& aOutput, std::string& aErrorMessage, int16_t& aResult) override;
  void Process(std::string_view aXml) override;
};

class kTaxFreeWrapper_CHECKSTATUS : public kTaxFreeWrapper {
public:
  _int_CHECKSTATUS_result fResult;
  void ClearResult() override;
  void Format(std::string& aOutput, std::string& aErrorMessage, int16_t& aResult) override;
  void Process(std::string_view aXml) override;
};

class kTaxFreeWrapper_GETSUPPORT : public kTaxFreeWrapper {
public:
  _int_GETSUPPORT_result fResult;
  void ClearResult() override;
  void Format(std::string& aOutput, std::string& aErrorMessage, int16_t& aResult) override;
  void Process(std::string_view aXml) override;
};

// ---------------------------------------------------------------------------------------------
// What the exports run, on UTF-8 text (the extern "C" layer converts the host's strings).

// Checks the request text, builds the wrapper, runs Process and Format. Never throws.
template <class TWrapper>
int16_t RunTaxFreeRequest(std::u16string_view aXml, std::string& aOutput, std::string& aErrorMessage);
// The version text of a registered driver, empty for an unknown key.
std::string TaxFreeDriverVersion(std::string_view aDriver);
