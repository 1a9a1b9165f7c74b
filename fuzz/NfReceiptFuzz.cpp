// The non-fiscal receipt reader (kNFReceipt) with the round-trip property. The writer makes a
// document whose root is NFReceipt, while the reader looks for NFReceipt under the request's root,
// so the written text is read back inside a request element, as a host would send it.
#include "fuzz/RoundTrip.h"
#include "receipt/uQvReceipt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, std::size_t aSize) {
  CheckRoundTrip<kNFReceipt>(aData, aSize, [](const std::string& aXml, kNFReceipt& aReceipt) {
    pugi::xml_document written;
    QV_FUZZ_CHECK(written.load_buffer(aXml.data(), aXml.size()), "the writer made XML that does not parse:\n%s",
                  aXml.c_str());
    pugi::xml_document request;
    request.append_child("PrinterRequest").append_copy(written.document_element());
    aReceipt.Deserialize(request);
  });
  return 0;
}
