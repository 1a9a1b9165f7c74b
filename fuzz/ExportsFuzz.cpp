// A request through the exports, as a host makes it, against the test driver (which never opens a
// connection). The first byte chooses the export (low nibble) and how the rest becomes the UTF-16
// request: bit 7 set reads it as UTF-8 (so the XML dictionary and the fixtures mutate well), clear
// takes it as raw little-endian UTF-16 code units (lone surrogates, odd code units, anything).
//
// Properties: every operation answers 0 or -1 with a fragment holding an Error element, "True"
// exactly when it answers -1; VERSION answers 0. Every returned string is freed. The device an
// OPEN registers is closed after it, so memory stays flat over millions of inputs.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/QvUtf.h"
#include "fuzz/FuzzCheck.h"
#include "include/QVTaxFree.h"

namespace {

struct ExportEntry {
  const char* Name;
  qvtf_operation_fn Operation;  // null for VERSION
};

const ExportEntry kExports[] = {
    {"PRINT", PRINT},   {"REPRINT", REPRINT},         {"OPEN", OPEN},
    {"CLOSE", CLOSE},   {"VOID", VOID},               {"ELIGIBILITY", ELIGIBILITY},
    {"CHECKSTATUS", CHECKSTATUS}, {"GETSUPPORT", GETSUPPORT}, {"VERSION", nullptr},
};
constexpr std::size_t kExportCount = sizeof(kExports) / sizeof(kExports[0]);

// A host-side string in the BSTR layout, freed at the end of the scope.
class Bstr {
public:
  explicit Bstr(const std::u16string& aText)
      : fText(SysAllocStringLen(aText.data(), static_cast<uint32_t>(aText.size()))) {}
  Bstr() = default;
  ~Bstr() { SysFreeString(fText); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  char16_t* Get() const { return fText; }
  char16_t** Out() { return &fText; }
  std::string Utf8() const { return Utf16ToUtf8(std::u16string_view(fText, SysStringLen(fText))); }

private:
  char16_t* fText = nullptr;
};

int16_t Call(qvtf_operation_fn aOperation, const std::u16string& aRequest, std::string* aOutput = nullptr) {
  Bstr request(aRequest), output, error;
  const int16_t result = aOperation(request.Get(), output.Out(), error.Out());
  if (aOutput != nullptr) *aOutput = output.Utf8();
  return result;
}

std::u16string Utf16(const std::string& aText) { return Utf8ToUtf16(aText); }

// Whether aText holds aPart, searched as bytes (the C library's search is not instrumented: a
// search character by character cost the target a tenth of its time); a match counts only where
// it starts on a code unit.
bool Contains(std::u16string_view aText, std::u16string_view aPart) {
  const auto* bytes = reinterpret_cast<const char*>(aText.data());
  const std::size_t size = aText.size() * sizeof(char16_t);
  const std::size_t partSize = aPart.size() * sizeof(char16_t);
  std::size_t from = 0;
  while (from + partSize <= size) {
    const void* found = memmem(bytes + from, size - from, aPart.data(), partSize);
    if (found == nullptr) return false;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
    if (at % sizeof(char16_t) == 0) return true;
    from = at + 1;
  }
  return false;
}

// Only OPEN leaves a device registered (an operation without a Handle closes the device it made):
// the device an OPEN answered with is closed at once, so that memory stays flat over millions of
// inputs. CLOSE of that handle must succeed.
void CloseOpenedDevice(const std::string& aFragment) {
  const std::size_t at = aFragment.find("<Handle>");
  QV_FUZZ_CHECK(at != std::string::npos, "OPEN answered 0 without a Handle: %s", aFragment.c_str());
  const std::size_t end = aFragment.find("</Handle>", at);
  QV_FUZZ_CHECK(end != std::string::npos, "OPEN answered 0 without a Handle: %s", aFragment.c_str());
  const std::string handle = aFragment.substr(at + 8, end - at - 8);
  std::string output;
  const int16_t result = Call(CLOSE,
                              Utf16("<ReceiptPrinterManager><Driver>QVTF_TEST_10</Driver><Handle>" + handle +
                                    "</Handle><Parameters/></ReceiptPrinterManager>"),
                              &output);
  QV_FUZZ_CHECK(result == 0, "CLOSE of the opened handle %s failed: %s", handle.c_str(), output.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, std::size_t aSize) {
  if (aSize == 0) return 0;
  const ExportEntry& entry = kExports[(aData[0] & 0x0F) % kExportCount];
  std::u16string request;
  if ((aData[0] & 0x80) != 0) {
    request = Utf8ToUtf16(FuzzText(aData + 1, aSize - 1));
  } else {
    request.resize((aSize - 1) / 2);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(request.data(), aData + 1, request.size() * sizeof(char16_t));
    } else {
      for (std::size_t unit = 0; unit < request.size(); ++unit)
        request[unit] = static_cast<char16_t>(aData[1 + 2 * unit] | (aData[2 + 2 * unit] << 8));
    }
  }

  Bstr xml(request), output, error;
  if (entry.Operation == nullptr) {
    const int32_t result = VERSION(xml.Get(), output.Out(), error.Out());
    QV_FUZZ_CHECK(result == 0, "VERSION answered %d", static_cast<int>(result));
    return 0;
  }
  const int16_t result = entry.Operation(xml.Get(), output.Out(), error.Out());
  QV_FUZZ_CHECK(result == 0 || result == -1, "%s answered %d", entry.Name, static_cast<int>(result));
  // Looked for in the answer as it came: converting every answer would cost more than the call.
  const std::u16string_view fragment(output.Get(), SysStringLen(output.Get()));
  QV_FUZZ_CHECK(Contains(fragment, result == 0 ? u"<Error>False</Error>" : u"<Error>True</Error>"),
                "%s answered %d with the fragment:\n%s", entry.Name, static_cast<int>(result), output.Utf8().c_str());
  if (entry.Operation == OPEN && result == 0) CloseOpenedDevice(output.Utf8());
  return 0;
}
