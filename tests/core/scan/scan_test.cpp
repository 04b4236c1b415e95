#include "core/scan/scan.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/memory_source.hpp"
#include "core/platform/large_blocks.hpp"
#include "core/record/record.hpp"
#include "support/resident_pages.hpp"

namespace kesa {
namespace {

using namespace std::chrono_literals;
using test::MemorySource;

struct Seen {
  std::uint64_t offset;
  std::string bytes;
  bool oversized;
  bool operator==(const Seen&) const = default;
};

// Records every line it is shown; accepts every `every`-th one.
class Recorder final : public RecordPredicate {
 public:
  explicit Recorder(int every = 1) : every_(every) {}
  bool test(const ScanLine& line) override {
    seen.push_back({line.offset, std::string(line.bytes), line.oversized});
    return ++calls_ % every_ == 0;
  }
  std::vector<Seen> seen;

 private:
  int every_;
  int calls_ = 0;
};

constexpr std::uint64_t kAll = ~std::uint64_t{0};

TEST(Scan, LineEndsBothWays) {
  MemorySource source("a\r\nb\n\r\nc\r");
  const std::vector<Seen> forward = {
      {0, "a", false}, {3, "b", false}, {5, "", false}, {7, "c\r", false}};
  Recorder fwd;
  ScanLimits limits;
  auto step = scan_forward(source, 0, kAll, limits, fwd);
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(fwd.seen, forward);
  EXPECT_FALSE(step->more);
  EXPECT_EQ(step->hits, (std::vector<std::uint64_t>{0, 3, 5, 7}));
  EXPECT_EQ(step->bytes_scanned, source.len());

  Recorder back;
  step = scan_backward(source, source.len(), kAll, limits, back);
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(back.seen, std::vector<Seen>(forward.rbegin(), forward.rend()));
  EXPECT_EQ(step->hits, (std::vector<std::uint64_t>{7, 5, 3, 0}));
  EXPECT_EQ(step->bytes_scanned, source.len());
  EXPECT_FALSE(step->more);
}

TEST(Scan, WantedAndStartingPoints) {
  MemorySource source("l1\nl2\nl3\n");
  ScanLimits limits;
  AcceptAll all;
  auto step = *scan_forward(source, 0, 1, limits, all);
  EXPECT_EQ(step.hits, std::vector<std::uint64_t>{0});
  EXPECT_TRUE(step.more);
  EXPECT_EQ(step.position, 3u);
  step = *scan_forward(source, 6, 1, limits, all);  // the last line
  EXPECT_EQ(step.hits, std::vector<std::uint64_t>{6});
  EXPECT_FALSE(step.more);
  EXPECT_EQ(step.position, 9u);

  Recorder back;
  step = *scan_backward(source, 6, 1, limits, back);  // from a line start: the line before it
  EXPECT_EQ(back.seen, (std::vector<Seen>{{3, "l2", false}}));
  EXPECT_TRUE(step.more);
  EXPECT_EQ(step.position, 3u);
  step = *scan_backward(source, 3, 1, limits, all);
  EXPECT_EQ(step.hits, std::vector<std::uint64_t>{0});
  EXPECT_FALSE(step.more);
  EXPECT_EQ(step.position, 0u);
  step = *scan_backward(source, 0, kAll, limits, all);
  EXPECT_TRUE(step.hits.empty());
  EXPECT_FALSE(step.more);
  step = *scan_backward(source, 1000, 1, limits, all);  // clamped to the length
  EXPECT_EQ(step.hits, std::vector<std::uint64_t>{6});
}

TEST(Scan, LongAndOversizedLines) {
  const std::string three(3 << 20, 'm');
  const std::string nine((9 << 20) + 5, 'o');
  // At the cap: one byte over it, and the cap's worth before a CR.
  const std::string over(RECORD_BYTE_CAP + 1, 'v');
  const std::string at_cap(RECORD_BYTE_CAP, 'c');
  const std::string data = "a\n" + three + "\r\n" + nine + "\n" + over + "\n" + at_cap + "\r\nz";
  MemorySource source(data);
  const std::uint64_t at_three = 2;
  const std::uint64_t at_nine = at_three + three.size() + 2;
  const std::uint64_t at_over = at_nine + nine.size() + 1;
  const std::uint64_t at_at_cap = at_over + over.size() + 1;
  const std::uint64_t at_z = at_at_cap + at_cap.size() + 2;
  const std::vector<Seen> expect = {{0, "a", false},
                                    {at_three, three, false},
                                    {at_nine, nine.substr(0, RECORD_BYTE_CAP), true},
                                    {at_over, over.substr(0, RECORD_BYTE_CAP), true},
                                    {at_at_cap, at_cap, false},
                                    {at_z, "z", false}};
  ScanLimits limits;
  Recorder fwd;
  auto step = *scan_forward(source, 0, kAll, limits, fwd);
  EXPECT_EQ(fwd.seen, expect);
  EXPECT_EQ(step.bytes_scanned, data.size());
  Recorder back;
  step = *scan_backward(source, data.size(), kAll, limits, back);
  EXPECT_EQ(back.seen, std::vector<Seen>(expect.rbegin(), expect.rend()));
  EXPECT_EQ(step.bytes_scanned, data.size());
}

TEST(Scan, ALongLineIsReadOnce) {
  // A line longer than the first block is read on from where that block ends, not again from
  // its start in ever larger blocks.
  const std::string data = std::string(3 << 20, 'm') + "\n" + std::string(3 << 20, 'n') + "\n";
  MemorySource source(data);
  ScanLimits limits;
  Recorder fwd;
  auto step = *scan_forward(source, 0, 1, limits, fwd);
  ASSERT_EQ(fwd.seen.size(), 1u);
  EXPECT_EQ(fwd.seen[0].bytes.size(), 3u << 20);
  EXPECT_EQ(step.position, (3u << 20) + 1);
  // The line, and at most the last read's 1 MiB past it.
  EXPECT_LE(source.bytes_read(), (4u << 20) + 1);
}

TEST(Scan, ALongLinesBlockIsFaultedInAheadOfEachLongRead) {
  // Reading on to a long line's LF, each long read finds the pages of the block it fills in
  // memory already, faulted in at once.
  if (!test::can_prefault()) GTEST_SKIP() << "the system cannot fault in a range on request";
  MemorySource source(std::string(3 << 20, 'm') + "\nz\n");
  test::LongReads reads(kPrefaultBytes);
  source.on_read_into([&](std::span<const char> into) { reads.check(into); });
  ScanLimits limits;
  Recorder fwd;
  ASSERT_TRUE(scan_forward(source, 0, 2, limits, fwd).has_value());
  ASSERT_EQ(fwd.seen.size(), 2u);
  EXPECT_EQ(fwd.seen[0].bytes.size(), 3u << 20);
  EXPECT_GT(reads.count, 0u);
  EXPECT_TRUE(reads.faulted_in);
}

// A scan that keeps long records offers every line as one that does not, and hands over the
// records of the long lines it accepts as record_at reads them: not those of short or refused
// lines, of lines past the budget, or of a growing source's last line without its LF.
TEST(Scan, KeepsTheRecordsOfTheLongLinesItAccepts) {
  const std::string big = R"({"s":")" + std::string(3 << 20, 's') + "\"}";
  const std::string bad = std::string(2 << 20, '[');
  const std::uint64_t b = big.size() + 1;
  struct Case {
    const char* name;
    std::string data;
    bool complete;
    int every;  // the predicate accepts every n-th line
    std::vector<std::uint64_t> kept;
  };
  const std::vector<Case> cases = {
      {"valid and invalid, CR LF", "{}\n" + big + "\r\n" + bad + "\n{}\n", true, 1, {3, 3 + b + 1}},
      {"refused", big + "\n" + big + "\n{}\n", true, 2, {b}},
      {"budget", big + "\n" + big + "\n" + big + "\n" + big + "\n", true, 1, {0, b, 2 * b}},
      {"growing, no LF", "{}\n" + big, false, 1, {}},
      {"complete, no LF", "{}\n" + big, true, 1, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(c.data, 42, c.complete);
    ScanLimits limits;
    Recorder plain(c.every);
    const ScanStep let_go = *scan_forward(source, 0, kAll, limits, plain);
    Recorder keeping(c.every);
    ScanStep step = *scan_forward(source, 0, kAll, limits, keeping, LongLines::kKeepRecords);
    EXPECT_EQ(keeping.seen, plain.seen);
    EXPECT_EQ(step.hits, let_go.hits);
    EXPECT_EQ(step.bytes_scanned, let_go.bytes_scanned);
    EXPECT_TRUE(let_go.kept.empty());
    std::vector<std::uint64_t> kept;
    for (const ParsedRecord& record : step.kept) {
      kept.push_back(record.offset);
      const ParsedRecord read = **record_at(source, 42, record.offset);
      EXPECT_EQ(record.raw, read.raw);
      EXPECT_EQ(record.status, read.status);
      EXPECT_EQ(record.span, read.span);
      EXPECT_EQ(record.generation, read.generation);
    }
    EXPECT_EQ(kept, c.kept);
  }
}

// 20000 lines of varying length (well over one 1 MiB block) and their starts.
std::pair<std::string, std::vector<std::uint64_t>> many_lines() {
  std::string data;
  std::vector<std::uint64_t> starts;
  for (int i = 0; i < 20000; ++i) {
    starts.push_back(data.size());
    data += "{\"i\":" + std::to_string(i) + ",\"pad\":\"" + std::string(i % 113, 'p') + "\"}\n";
  }
  return {data, starts};
}

TEST(Scan, ResumesAcrossBlocksUnderByteBudget) {
  const auto [data, starts] = many_lines();
  MemorySource source(data);
  std::vector<std::uint64_t> every_third;
  for (std::size_t i = 2; i < starts.size(); i += 3) every_third.push_back(starts[i]);

  Recorder fwd(3);
  ScanLimits limits;
  limits.max_bytes = 100'000;
  std::vector<std::uint64_t> hits;
  std::uint64_t position = 0;
  int calls = 0;
  for (;; ++calls) {
    auto step = *scan_forward(source, position, kAll, limits, fwd);
    hits.insert(hits.end(), step.hits.begin(), step.hits.end());
    if (!step.more) break;
    position = step.position;
  }
  EXPECT_GT(calls, 5);
  EXPECT_EQ(hits, every_third);
  EXPECT_EQ(fwd.seen.size(), starts.size());

  Recorder back(3);
  hits.clear();
  position = data.size();
  for (;;) {
    auto step = *scan_backward(source, position, kAll, limits, back);
    hits.insert(hits.end(), step.hits.begin(), step.hits.end());
    if (!step.more) break;
    position = step.position;
  }
  std::vector<std::uint64_t> all_back(starts.rbegin(), starts.rend());
  std::vector<std::uint64_t> seen_back;
  for (const auto& s : back.seen) seen_back.push_back(s.offset);
  EXPECT_EQ(seen_back, all_back);
  EXPECT_EQ(hits.size(), starts.size() / 3);
}

// A forward scan through a lasting block shows every line as one with blocks of its own does,
// call after call under a byte budget and past lines longer than the block, and reads every
// line into that one block but the long lines and those read on with them, within the
// mebibyte after them.
TEST(Scan, ALastingBlockServesEveryCall) {
  const std::string lines = many_lines().first;
  const std::string long_line = std::string(3 << 20, 'm') + "\n";
  const std::string oversized = std::string(RECORD_BYTE_CAP + 1, 'o') + "\n";
  const std::string data = lines + long_line + lines + oversized + lines + "end\n";
  const std::uint64_t long_ends[] = {lines.size() + long_line.size(),
                                     2 * lines.size() + long_line.size() + oversized.size()};
  MemorySource source(data);
  ScanBlock block;
  const char* const storage = block.storage();
  ASSERT_NE(storage, nullptr);
  struct Run {
    std::vector<Seen> seen;
    std::vector<std::uint64_t> hits;
    std::vector<std::uint64_t> positions;
    std::vector<std::uint64_t> elsewhere;  // lines whose bytes lay outside the lasting block
  };
  auto run = [&](ScanBlock* lasting) {
    Run r;
    auto note = predicate_fn([&](const ScanLine& line) {
      r.seen.push_back({line.offset, std::string(line.bytes), line.oversized});
      if (line.bytes.data() < storage ||
          line.bytes.data() + line.bytes.size() > storage + kScanBlockBytes) {
        r.elsewhere.push_back(line.offset);
      }
      return line.offset % 3 == 0;
    });
    ScanLimits limits;
    limits.max_bytes = 100'000;
    std::uint64_t position = 0;
    for (;;) {
      auto step = *scan_forward(source, position, kAll, limits, note, LongLines::kLetGo, lasting);
      r.hits.insert(r.hits.end(), step.hits.begin(), step.hits.end());
      r.positions.push_back(step.position);
      if (!step.more) break;
      position = step.position;
    }
    return r;
  };
  const Run own = run(nullptr);
  const Run lasting = run(&block);
  EXPECT_EQ(lasting.seen, own.seen);
  EXPECT_EQ(lasting.hits, own.hits);
  EXPECT_EQ(lasting.positions, own.positions);
  EXPECT_GT(own.positions.size(), 20u);
  EXPECT_EQ(own.elsewhere.size(), own.seen.size());
  const std::vector<std::uint64_t> long_starts = {lines.size(),
                                                  2 * lines.size() + long_line.size()};
  ASSERT_GE(lasting.elsewhere.size(), 2u);
  for (const std::uint64_t offset : lasting.elsewhere) {
    const bool near_a_long_line =
        (offset >= long_starts[0] && offset < long_ends[0] + kScanBlockBytes) ||
        (offset >= long_starts[1] && offset < long_ends[1] + kScanBlockBytes);
    EXPECT_TRUE(near_a_long_line) << offset;
  }
  EXPECT_LT(lasting.elsewhere.size(), own.seen.size() / 10);
  EXPECT_EQ(block.storage(), storage);
}

TEST(Scan, CancelAndTimeBudgetAreTestedEvery256Lines) {
  const auto [data, starts] = many_lines();
  MemorySource source(data);
  std::atomic<bool> cancel{true};
  AcceptAll all;

  ScanLimits limits;
  limits.cancel = &cancel;
  auto step = *scan_forward(source, 0, kAll, limits, all);
  EXPECT_TRUE(step.more);
  EXPECT_TRUE(step.cancelled);
  EXPECT_EQ(step.hits.size(), 255u);  // the 256th attempt stops before examining its line
  EXPECT_EQ(step.position, starts[255]);
  EXPECT_EQ(limits.tick, 256u);

  limits.tick = 250;  // carried in from an earlier call
  step = *scan_forward(source, starts[255], kAll, limits, all);
  EXPECT_EQ(step.hits.size(), 5u);
  EXPECT_EQ(step.position, starts[260]);

  ScanLimits late;
  late.time_budget = 1ms;
  late.started = std::chrono::steady_clock::now() - 1s;
  step = *scan_backward(source, data.size(), kAll, late, all);
  EXPECT_TRUE(step.more);
  EXPECT_FALSE(step.cancelled);
  EXPECT_EQ(step.hits.size(), 255u);
  EXPECT_EQ(step.position, starts[starts.size() - 255]);

  ScanLimits future;  // a start instant later than now counts as no time spent
  future.time_budget = 1ms;
  future.started = std::chrono::steady_clock::now() + 1h;
  step = *scan_forward(source, 0, kAll, future, all);
  EXPECT_FALSE(step.more);
  EXPECT_EQ(step.hits.size(), starts.size());
}

TEST(Scan, ReadErrorsEndTheCall) {
  const auto [data, starts] = many_lines();
  MemorySource source(data);
  source.fail_from(data.size() / 2);
  ScanLimits limits;
  AcceptAll all;
  auto forward = scan_forward(source, 0, kAll, limits, all);
  ASSERT_FALSE(forward.has_value());
  EXPECT_EQ(forward.error().message(), "read error: injected failure");
  EXPECT_FALSE(scan_backward(source, data.size(), kAll, limits, all).has_value());
}

TEST(Scan, PredicateFromLambdaKeepsState) {
  MemorySource source("x\ny\nx\n");
  int count = 0;
  auto predicate = predicate_fn([&](const ScanLine& line) {
    ++count;
    return line.bytes == "x";
  });
  ScanLimits limits;
  auto step = *scan_forward(source, 0, kAll, limits, predicate);
  EXPECT_EQ(step.hits, (std::vector<std::uint64_t>{0, 4}));
  EXPECT_EQ(count, 3);
}

// Keeps the lines that hold "keep"; with `runs`, also names the runs of lines before the next
// such line, which the scan then passes over.
class Keeper final : public RecordPredicate {
 public:
  explicit Keeper(bool runs) : runs_(runs) {}
  bool test(const ScanLine& line) override {
    shown.push_back(line.offset);
    return line.bytes.find("keep") != std::string_view::npos;
  }
  bool refuses_runs() const override { return runs_; }
  std::size_t refused_prefix(std::string_view bytes) override {
    if (!runs_) return 0;
    const std::size_t keep = bytes.find("keep");
    const std::size_t lf = bytes.substr(0, keep).rfind('\n');
    return lf == std::string_view::npos ? 0 : lf + 1;
  }
  std::vector<std::uint64_t> shown;

 private:
  bool runs_;
};

// Runs of refused lines change nothing a scan reports: hits, positions and bytes scanned are
// those of a scan that shows every line, through blocks, long lines, byte budgets and `wanted`.
TEST(Scan, PassingOverRefusedRunsReportsTheSame) {
  const auto [data, starts] = many_lines();
  std::string with_keeps;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : data.size();
    std::string line = data.substr(starts[i], end - starts[i]);
    if (i % 1500 == 7) line.insert(1, "keep");
    if (i == 12000) line.insert(1, std::string(3 << 20, 'w') + "keep");  // over a block
    if (i == 15000) line.insert(1, std::string(2 << 20, 'w'));
    with_keeps += line;
  }
  with_keeps += "keep, no LF";
  MemorySource source(with_keeps);
  struct Run {
    std::vector<std::uint64_t> hits;
    std::vector<std::uint64_t> positions;
    std::uint64_t bytes = 0;
    bool operator==(const Run&) const = default;
  };
  auto run = [&](Keeper& keeper, std::optional<std::uint64_t> max_bytes, std::uint64_t wanted) {
    Run r;
    ScanLimits limits;
    limits.max_bytes = max_bytes;
    std::uint64_t position = 0;
    for (;;) {
      auto step = *scan_forward(source, position, wanted, limits, keeper);
      r.hits.insert(r.hits.end(), step.hits.begin(), step.hits.end());
      r.positions.push_back(step.position);
      r.bytes += step.bytes_scanned;
      if (!step.more) break;
      position = step.position;
    }
    return r;
  };
  for (std::optional<std::uint64_t> max_bytes : {std::optional<std::uint64_t>(), {100'000}}) {
    for (std::uint64_t wanted : {kAll, std::uint64_t{3}}) {
      SCOPED_TRACE(testing::Message() << "wanted " << wanted << (max_bytes ? " budget" : ""));
      Keeper every(false);
      Keeper passing(true);
      const Run all = run(every, max_bytes, wanted);
      const Run skipping = run(passing, max_bytes, wanted);
      EXPECT_EQ(skipping.hits, all.hits);
      EXPECT_EQ(skipping.bytes, with_keeps.size());
      EXPECT_EQ(all.bytes, with_keeps.size());
      if (!max_bytes) {
        EXPECT_EQ(skipping.positions, all.positions);
      }
      EXPECT_EQ(all.hits.size(), 16u);
      if (!max_bytes) {
        EXPECT_LT(passing.shown.size(), all.hits.size() * 3);
      }
    }
  }
}

}  // namespace
}  // namespace kesa
