// Sampling a large log: the sample must cost the same whatever the file's size (it reads a few
// hundred lines, never the whole file). Reads KESA_BENCH_LOG (default bench/data/app-1g.jsonl).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_data.hpp"
#include "core/source/source.hpp"
#include "core/table/sample.hpp"

namespace {

using kesa::bench::open_log;

void BM_SampleSource(benchmark::State& state) {
  auto source = open_log(state);
  if (!source) return;
  const kesa::TimeFormat format = kesa::TimeFormat::default_format();
  std::uint64_t lines = 0;
  for (auto _ : state) {
    auto result = kesa::sample_source(*source, format);
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    lines = result->lines;
    benchmark::DoNotOptimize(result->schema.default_columns.data());
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["file_MB"] = static_cast<double>(source->len()) / 1e6;
}
BENCHMARK(BM_SampleSource)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
