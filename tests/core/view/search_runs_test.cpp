// A search of the whole line finds its needle through a run of lines first and looks at the line
// around each place it found after: the counts and hits stay those of a look at every line, and
// only the lines around the needle's places are shown to the predicate.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/memory_source.hpp"
#include "core/simd_levels.hpp"
#include "core/view/view.hpp"
#include "core/workers/count_worker.hpp"
#include "core/workers/search_worker.hpp"

namespace kesa {
namespace {

constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
const ViewRoleKeys kKeys{{FieldPath{"time"}}, {FieldPath{"level"}}, {FieldPath{"msg"}}};

// Passes every call through to `inner` and counts the lines it was shown.
class Tally final : public RecordPredicate {
 public:
  explicit Tally(RecordPredicate& inner) : inner_(inner) {}
  bool test(const ScanLine& line) override {
    ++shown;
    return inner_.test(line);
  }
  bool refuses_runs() const override { return inner_.refuses_runs(); }
  std::size_t refused_prefix(std::string_view bytes) override {
    return inner_.refused_prefix(bytes);
  }
  std::uint64_t shown = 0;

 private:
  RecordPredicate& inner_;
};

// A log of `lines` lines over several scan blocks: every 37th holds `hit` (at its start, middle
// or end in turn), the others plain ASCII and non-ASCII text where none of the needles may lie;
// the last line has no LF (a scan looks at it whatever it holds).
std::string log_with(const std::string& hit, std::size_t lines, std::size_t& hits) {
  std::string log;
  hits = 0;
  for (std::size_t i = 0; i < lines; ++i) {
    std::string msg = "request served in " + std::to_string(i % 900) + " ms, caf\xC3\xA9 ok";
    if (i % 37 == 5) {
      const std::size_t where = (i / 37) % 3 == 0   ? 0
                                : (i / 37) % 3 == 1 ? msg.size() / 2
                                                    : msg.size();
      msg.insert(where, hit);
      ++hits;
    }
    log += R"({"time":"2024-01-01T00:00:00Z","level":")" +
           std::string(i % 5 == 0 ? "warn" : "info") + R"(","msg":")" + msg + "\"}";
    if (i + 1 < lines) log += i % 2 == 0 ? "\n" : "\r\n";
  }
  return log;
}

struct Case {
  const char* needle;
  bool case_sensitive;
  std::string hit;  // as the log writes it
};

const std::vector<Case> kCases = {
    {"timeout", true, "timeout"},
    {"TIMEOUT", false, "TimeOut"},
    {"token", false,
     "to\xE2\x84\xAA"
     "en"},  // through KELVIN SIGN
    {"łukasz", false, "ŁUKASZ"},
    {"ł", true, "ł"},
};

class SearchRunsTest : public test::AtEverySimdLevel {};
KESA_AT_EVERY_SIMD_LEVEL(SearchRunsTest);

// A count of a search's rows shows the predicate one line per hit; with a level filter too,
// no more; the rows counted are those a look at every line counts.
TEST_P(SearchRunsTest, ACountShowsOnlyTheLinesAroundTheNeedle) {
  for (const Case& c : kCases) {
    for (const bool with_level : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.needle << (with_level ? " with level" : ""));
      std::size_t hits = 0;
      test::MemorySource source(log_with(c.hit, 30000, hits));
      ASSERT_GT(source.len(), 2 * kScanBlockBytes);
      ViewSpec spec;
      spec.search = SearchSpec{SearchScope::full_raw(), c.needle, c.case_sensitive};
      spec.matches_only = true;
      if (with_level) spec.level = LevelFilter{Level::kWarn, LevelMode::kAtLeast};
      auto view = compile_view_with(spec, kKeys);
      ASSERT_TRUE(view.has_value());
      const auto shared = std::make_shared<const CompiledView>(std::move(*view));

      ViewFilter filter(shared);
      Tally tally(filter);
      std::uint64_t counted = 0;
      CountingVisitor visitor(counted, tally);
      ScanLimits limits;
      ASSERT_TRUE(scan_forward(source, 0, kAll, limits, visitor).has_value());

      auto every_line = predicate_fn([&](const ScanLine& l) { return shared->matches_in_full(l); });
      std::uint64_t expected = 0;
      CountingVisitor full(expected, every_line);
      ASSERT_TRUE(scan_forward(source, 0, kAll, limits, full).has_value());

      EXPECT_EQ(counted, expected);
      EXPECT_GT(expected, 0u);
      // Each hit's line once, and the last line; with a level filter, no more.
      if (with_level) {
        EXPECT_LE(tally.shown, hits + 1);
      } else {
        EXPECT_EQ(tally.shown, hits + 1);
        EXPECT_EQ(counted, hits);
      }
    }
  }
}

// The viewer's hits-only scans and browser mode's next match, matches_only or not, find the
// same lines as a look at every line does, shown only the lines around the needle.
TEST_P(SearchRunsTest, HitScansFindTheSameLines) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.needle);
    std::size_t hits = 0;
    test::MemorySource source(log_with(c.hit, 9000, hits));
    ViewSpec spec;
    spec.search = SearchSpec{SearchScope::full_raw(), c.needle, c.case_sensitive};
    auto view = compile_view_with(spec, kKeys);
    ASSERT_TRUE(view.has_value());
    auto every_line = predicate_fn([&](const ScanLine& l) { return view->search_hits(l); });
    ScanLimits limits;
    const std::vector<std::uint64_t> expected =
        scan_forward(source, 0, kAll, limits, every_line)->hits;
    ASSERT_EQ(expected.size(), hits);

    ScanRequest request;
    request.hits_only = true;
    VisibleRowFilter rows(request, *view);
    SearchHitFilter next(*view);
    for (RecordPredicate* p :
         {static_cast<RecordPredicate*>(&rows), static_cast<RecordPredicate*>(&next)}) {
      Tally tally(*p);
      EXPECT_EQ(scan_forward(source, 0, kAll, limits, tally)->hits, expected);
      EXPECT_EQ(tally.shown, hits + 1);
      // A few at a time, as a window asks, each call resuming where the last one ended.
      std::vector<std::uint64_t> resumed;
      for (std::uint64_t at = 0;;) {
        const ScanStep step = *scan_forward(source, at, 3, limits, *p);
        resumed.insert(resumed.end(), step.hits.begin(), step.hits.end());
        if (!step.more) break;
        at = step.position;
      }
      EXPECT_EQ(resumed, expected);
    }
    // Without hits_only every line is a row of an unfiltered view.
    request.hits_only = false;
    VisibleRowFilter all(request, *view);
    EXPECT_FALSE(all.refuses_runs());
  }
}

}  // namespace
}  // namespace kesa
