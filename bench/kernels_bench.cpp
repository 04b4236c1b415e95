// The vector kernels at every level the processor has (simd.hpp), one row per kernel and level,
// so that each width is kept for a measured reason: the LF count and skip (line index, plain
// output), the name and shape blocks of the level rejects and the rejects as a whole, the level
// word search, and the needle filter of searches (an ASCII needle, case folded).
// Each reads the first MiB of the log in whole lines (what one scan pass holds, so that the
// kernel and not the memory is timed) from KESA_BENCH_LOG (default bench/data/app-1g.jsonl).
// The `result` counter of a kernel is the same at every level.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_data.hpp"
#include "core/platform/simd.hpp"
#include "core/source/lf_search.hpp"
#include "core/source/lines.hpp"
#include "core/view/level_words.hpp"
#include "core/view/line_blocks.hpp"
#include "core/view/line_prefilter.hpp"
#include "core/view/needle.hpp"

namespace {

namespace blocks = kesa::line_blocks;

struct Sample {
  std::string bytes;
  std::vector<std::string_view> lines;
  std::string error;  // why there are no lines
};

// On the heap, so that the line views stay valid.
std::unique_ptr<const Sample> read_sample() {
  auto s = std::make_unique<Sample>();
  auto source = kesa::open_path_source(kesa::bench::bench_log());
  if (!source) {
    s->error = source.error().message();
    return s;
  }
  s->bytes.resize(std::size_t{1} << 20);
  auto got = (*source)->read_at(0, std::span<char>(s->bytes.data(), s->bytes.size()));
  if (!got) {
    s->error = got.error().message();
    return s;
  }
  s->bytes.resize(*got);
  s->bytes.resize(s->bytes.rfind('\n') + 1);  // whole lines (npos + 1: none)
  if (s->bytes.empty()) s->error = "no whole line in the first MiB of the log";
  for (std::size_t at = 0; at < s->bytes.size();) {
    const std::size_t lf = s->bytes.find('\n', at);
    s->lines.push_back(std::string_view(s->bytes).substr(at, lf - at));
    at = lf + 1;
  }
  return s;
}

const Sample& sample() {
  static const std::unique_ptr<const Sample> whole = read_sample();
  return *whole;
}

// One kernel over the whole sample; returns the count shown as `result`.
using Kernel = std::function<std::uint64_t(const Sample&)>;

void run_at(benchmark::State& state, kesa::SimdLevel level, const Kernel& kernel) {
  const Sample& s = sample();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const kesa::ScopedSimdLevel forced(level);
  std::uint64_t result = 0;
  for (auto _ : state) {
    result = kernel(s);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes.size()));
  state.counters["result"] = static_cast<double>(result);
}

// The level keys and filter of an unsampled view at --level error.
const std::vector<kesa::FieldPath> kLevelKeys = {{"level"},    {"lvl"},
                                                 {"severity"}, {"severity_text"},
                                                 {"loglevel"}, kesa::FieldPath({"log", "level"})};
constexpr kesa::LevelFilter kErrorUp{kesa::Level::kError, kesa::LevelMode::kAtLeast};

// Every block of every line, in windows as the level rejects read them; `bits` picks the mask
// whose bits are counted.
template <class Block, class Fill, class Bits>
std::uint64_t each_block(const Sample& s, Fill fill, Bits bits) {
  std::uint64_t total = 0;
  Block out[blocks::kWindow];
  for (std::string_view line : s.lines) {
    const std::size_t count_all = (line.size() + blocks::kBlock - 1) / blocks::kBlock;
    for (std::size_t first = 0; first < count_all; first += blocks::kWindow) {
      const std::size_t count = std::min(blocks::kWindow, count_all - first);
      fill(line, first, count, out);
      for (std::size_t b = 0; b < count; ++b) {
        total += static_cast<std::uint64_t>(__builtin_popcountll(bits(out[b])));
      }
    }
  }
  return total;
}

std::vector<std::pair<std::string, Kernel>> kernels() {
  std::vector<std::pair<std::string, Kernel>> all;
  all.emplace_back("BM_LfCount", [](const Sample& s) { return kesa::count_lf(s.bytes); });
  all.emplace_back("BM_LfSkip", [](const Sample& s) {
    std::uint64_t need = std::uint64_t{1} << 40;  // more LFs than there are: the whole sample
    return kesa::skip_lfs(s.bytes, need);
  });
  all.emplace_back("BM_NameBlocks", [](const Sample& s) {
    return each_block<blocks::NameBlock>(
        s,
        [](std::string_view line, std::size_t first, std::size_t count, blocks::NameBlock* out) {
          blocks::name_blocks(line, first, count, "lsv", out);  // the first letters of kLevelKeys
        },
        [](const blocks::NameBlock& b) { return b.starts; });
  });
  all.emplace_back("BM_ShapeBlocks", [](const Sample& s) {
    return each_block<blocks::ShapeBlock>(
        s,
        [](std::string_view line, std::size_t first, std::size_t count, blocks::ShapeBlock* out) {
          blocks::shape_blocks(line, first, count, out);
        },
        [](const blocks::ShapeBlock& b) { return b.quotes; });
  });
  const auto prefilter = kesa::LevelPrefilter::build(kLevelKeys, kErrorUp);
  all.emplace_back("BM_LevelRejects", [prefilter](const Sample& s) {
    std::uint64_t rejected = 0;
    for (std::string_view line : s.lines) rejected += prefilter->rejects(line);
    return rejected;
  });
  const auto finder = kesa::LevelWordFinder::build(kErrorUp);
  all.emplace_back("BM_LevelWords", [finder](const Sample& s) {
    // Every place in turn, as a level filter passes over the runs between them.
    std::uint64_t places = 0;
    const std::string_view bytes = s.bytes;
    for (std::size_t at = 0;; ++places) {
      const std::size_t found = finder->find(bytes.substr(at));
      if (found == std::string_view::npos) break;
      at += found + 1;
    }
    return places;
  });
  const auto matcher = kesa::compile_needle("TIMEOUT", false);
  all.emplace_back("BM_NeedleFilter", [matcher](const Sample& s) {
    std::uint64_t hits = 0;
    for (std::string_view line : s.lines) hits += matcher->find_bytes(line);
    return hits;
  });
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  for (auto& [name, kernel] : kernels()) {
    for (kesa::SimdLevel level : kesa::cpu_simd_levels()) {
      const std::string row = name + "/" + std::string(kesa::simd_level_name(level));
      benchmark::RegisterBenchmark(row.c_str(), [level, kernel](benchmark::State& state) {
        run_at(state, level, kernel);
      })->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
