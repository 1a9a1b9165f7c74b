// Reading a 1,000-line receipt from its XML text, and writing it back.
#include <benchmark/benchmark.h>

#include <string>

#include "receipt/uQvReceipt.h"

namespace {

// Builds a request holding one receipt with aLines product lines. Line i gets Code "Pi",
// Department "D(i%7)" and TaxCode "A" for odd i, "B" for even i, so the 1,000 lines split 500/500
// between the two codes. Each Description carries a non-ASCII letter.
std::string MakeReceiptXml(int aLines) {
  std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Request><Receipt><Type>Sale</Type>"
                  "<Number>R-1</Number><DateTime>2024-03-05T14:07:09</DateTime><TotalAmount>0</TotalAmount>"
                  "<CustomerName>Anna</CustomerName><CustomerIdType>passport</CustomerIdType><Lines>";
  for (int i = 0; i < aLines; ++i) {
    const std::string n = std::to_string(i);
    x += "<ProductSale><Code>P" + n + "</Code><Description>Article " + n +
         " CAFFÈ</Description><Quantity>2</Quantity><UOM>PCS</UOM><Department>D" + std::to_string(i % 7) +
         "</Department><TaxCode>" + (i % 2 ? "A" : "B") + "</TaxCode><Price>12.35</Price><Amount>24.7</Amount>"
         "<FreeOfCharge>false</FreeOfCharge><Attribute>product</Attribute>"
         "<CustomAttributes><TXFStoreCode>12</TXFStoreCode><Serial>S" + n + "</Serial></CustomAttributes></ProductSale>";
  }
  // The taxes, payments and TotalAmount are fixed text and do not follow aLines or the line
  // amounts.
  x += "</Lines><Taxes>"
       "<Tax><Type>VAT</Type><Code>A</Code><Description>22%</Description><Rate>22</Rate>"
       "<TaxableAmount>10122.95</TaxableAmount><TaxAmount>2227.05</TaxAmount><TotalAmount>12350</TotalAmount></Tax>"
       "<Tax><Type>VAT</Type><Code>B</Code><Description>10%</Description><Rate>10</Rate>"
       "<TaxableAmount>11227.27</TaxableAmount><TaxAmount>1122.73</TaxAmount><TotalAmount>12350</TotalAmount></Tax>"
       "</Taxes><Payments>"
       "<Payment><Type>creditcard</Type><Description>Visa</Description><Amount>20000</Amount><Currency>EUR</Currency></Payment>"
       "<Payment><Type>cash</Type><Description>Cash</Description><Amount>4750</Amount><Currency>EUR</Currency></Payment>"
       "<Payment><Type>change</Type><Amount>50</Amount></Payment>"
       "</Payments></Receipt></Request>";
  return x;
}

const std::string& ReceiptXml() {
  // Built once on first use, a function-local static, so the string building is never inside a
  // timed loop and every benchmark reads the same text.
  static const std::string xml = MakeReceiptXml(1000);
  return xml;
}

// Text to kReceipt: parsing the document and reading the receipt, as a request does.
void BM_ReadReceipt1000(benchmark::State& state) {
  const std::string& xml = ReceiptXml();
  for (auto _ : state) {
    // A fresh document each iteration, so parsing is part of the timing.
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) state.SkipWithError("parse failed");
    kReceipt r;
    r.Deserialize(doc);
    // Using the line count keeps Deserialize from being optimized away.
    benchmark::DoNotOptimize(r.fLines.Count());
  }
  // Throughput is the whole XML text once per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_ReadReceipt1000)->Unit(benchmark::kMillisecond);

// Reading only, on an already parsed document.
void BM_DeserializeParsed1000(benchmark::State& state) {
  // Parsed once outside the loop, so only Deserialize is timed.
  pugi::xml_document doc;
  doc.load_buffer(ReceiptXml().data(), ReceiptXml().size());
  for (auto _ : state) {
    kReceipt r;
    r.Deserialize(doc);
    benchmark::DoNotOptimize(r.fLines.Count());
  }
}
BENCHMARK(BM_DeserializeParsed1000)->Unit(benchmark::kMillisecond);

void BM_WriteReceipt1000(benchmark::State& state) {
  pugi::xml_document doc;
  doc.load_buffer(ReceiptXml().data(), ReceiptXml().size());
  // The receipt is read once, and only Serialize is timed.
  kReceipt r;
  r.Deserialize(doc);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = r.Serialize();
    // The receipt does not change between iterations, so the last text's size stands for every
    // iteration's.
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteReceipt1000)->Unit(benchmark::kMillisecond);

void BM_CalcLinesNetAmount1000(benchmark::State& state) {
  pugi::xml_document doc;
  doc.load_buffer(ReceiptXml().data(), ReceiptXml().size());
  kReceipt r;
  r.Deserialize(doc);
  for (auto _ : state) {
    // Recomputed on the same receipt each time. ClobberMemory makes its stores count as
    // observable. The work is small, hence microseconds.
    r.CalcLinesNetAmount();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CalcLinesNetAmount1000)->Unit(benchmark::kMicrosecond);

}  // namespace
