// The JSON reader and the scan path over a generated log held in memory.
// Reads KESA_BENCH_LOG (default bench/data/app-1g.jsonl; make it with bench/make-data.sh 1g).
//   BM_ReaderParse     our reader building values for every line
//   BM_ReaderValidate  our reader's verdict only
//   BM_ScanPickLevel   the scan path: validate each line and read its level field
//   BM_ScanVerdict     the scan path's verdict only
//   BM_QuickValidate   the quick validator's verdict (lines it leaves count as misses)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "bench_data.hpp"
#include "core/json/json.hpp"
#include "core/json/json_access.hpp"
#include "core/json/json_quick.hpp"

namespace {

// The whole log read into memory once, outside the timed loops.
std::string_view log_bytes() {
  static const std::string bytes = [] {
    const std::string path = kesa::bench::bench_log();
    std::string out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return out;
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::read(fd, out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(done);
    return out;
  }();
  return bytes;
}

template <typename PerLine>
void over_lines(benchmark::State& state, PerLine per_line) {
  std::string_view data = log_bytes();
  if (data.empty()) {
    state.SkipWithError("no log: set KESA_BENCH_LOG or run bench/make-data.sh 1g");
    return;
  }
  std::uint64_t hits = 0;
  for (auto _ : state) {
    std::size_t pos = 0;
    while (pos < data.size()) {
      const void* lf = std::memchr(data.data() + pos, '\n', data.size() - pos);
      std::size_t end =
          lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data.data()) : data.size();
      hits += per_line(data.substr(pos, end - pos));
      pos = end + 1;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.counters["hits"] = static_cast<double>(hits / state.iterations());
}

void BM_ReaderParse(benchmark::State& state) {
  over_lines(state, [](std::string_view line) -> int {
    auto v = kesa::json::parse(line);
    return v && v->is_object();
  });
}
BENCHMARK(BM_ReaderParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReaderValidate(benchmark::State& state) {
  over_lines(state,
             [](std::string_view line) -> int { return kesa::json::validate(line).has_value(); });
}
BENCHMARK(BM_ReaderValidate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanPickLevel(benchmark::State& state) {
  kesa::json::ScanParser& parser = kesa::json::ScanParser::for_this_thread();
  over_lines(state, [&parser](std::string_view line) -> int {
    auto object = parser.parse_object(line);
    if (!object) return 0;
    auto level = object->find("level");
    return level && level->is_string() && level->as_string() == "error";
  });
}
BENCHMARK(BM_ScanPickLevel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanVerdict(benchmark::State& state) {
  kesa::json::ScanParser& parser = kesa::json::ScanParser::for_this_thread();
  over_lines(state, [&parser](std::string_view line) -> int {
    return parser.parse(line).verdict != kesa::json::ScanParser::Verdict::kInvalid;
  });
}
BENCHMARK(BM_ScanVerdict)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QuickValidate(benchmark::State& state) {
  kesa::json::QuickValidator validator;
  over_lines(state,
             [&validator](std::string_view line) -> int { return validator.proves_valid(line); });
}
BENCHMARK(BM_QuickValidate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
