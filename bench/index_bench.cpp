// Building the line index of a large log on the "kesa-index" thread, against the bare LF count
// of the same bytes (what `wc -l` does). Reads KESA_BENCH_LOG (default bench/data/app-1g.jsonl,
// made by bench/make-data.sh 1g); run from the project root with a warm page cache.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench_data.hpp"
#include "core/source/lf_search.hpp"
#include "core/source/line_index.hpp"
#include "core/source/lines.hpp"
#include "core/source/source.hpp"

namespace {

using kesa::bench::open_log;

// The whole index: spawn, wait for the total (polling the progress record as the viewer does).
void BM_IndexBuild(benchmark::State& state) {
  auto source = open_log(state);
  if (!source) return;
  std::uint64_t lines = 0;
  for (auto _ : state) {
    auto index = kesa::spawn_index(source);
    for (;;) {
      const kesa::IndexProgress p = index->progress();
      if (p.error) {
        state.SkipWithError(p.error->c_str());
        return;
      }
      if (p.total_lines) {
        lines = *p.total_lines;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source->len()));
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_IndexBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The floor: 1 MiB positional reads and the LF count only, on this thread.
void BM_ReadAndCountLf(benchmark::State& state) {
  auto source = open_log(state);
  if (!source) return;
  std::unique_ptr<char[]> buffer(new char[kesa::kIndexPassBytes]);
  std::uint64_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    for (std::uint64_t at = 0; at < source->len();) {
      auto got = source->read_at(at, std::span<char>(buffer.get(), kesa::kIndexPassBytes));
      if (!got || *got == 0) break;
      lines += kesa::count_lf(std::string_view(buffer.get(), *got));
      at += *got;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source->len()));
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_ReadAndCountLf)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Looking lines up once the index is built: each reads at most 1023 lines after a checkpoint.
void BM_OffsetOfLine(benchmark::State& state) {
  auto source = open_log(state);
  if (!source) return;
  auto index = kesa::spawn_index(source);
  std::uint64_t total = 0;
  while (!(total = index->progress().total_lines.value_or(0))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::uint64_t n = 1;
  for (auto _ : state) {
    n = (n * 2654435761u) % total + 1;
    auto found = index->offset_of_line(n);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_OffsetOfLine)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
