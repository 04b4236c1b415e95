// Browser mode's row page, the reply the page asks for on every scroll: 200 rows of the
// unfiltered view from the start of the benchmark log with the session's default columns,
// scanned, parsed, turned into cells and written as the JSON page, as the blocking job does it
// (without HTTP). A second case adds a selection session, so every row also says whether it
// is selected. Reads KESA_BENCH_LOG (default bench/data/app-1g.jsonl); only its first lines
// are used.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_data.hpp"
#include "core/source/line_index.hpp"
#include "core/table/sample.hpp"
#include "web/api/api_views_rows.hpp"
#include "web/session/state.hpp"

namespace {

using kesa::bench::open_log;

std::shared_ptr<kesa::web::WebState> make_state(kesa::SourceHandle source) {
  auto sampled = kesa::sample_source(*source, kesa::TimeFormat::default_format());
  if (!sampled) return nullptr;
  kesa::web::WebStateInit init;
  init.time_format = kesa::TimeFormat::default_format();
  init.token = std::string(43, 't');
  init.port = 8080;
  init.columns = kesa::resolve_columns(sampled->schema, std::nullopt);
  init.schema = std::make_shared<const kesa::SampledSchema>(std::move(sampled->schema));
  init.source = kesa::IndexedSource::create(std::move(source));
  init.pool = std::make_shared<kesa::web::InlineBlockingPool>();
  return std::make_shared<kesa::web::WebState>(std::move(init));
}

void run(benchmark::State& bench, bool with_selection) {
  kesa::SourceHandle source = open_log(bench);
  if (!source) return;
  auto state = make_state(std::move(source));
  if (!state) {
    bench.SkipWithError("cannot sample the log");
    return;
  }
  kesa::web::RowsQuery query;
  query.limit = kesa::web::MAX_PAGE_ROWS;
  if (with_selection) {
    query.selection_id =
        state->selections().create(state->log().source()->source->generation(), state->ids());
  }
  auto request = kesa::web::prepare_rows_request(*state, "all", query);
  if (!request) {
    bench.SkipWithError(request.error().message().c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : bench) {
    auto page = kesa::web::build_rows_page(*state, *request);
    if (!page) {
      bench.SkipWithError(page.error().message().c_str());
      return;
    }
    bytes = page->size();
    benchmark::DoNotOptimize(page->data());
  }
  bench.counters["reply_bytes"] = static_cast<double>(bytes);
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(request->limit));
}

void BM_RowsPage(benchmark::State& bench) { run(bench, false); }
void BM_RowsPageWithSelection(benchmark::State& bench) { run(bench, true); }
BENCHMARK(BM_RowsPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RowsPageWithSelection)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
