// Log writer costs: what a caller pays per Write (the queue insertion), and how many lines per
// second reach the file with the size check before every line.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/uQV_LogWriter.h"
#include "tests/base/TempFolder.h"

namespace {

const std::string kMessage = "OPERATION: PRINT - receipt 0001-0042 total 1234.50 EUR, handle 7, country IT";

void BM_WriteCall(benchmark::State& state) {
  TempFolder tmp;
  tQV_LogWriter writer("Bench", tmp.Path(), 0, true);
  for (auto _ : state) writer.Write(let_info, kMessage);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteCall)->Repetitions(9)->ReportAggregatesOnly(true)->DisplayAggregatesOnly(true);

// Writes N lines and stops the clock when the writer's destructor has returned, i.e. when every
// line is in the file.
void BM_SustainedLinesToFile(benchmark::State& state) {
  const int64_t lines = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    auto tmp = std::make_unique<TempFolder>();
    state.ResumeTiming();
    {
      tQV_LogWriter writer("Bench", tmp->Path(), 0, true);
      for (int64_t i = 0; i < lines; ++i) writer.Write(let_info, kMessage);
    }
    state.PauseTiming();
    tmp.reset();
    state.ResumeTiming();
  }
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SustainedLinesToFile)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true)->DisplayAggregatesOnly(true);

}  // namespace
