// One device's life through the exports: OPEN creates it (I/O handler, daily log with START),
// CLOSE destroys it (STOP line, log writer drained).
#include <benchmark/benchmark.h>

#include "tests/host/HostLibrary.h"

namespace {
const char* const kOpen =
    "<ReceiptPrinterManager><Driver>QVTF_TEST_10</Driver><LogId>bench</LogId>"
    "<Connection><Type>HTTP</Type><URL>http://127.0.0.1:9/</URL></Connection><Parameters/></ReceiptPrinterManager>";

void OpenClose(benchmark::State& aState) {
  HostLibrary library(QVTF_TESTDRIVER_PATH);
  for (auto _ : aState) {
    const ExportReply open = library.Call("OPEN", kOpen);
    const std::string handle = open.Output.substr(8, open.Output.find("</Handle>") - 8);
    const ExportReply close = library.Call(
        "CLOSE", "<ReceiptPrinterManager><Handle>" + handle + "</Handle><Parameters/></ReceiptPrinterManager>");
    if (open.Result != 0 || close.Result != 0) aState.SkipWithError("OPEN or CLOSE failed");
  }
}
BENCHMARK(OpenClose)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}  // namespace
