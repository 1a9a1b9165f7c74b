/*
 * Loads the library named by the connection when the handler is built and frees it when the
 * handler is destroyed; GetAddress resolves exported functions from that one handle, so a
 * constructed handler always holds a loaded library.
 */
#include "io/uQVIOHandler_Dll.h"

#include "core/QvError.h"

kIOHandler_Dll::kIOHandler_Dll(const kConnection* aConnection, const std::string& aFileName,
                               const std::string& aDirectory)
    : kIOHandler(aConnection, aFileName, aDirectory) {
  // A null connection gives an empty library name, which is still passed to the loader.
  const std::string name = aConnection ? aConnection->fLibraryName : std::string();
  WriteLog(let_info, "kIOHandler_Dll.Create", "Loading DLL " + name);
  fLibraryHandle = QvLoadLibrary(name);
  if (!fLibraryHandle)
    throw EQvError("Unable to Load Library " + name + ". " + QvLibraryError() + " [" +
                   std::to_string(QvLibraryErrorCode()) + "]");
  WriteLog(let_info, "kIOHandler_Dll.Create", "DLL Loaded successfully");
}

kIOHandler_Dll::~kIOHandler_Dll() {
  // The guard keeps a handle from being freed twice; it is set to null right after freeing.
  if (fLibraryHandle) {
    WriteLog(let_info, "kIOHandler_Dll.Destroy", "Unloading DLL");
    QvFreeLibrary(fLibraryHandle);
    fLibraryHandle = nullptr;
    WriteLog(let_info, "kIOHandler_Dll.Destroy", "DLL Unloaded Successfully");
  }
}

void* kIOHandler_Dll::GetAddress(const std::string& aProcName) {
  void* address = QvGetProcAddress(fLibraryHandle, aProcName);
  // A missing symbol raises instead of returning null, so a caller never receives a null address.
  if (!address) throw EQvError("Unable to get address for procedure " + aProcName);
  return address;
}
