// The JSON reader and the scan path over a generated log held in memory.
// Reads KESA_BENCH_LOG (default bench/data/app-1g.jsonl; make it with bench/make-data.sh 1g).
//   BM_ReaderParse     our reader building values for every line
//   BM_ReaderValidate  our reader's verdict only
//   BM_ScanPickLevel   the scan path: validate each line and read its level field
//   BM_ScanVerdict     the scan path's verdict only
//   BM_QuickValidate   the quick validator's verdict (lines it leaves count as misses)
//   BM_ValidateLarge   validate_line on one large record made in memory, by shape: 4 million
//                      zeros, 600,000 small arrays, a 7 MiB plain string, 100,000 keys, a 6 MiB
//                      string of escapes, a 6 MiB string of non-ASCII text, 930,000 numbers
//                      -1.25e-3, 1.6 million strings "ab", a 7 MiB string of the escapes
//                      a\n\u00e9\" (no log needed)
//   BM_CompactLarge    append_json_from_text, the compact text of a record detail's value, on
//                      the same records (into one string kept from run to run)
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
#include "core/json/json_text_writer.hpp"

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

// One record `{"msg":"big",...}` of the shape `shape` names, as the large-record tests make it.
std::string large_record(int shape) {
  std::string out = R"({"msg":"big",)";
  auto repeat = [&out](std::string_view piece, std::size_t times) {
    for (std::size_t i = 0; i < times; ++i) out += piece;
  };
  switch (shape) {
    case 0:
      out += R"("a":[0)";
      repeat(",0", 4194269);
      out += "]";
      break;
    case 1:
      out += R"("a":[[1,2,3])";
      repeat(",[1,2,3]", 599999);
      out += "]";
      break;
    case 2:
      out += R"("s":")";
      out.append(7 * 1024 * 1024, 's');
      out += R"(\"")";
      break;
    case 3:
      for (int i = 0; i < 100000; ++i)
        out += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":[0]";
      break;
    case 4:
      out += R"("s":")";
      repeat("\\n", 3 * 1024 * 1024);
      out += '"';
      break;
    case 5:
      out += R"("s":")";
      repeat("d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC \xF0\x9F\x98\x80 ", 6 * 1024 * 1024 / 16);
      out += '"';
      break;
    case 6:
      out += R"("a":[-1.25e-3)";
      repeat(",-1.25e-3", 929999);
      out += "]";
      break;
    case 7:
      out += R"("a":["ab")";
      repeat(R"(,"ab")", 1599999);
      out += "]";
      break;
    default:
      out += R"("s":")";
      repeat(R"(a\n\u00e9\")", 7 * 1024 * 1024 / 11);
      out += '"';
      break;
  }
  out += "}";
  return out;
}

void BM_ValidateLarge(benchmark::State& state) {
  const std::string line = large_record(static_cast<int>(state.range(0)));
  if (!kesa::json::validate_line(line)) {
    state.SkipWithError("the record is not valid JSON");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(kesa::json::validate_line(line).has_value());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ValidateLarge)
    ->ArgName("shape")
    ->DenseRange(0, 8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CompactLarge(benchmark::State& state) {
  const std::string line = large_record(static_cast<int>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    out.clear();
    kesa::json::append_json_from_text(out, line);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_CompactLarge)
    ->ArgName("shape")
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
