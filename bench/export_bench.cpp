// Export of a whole view (every line of the log) to each format, through the export driver into
// a writer that only counts bytes, so the figure is the export itself, not the disk. Reports the
// input throughput, the output size and the process's peak resident set size; run one format
// per process (--benchmark_filter) to read each format's own peak: an export streams, so the peak
// must stay flat whatever the size of the log. Reads KESA_BENCH_LOG (default
// bench/data/app-1g.jsonl, made by bench/make-data.sh 1g); run from the project root. With
// KESA_BENCH_EXPORT_DIR set, each format's output is also written there (export-<format>), so
// two builds can be compared byte for byte.
// BM_HtmlRawLines times the HTML page's raw-event text alone: every line of the first 32 MiB of
// the log, held in memory, sanitised and escaped into one reused row; BM_HtmlRawLinesWellFormed
// the same through the pass for text known to be well-formed UTF-8.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_data.hpp"
#include "core/export/copy_text.hpp"
#include "core/export/export.hpp"
#include "core/export/export_text.hpp"
#include "core/source/line_index.hpp"
#include "core/source/source.hpp"
#include "core/table/columns.hpp"
#include "core/table/sample.hpp"
#include "core/text/utf8.hpp"
#include "core/time/timefmt.hpp"
#include "core/view/view.hpp"

namespace {

using kesa::bench::open_log;

class CountingSink final : public kesa::ByteWriter {
 public:
  // `copy`: a file that receives the bytes too (borrowed), or null.
  explicit CountingSink(std::FILE* copy) : copy_(copy) {}
  std::expected<std::size_t, kesa::IoError> write(std::string_view bytes) override {
    bytes_ += bytes.size();
    if (copy_ != nullptr) std::fwrite(bytes.data(), 1, bytes.size(), copy_);
    benchmark::DoNotOptimize(bytes.data());
    return bytes.size();
  }
  std::expected<void, kesa::IoError> flush() override { return {}; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::uint64_t bytes_ = 0;
  std::FILE* copy_ = nullptr;
};

// The file that receives the output of `format` when KESA_BENCH_EXPORT_DIR is set, else null.
std::FILE* open_copy(int format) {
  const char* dir = std::getenv("KESA_BENCH_EXPORT_DIR");
  if (dir == nullptr || *dir == '\0') return nullptr;
  const std::string path = std::string(dir) + "/export-" + std::to_string(format);
  return std::fopen(path.c_str(), "wb");
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

void BM_ExportWholeView(benchmark::State& state) {
  const auto format = static_cast<kesa::ExportFormat>(state.range(0));
  auto source = open_log(state);
  if (!source) return;
  auto indexed = kesa::IndexedSource::create(source);
  const kesa::TimeFormat time_format = kesa::TimeFormat::default_format();
  auto sample = kesa::sample_source(*source, time_format);
  if (!sample) {
    state.SkipWithError(sample.error().message().c_str());
    return;
  }
  auto schema = std::make_shared<const kesa::SampledSchema>(std::move(sample->schema));
  auto view =
      kesa::compile_view_shared(kesa::ViewSpec{}, schema->time, schema->level, schema->message);
  if (!view) {
    state.SkipWithError("view does not compile");
    return;
  }

  const double peak_before = peak_rss_mib();
  std::uint64_t output = 0;
  std::uint64_t records = 0;
  for (auto _ : state) {
    kesa::JobRequest request;
    request.columns = schema->default_columns;
    request.time_format = time_format;
    request.source_name = source->display_name();
    request.scope = kesa::JobScope::of_view(*view, source->len());
    request.schema = schema;
    request.format = format;
    std::FILE* copy = open_copy(static_cast<int>(state.range(0)));
    CountingSink sink(copy);
    kesa::ExportProgress progress;
    std::atomic<bool> cancel{false};
    auto summary = kesa::export_records(*indexed, request, sink, progress, cancel);
    if (copy != nullptr) std::fclose(copy);
    if (!summary) {
      state.SkipWithError(summary.error().message().c_str());
      return;
    }
    output = sink.bytes();
    records = summary->records_written;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source->len()));
  state.counters["records"] = static_cast<double>(records);
  state.counters["output_MiB"] = static_cast<double>(output) / (1024.0 * 1024.0);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  // The set-up (sampling, the line index) has its own peak; the export's share is the rest.
  state.counters["peak_before_MiB"] = peak_before;
}
BENCHMARK(BM_ExportWholeView)
    ->ArgName("format")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The log's first 32 MiB, or nothing (the run skipped) when it cannot be opened or read.
std::optional<std::string> log_head(benchmark::State& state) {
  auto source = open_log(state);
  if (!source) return std::nullopt;
  std::string bytes(std::min<std::uint64_t>(source->len(), 32u << 20), '\0');
  auto read = source->read_at(0, bytes);
  if (!read) {
    state.SkipWithError(read.error().message().c_str());
    return std::nullopt;
  }
  bytes.resize(*read);
  return bytes;
}

void BM_HtmlRawLines(benchmark::State& state) {
  const auto head = log_head(state);
  if (!head) return;
  const std::string& bytes = *head;
  std::string row;
  for (auto _ : state) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      std::size_t end = bytes.find('\n', at);
      if (end == std::string::npos) end = bytes.size();
      row.clear();
      kesa::append_html_sanitized(std::string_view(bytes).substr(at, end - at), row);
      benchmark::DoNotOptimize(row.data());
      at = end + 1;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_HtmlRawLines)->Unit(benchmark::kMillisecond);

// The same lines through the pass for well-formed UTF-8, which the HTML writer takes for lines
// that hold an object: every well-formed line of the same bytes.
void BM_HtmlRawLinesWellFormed(benchmark::State& state) {
  const auto head = log_head(state);
  if (!head) return;
  const std::string& bytes = *head;
  // The lines held to the pass: the well-formed ones, all but a few hundred.
  std::vector<std::string_view> lines;
  std::uint64_t line_bytes = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    const std::string_view line = std::string_view(bytes).substr(at, end - at);
    if (kesa::is_valid_utf8(line)) {
      lines.push_back(line);
      line_bytes += line.size() + 1;
    }
    at = end + 1;
  }
  std::string row;
  for (auto _ : state) {
    for (const std::string_view line : lines) {
      row.clear();
      kesa::append_html_sanitized_well_formed(line, row);
      benchmark::DoNotOptimize(row.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line_bytes));
}
BENCHMARK(BM_HtmlRawLinesWellFormed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
