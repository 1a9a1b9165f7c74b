// Driver class table, device table and the device lookup of the request wrappers.
#include <limits>
#include <utility>
#include <vector>

#include "core/QvError.h"
#include "host/uQVTaxFreeWrapper.h"

kTaxFreeDriverTable* gTaxFreeDrivers = nullptr;
kTaxFreeDeviceTable* gTaxFreeDevices = nullptr;
int32_t gLastDeviceHandle = 0;

namespace {
// Registrations made before the tables exist. Function-local so that it is constructed on first
// use, whichever unit's static initialisation runs first.
std::vector<std::pair<std::string, kTaxFreeClass>>& PendingRegistrations() {
  static std::vector<std::pair<std::string, kTaxFreeClass>> pending;
  return pending;
}
}  // namespace

void CreateTaxFreeTables() {
  if (gTaxFreeDrivers != nullptr) return;
  gTaxFreeDrivers = new kTaxFreeDriverTable();
  gTaxFreeDevices = new kTaxFreeDeviceTable();
  gLastDeviceHandle = 0;
  for (auto& [key, driverClass] : PendingRegistrations()) (*gTaxFreeDrivers)[key] = std::move(driverClass);
  PendingRegistrations().clear();
}

void DestroyTaxFreeTables() {
  if (gTaxFreeDevices != nullptr) {
    // Devices go first (each closes its log), while the driver table still exists.
    kTaxFreeDeviceTable* devices = gTaxFreeDevices;
    gTaxFreeDevices = nullptr;
    devices->clear();
    delete devices;
  }
  delete gTaxFreeDrivers;
  gTaxFreeDrivers = nullptr;
}

kTaxFreeDriverRegistrar::kTaxFreeDriverRegistrar(std::string aKey, kTaxFreeClass aClass) {
  if (gTaxFreeDrivers != nullptr)
    (*gTaxFreeDrivers)[std::move(aKey)] = std::move(aClass);
  else
    PendingRegistrations().emplace_back(std::move(aKey), std::move(aClass));
}

const kTaxFreeClass* FindTaxFreeDriver(std::string_view aKey) {
  if (gTaxFreeDrivers == nullptr) return nullptr;
  auto it = gTaxFreeDrivers->find(std::string(aKey));
  return it == gTaxFreeDrivers->end() ? nullptr : &it->second;
}

kTaxFreeDevice* kTaxFreeWrapper::GetDevice(bool aCreate) {
  if (gTaxFreeDevices == nullptr) throw EQvError("TaxFree driver tables are not initialised");
  const int32_t h = fHandler->fDeviceHandle;
  if (h > 0) {
    auto it = gTaxFreeDevices->find(h);
    if (it == gTaxFreeDevices->end()) throw EQvError("Device Handle not found");
    return it->second.get();
  }
  if (!aCreate) throw EQvError("TaxFree Device has not previously opened");
  const kTaxFreeClass* driverClass = FindTaxFreeDriver(fHandler->fDriver);
  if (driverClass == nullptr || driverClass->Create == nullptr)
    throw EQvError("TaxFree Driver [" + fHandler->fDriver + "] not registered.");
  if (gLastDeviceHandle == std::numeric_limits<int32_t>::max()) throw EQvError("No device handle left");
  // A failing constructor leaves the counter and the table as they were.
  std::unique_ptr<kTaxFreeDevice> device = driverClass->Create(*fHandler);
  const int32_t handle = gLastDeviceHandle + 1;
  device->fHandle = handle;
  kTaxFreeDevice* result = device.get();
  gTaxFreeDevices->emplace(handle, std::move(device));
  gLastDeviceHandle = handle;
  return result;
}
