// Browser mode's record detail of one large record, as its blocking job makes it without the
// file and HTTP: the line validated (validate_line, as reading the record does) and the detail's
// JSON written (record_detail_json: the value's compact text and the raw text sanitised into a
// string literal). The records are those of bench/large_record_bench.py's shapes, made in
// memory (no log needed), by the argument:
//   0 string   one string of 7 MiB of "s"
//   1 utf8     one string of 7 MiB of U+00E9 U+0436 U+4E2D U+20AC U+1F600 in turn
//   2 escapes  one string of 7 MiB of the escapes a\n\u00e9\" in turn
// The record detail of the last two should cost little more than the first.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json_access.hpp"
#include "web/api/api_records.hpp"

namespace {

std::string large_record(int shape) {
  constexpr std::size_t kBytes = std::size_t{7} << 20;
  std::string_view piece = "s";
  if (shape == 1) piece = "\xC3\xA9\xD0\xB6\xE4\xB8\xAD\xE2\x82\xAC\xF0\x9F\x98\x80";
  if (shape == 2) piece = R"(a\n\u00e9\")";
  std::string line = R"({"msg":"big","s":")";
  for (std::size_t i = 0; i < kBytes / piece.size(); ++i) line += piece;
  return line + "\"}";
}

void BM_RecordDetail(benchmark::State& state) {
  kesa::web::RecordDetail detail;
  detail.id = "r:0000000000000000";
  detail.raw = large_record(static_cast<int>(state.range(0)));
  detail.bytes = detail.raw.size();
  detail.parse_status = "valid_object";
  detail.value_from = 0;
  if (!kesa::json::validate_line(detail.raw)) {
    state.SkipWithError("the record is not valid JSON");
    return;
  }
  std::size_t reply = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kesa::json::validate_line(detail.raw).has_value());
    const std::string json = kesa::web::record_detail_json(detail);
    reply = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["reply_bytes"] = static_cast<double>(reply);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * detail.raw.size()));
}
BENCHMARK(BM_RecordDetail)
    ->ArgName("shape")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
