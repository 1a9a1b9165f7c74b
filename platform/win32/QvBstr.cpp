// The host's own string allocator: what we return, the host frees with SysFreeString, and what
// it passes came from SysAllocString*, so both sides must use OLEAUT32's heap.
#include "platform/QvBstr.h"

#include <windows.h>
#include <oleauto.h>

#include <limits>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "OLE strings are UTF-16");

char16_t* QvBstrAlloc(const char16_t* aText, uint32_t aLength) {
  // SysAllocStringLen takes a UINT count of characters and fails (null) when the block does not
  // fit; the byte count must also fit its 32-bit prefix.
  if (aLength > (std::numeric_limits<uint32_t>::max() - 6) / 2) return nullptr;
  return reinterpret_cast<char16_t*>(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(aText), aLength));
}

void QvBstrFree(char16_t* aText) { SysFreeString(reinterpret_cast<BSTR>(aText)); }

uint32_t QvBstrLen(const char16_t* aText) {
  return SysStringLen(reinterpret_cast<BSTR>(const_cast<char16_t*>(aText)));
}
