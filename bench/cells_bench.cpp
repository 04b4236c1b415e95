// Row cells for one page of the table: 200 records of the benchmark log, four columns (TIME,
// LEVEL, MESSAGE and a field), as the viewer and browser mode build them for every page.
// Reads KESA_BENCH_LOG (default bench/data/app-1g.jsonl); only its first 200 lines are used.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_data.hpp"
#include "core/source/lines.hpp"
#include "core/source/source.hpp"
#include "core/table/cells.hpp"
#include "core/table/sample.hpp"

namespace {

using kesa::bench::bench_log;

constexpr int kPageRows = 200;

struct Page {
  kesa::SampledSchema schema;
  std::vector<kesa::Column> columns;
  std::vector<kesa::ParsedRecord> records;
  std::string error;
};

Page load_page() {
  Page page;
  auto source = kesa::open_path_source(bench_log());
  if (!source) {
    page.error = source.error().message();
    return page;
  }
  auto sampled = kesa::sample_source(**source, kesa::TimeFormat::default_format());
  if (!sampled) {
    page.error = sampled.error().message();
    return page;
  }
  page.schema = std::move(sampled->schema);
  page.columns = kesa::resolve_columns(
      page.schema, std::vector<std::string>{"time", "level", "message", "service"});
  std::uint64_t offset = 0;
  for (int i = 0; i < kPageRows; ++i) {
    auto line = kesa::read_line_capped(**source, offset, 8 * 1024 * 1024);
    if (!line || !*line) break;
    offset = (*line)->span.next;
    page.records.push_back(kesa::parse_record((*source)->generation(), std::move(**line)));
  }
  return page;
}

void run(benchmark::State& state, bool utc) {
  static const Page page = load_page();
  if (!page.error.empty()) {
    state.SkipWithError(page.error.c_str());
    return;
  }
  const kesa::TimeFormat format = *kesa::TimeFormat::create(kesa::kDefaultTimePattern, utc);
  for (auto _ : state) {
    for (const kesa::ParsedRecord& record : page.records) {
      kesa::RowCells row = kesa::row_cells(page.schema, record, page.columns, format);
      benchmark::DoNotOptimize(row.cells.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(page.records.size()));
}

void BM_RowCellsPageLocal(benchmark::State& state) { run(state, false); }
void BM_RowCellsPageUtc(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_RowCellsPageLocal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RowCellsPageUtc)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
