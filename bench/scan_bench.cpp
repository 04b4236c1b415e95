// Walking a large log with the scanners: every line shown to a predicate that accepts all of
// them (the terminal viewer's unfiltered rows), the same backward, and a predicate that parses
// each line and picks one key (what filtered views do). Reads KESA_BENCH_LOG (default
// bench/data/app-1g.jsonl); run from the project root with a warm page cache.
#include <benchmark/benchmark.h>

#include <limits>
#include <string>

#include "bench_data.hpp"
#include "core/scan/scan.hpp"
#include "core/source/source.hpp"

namespace {

using kesa::bench::open_log;

constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();

// Scans the whole source in calls of at most 32 MiB, as browser mode and the workers slice it.
template <bool kForward>
std::uint64_t scan_all(const kesa::Source& source, kesa::RecordPredicate& predicate,
                       benchmark::State& state) {
  std::uint64_t hits = 0;
  std::uint64_t position = kForward ? 0 : source.len();
  for (;;) {
    kesa::ScanLimits limits;
    limits.max_bytes = 32u << 20;
    auto step = kForward ? kesa::scan_forward(source, position, kAll, limits, predicate)
                         : kesa::scan_backward(source, position, kAll, limits, predicate);
    if (!step) {
      state.SkipWithError(step.error().message().c_str());
      return hits;
    }
    hits += step->hits.size();
    if (!step->more) return hits;
    position = step->position;
  }
}

void BM_ScanForwardAcceptAll(benchmark::State& state) {
  auto source = open_log(state);
  if (!source) return;
  kesa::AcceptAll all;
  std::uint64_t hits = 0;
  for (auto _ : state) hits = scan_all<true>(*source, all, state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source->len()));
  state.counters["lines"] = static_cast<double>(hits);
}
BENCHMARK(BM_ScanForwardAcceptAll)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_ScanBackwardAcceptAll(benchmark::State& state) {
  auto source = open_log(state);
  if (!source) return;
  kesa::AcceptAll all;
  std::uint64_t hits = 0;
  for (auto _ : state) hits = scan_all<false>(*source, all, state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source->len()));
  state.counters["lines"] = static_cast<double>(hits);
}
BENCHMARK(BM_ScanBackwardAcceptAll)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Parses every line as JSON (the scan path) and accepts those with "level" "error".
void BM_ScanForwardPickLevel(benchmark::State& state) {
  auto source = open_log(state);
  if (!source) return;
  auto errors = kesa::predicate_fn([](const kesa::ScanLine& line) {
    const kesa::json::ObjectRef* object = line.object();
    if (object == nullptr) return false;
    auto level = object->find("level");
    return level && level->as_string() == "error";
  });
  std::uint64_t hits = 0;
  for (auto _ : state) hits = scan_all<true>(*source, errors, state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source->len()));
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_ScanForwardPickLevel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
