// Row cells for one page of the table: 200 records of the benchmark log, four columns (TIME,
// LEVEL, MESSAGE and a field), as the viewer and browser mode build them for every page; and
// the rows of a whole table run (BM_TableRows*).
// Reads KESA_BENCH_LOG (default bench/data/app-1g.jsonl); only its first 200 lines are used.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_data.hpp"
#include "core/scan/scan.hpp"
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

// The rows of a table run (plain output, an export): the first 20000 lines of the log read
// through the scan path and one plan with the sampled default columns, in local time. The
// "Parse" row reads the lines' objects only, so the difference is the cells.
struct TableRun {
  kesa::SampledSchema schema;
  std::vector<std::string> lines;
  std::string error;
};

const TableRun& table_run() {
  static const TableRun run = [] {
    TableRun t;
    auto source = kesa::open_path_source(bench_log());
    if (!source) {
      t.error = source.error().message();
      return t;
    }
    auto sampled = kesa::sample_source(**source, kesa::TimeFormat::default_format());
    if (!sampled) {
      t.error = sampled.error().message();
      return t;
    }
    t.schema = std::move(sampled->schema);
    std::uint64_t offset = 0;
    for (int i = 0; i < 20000; ++i) {
      auto line = kesa::read_line_capped(**source, offset, 8 * 1024 * 1024);
      if (!line || !*line) break;
      offset = (*line)->span.next;
      t.lines.push_back(std::move((*line)->bytes));
    }
    return t;
  }();
  return run;
}

void table_rows(benchmark::State& state, bool cells) {
  const TableRun& t = table_run();
  if (!t.error.empty()) {
    state.SkipWithError(t.error.c_str());
    return;
  }
  const kesa::TimeFormat format = kesa::TimeFormat::default_format();
  const kesa::RowCellsPlan plan(t.schema.time, t.schema.level, t.schema.message,
                                t.schema.default_columns);
  kesa::RowCells row;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    std::uint64_t offset = 1;
    for (const std::string& line : t.lines) {
      const kesa::ScanLine scan_line(line, offset);
      offset += line.size() + 1;
      bytes += static_cast<std::int64_t>(line.size() + 1);
      const kesa::json::ObjectRef* object = scan_line.object();
      if (object == nullptr || !cells) continue;
      plan.object_cells(*object, line, format, row);
      benchmark::DoNotOptimize(row.cells.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(t.lines.size()));
  state.SetBytesProcessed(bytes);
}

void BM_TableRowsParse(benchmark::State& state) { table_rows(state, false); }
void BM_TableRowsCells(benchmark::State& state) { table_rows(state, true); }
BENCHMARK(BM_TableRowsParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableRowsCells)->Unit(benchmark::kMillisecond);

void BM_RowCellsPageLocal(benchmark::State& state) { run(state, false); }
void BM_RowCellsPageUtc(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_RowCellsPageLocal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RowCellsPageUtc)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
