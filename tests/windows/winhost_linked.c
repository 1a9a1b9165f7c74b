/* The exports as the linker bound them through the import library. Apart from <windows.h>, whose
 * VOID macro hides the export of that name from any file that includes both. */
#include "include/QVTaxFree.h"
#include "tests/windows/winhost_linked.h"

/* Read at run time: the import table entries, which the loader filled in. */
void LinkedExports(const void* aExports[9]) {
  const void* const bound[9] = {(const void*)PRINT, (const void*)REPRINT,     (const void*)OPEN,
                                (const void*)CLOSE, (const void*)VOID,        (const void*)ELIGIBILITY,
                                (const void*)CHECKSTATUS, (const void*)GETSUPPORT, (const void*)VERSION};
  for (int i = 0; i < 9; ++i) aExports[i] = bound[i];
}
