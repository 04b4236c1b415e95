// Counting the rows of a view over a large log on one thread, the way the "kesa-count" worker
// does (40 ms slices, a CountingVisitor over a ViewFilter): level filters (WARN and above, ERROR
// and above), a field filter (service:billing) and case-insensitive searches over the whole line
// (ASCII and non-ASCII needles), plus the needle matcher alone against the regular-expression
// engine.
// Reads KESA_BENCH_LOG (default bench/data/app-1g.jsonl); run from the project root with a warm
// page cache. bench/view_bench.sh runs it beside `rg -c` / `rg -ci` on the same file.
#include <benchmark/benchmark.h>

#include <limits>
#include <string>

#include "bench_data.hpp"
#include "core/scan/scan.hpp"
#include "core/source/source.hpp"
#include "core/view/needle.hpp"
#include "core/view/view.hpp"
#include "core/workers/count_worker.hpp"

namespace {

using kesa::FieldPath;
using kesa::bench::open_log;

// The role keys' standard lists (what an unsampled view resolves through).
const kesa::ViewRoleKeys kKeys = {
    {{"time"},
     {"ts"},
     {"timestamp"},
     {"@timestamp"},
     {"datetime"},
     {"date"},
     {"__realtime_timestamp"}},
    {{"level"},
     {"lvl"},
     {"severity"},
     {"severity_text"},
     {"loglevel"},
     FieldPath({"log", "level"})},
    {{"message"}, {"msg"}, {"text"}, {"event"}},
};

// Counts like count_thread_main on a complete source.
std::uint64_t count_rows(const kesa::Source& source, kesa::RecordPredicate& predicate) {
  std::uint64_t total = 0;
  std::uint64_t position = 0;
  kesa::ScanBlock block;
  for (;;) {
    std::uint64_t slice = 0;
    kesa::CountingVisitor visitor(slice, predicate);
    kesa::ScanLimits limits;
    limits.time_budget = kesa::kCountSlice;
    limits.started = std::chrono::steady_clock::now();
    auto step = kesa::scan_forward(source, position, std::numeric_limits<std::uint64_t>::max(),
                                   limits, visitor, kesa::LongLines::kLetGo, &block);
    if (!step) return total;
    total += slice;
    if (!step->more) return total;
    position = step->position;
  }
}

void run_count(benchmark::State& state, const kesa::ViewSpec& spec) {
  auto source = open_log(state);
  if (!source) return;
  auto view = kesa::compile_view_with(spec, kKeys);
  if (!view) {
    state.SkipWithError(view.error().message().c_str());
    return;
  }
  auto shared = std::make_shared<const kesa::CompiledView>(std::move(*view));
  kesa::ViewFilter filter(shared);
  std::uint64_t rows = 0;
  for (auto _ : state) rows = count_rows(*source, filter);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source->len()));
  state.counters["rows"] = static_cast<double>(rows);
}

kesa::ViewSpec raw_search(std::string needle, bool case_sensitive = false) {
  kesa::ViewSpec spec;
  spec.search = kesa::SearchSpec{kesa::SearchScope::full_raw(), std::move(needle), case_sensitive};
  spec.matches_only = true;
  return spec;
}

void BM_CountLevelFilter(benchmark::State& state) {
  kesa::ViewSpec spec;
  spec.level = kesa::LevelFilter{kesa::Level::kWarn, kesa::LevelMode::kAtLeast};
  run_count(state, spec);
}

void BM_CountLevelFilterError(benchmark::State& state) {
  kesa::ViewSpec spec;
  spec.level = kesa::LevelFilter{kesa::Level::kError, kesa::LevelMode::kAtLeast};
  run_count(state, spec);
}

void BM_CountFieldFilter(benchmark::State& state) {
  kesa::ViewSpec spec;
  spec.field_filter = kesa::FieldContains{FieldPath{"service"}, "billing"};
  run_count(state, spec);
}

void BM_CountSearchAsciiFold(benchmark::State& state) { run_count(state, raw_search("TIMEOUT")); }
void BM_CountSearchCaseSensitive(benchmark::State& state) {
  run_count(state, raw_search("timeout", true));
}
void BM_CountSearchNonAsciiFold(benchmark::State& state) { run_count(state, raw_search("łukasz")); }

// The matcher alone over one block of lines, fast paths against the engine.
void run_matcher(benchmark::State& state, const std::string& needle, bool engine) {
  auto source = open_log(state);
  if (!source) return;
  std::string block(64u << 20, '\0');
  auto got = source->read_at(0, std::span<char>(block.data(), block.size()));
  block.resize(got ? *got : 0);
  auto matcher = kesa::compile_needle(needle, false);
  if (!matcher) {
    state.SkipWithError(matcher.error().message().c_str());
    return;
  }
  const kesa::NeedleMatcher m = engine ? kesa::engine_only(*matcher) : *matcher;
  std::uint64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    std::size_t at = 0;
    while (at < block.size()) {
      std::size_t lf = block.find('\n', at);
      if (lf == std::string::npos) lf = block.size();
      hits += m.find_bytes(std::string_view(block).substr(at, lf - at));
      at = lf + 1;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_MatcherAsciiFold(benchmark::State& state) { run_matcher(state, "TIMEOUT", false); }
void BM_MatcherAsciiFoldEngine(benchmark::State& state) { run_matcher(state, "TIMEOUT", true); }
void BM_MatcherAsciiFoldWithK(benchmark::State& state) { run_matcher(state, "token", false); }
void BM_MatcherAsciiFoldWithKEngine(benchmark::State& state) { run_matcher(state, "token", true); }

}  // namespace

BENCHMARK(BM_CountLevelFilter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CountLevelFilterError)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CountFieldFilter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CountSearchAsciiFold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CountSearchCaseSensitive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CountSearchNonAsciiFold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MatcherAsciiFold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatcherAsciiFoldEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatcherAsciiFoldWithK)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatcherAsciiFoldWithKEngine)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
