// The receipt XML reader (kReceipt) with the round-trip property.
#include "fuzz/RoundTrip.h"
#include "receipt/uQvReceipt.h"

// Parses the fuzz input as a receipt, writes it, reads the written text back and checks that
// writing it again gives the same text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, std::size_t aSize) {
  CheckRoundTrip<kReceipt>(aData, aSize, [](const std::string& aXml, kReceipt& aReceipt) {
    pugi::xml_document doc;
    QV_FUZZ_CHECK(doc.load_buffer(aXml.data(), aXml.size()), "the writer made XML that does not parse:\n%s",
                  aXml.c_str());
    // Read straight from the parsed document, since the receipt writer's root is what the reader
    // expects.
    aReceipt.Deserialize(doc);
  });
  return 0;
}
