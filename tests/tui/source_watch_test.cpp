// The source watch: how often the source is asked, which changes are reported and how often,
// the length the tick compares against, and when a sample is due.
#include "tui/source_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kesa::tui {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A source that answers the change check and the error that a test sets; it holds no bytes.
class ScriptedSource final : public Source {
 public:
  std::uint64_t generation() const override { return 1; }
  std::uint64_t len() const override { return 0; }
  bool is_complete() const override { return true; }
  std::expected<std::size_t, SourceError> read_at(std::uint64_t, std::span<char>) const override {
    return 0;
  }
  const std::string& display_name() const override { return name_; }
  std::optional<std::filesystem::path> path() const override { return std::nullopt; }
  SourceChange check_change() const override {
    ++checks;
    return change;
  }
  void wait_for_growth(std::uint64_t, std::chrono::nanoseconds) const override {}
  std::optional<std::string> error() const override { return failure; }

  SourceChange change;
  std::optional<std::string> failure;
  mutable int checks = 0;

 private:
  std::string name_ = "scripted";
};

const SourceChange kGrew{SourceChange::kGrew, {}};
const SourceChange kUnchanged{};
const SourceChange kTruncated{SourceChange::kChanged, "file was truncated"};

TEST(SourceWatch, ReportsGrowthOnceAndAProblemOnceThenStopsAsking) {
  const SourceReport grown{std::string(kGrownText), false};
  const SourceReport truncated{"file was truncated: rows may be stale; press o to reopen", true};
  const SourceReport read_error{"read error: gone", true};
  // Each step: two seconds later, the source answers `change` and `failure`.
  struct Step {
    SourceChange change;
    std::optional<std::string> failure;
    std::optional<SourceReport> report;
  };
  const struct Case {
    const char* name;
    std::vector<Step> steps;
    std::optional<std::string> problem;
  } cases[] = {
      {"growth is reported once", {{kGrew, {}, grown}, {kGrew, {}, {}}, {kUnchanged, {}, {}}}, {}},
      {"truncation once, then the source is not asked again",
       {{kTruncated, {}, truncated}, {kTruncated, {}, {}}, {kGrew, {}, {}}},
       "file was truncated"},
      {"growth, then truncation",
       {{kGrew, {}, grown}, {kTruncated, {}, truncated}},
       "file was truncated"},
      {"a read error after growth has the last word",
       {{kGrew, "read error: gone", read_error}, {kGrew, {}, {}}},
       "read error: gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source;
    auto now = ViewerClock::now();
    SourceWatch watch(now, 0);
    int asked = 0;
    for (const Step& step : c.steps) {
      source.change = step.change;
      source.failure = step.failure;
      if (!watch.problem()) ++asked;
      now += seconds(2);
      EXPECT_EQ(watch.check(source, now), step.report);
    }
    EXPECT_EQ(source.checks, asked);
    EXPECT_EQ(watch.problem(), c.problem);
  }
}

TEST(SourceWatch, AsksAtMostEveryTwoSeconds) {
  ScriptedSource source;
  source.change = kGrew;
  auto now = ViewerClock::now();
  SourceWatch watch(now, 0);
  EXPECT_FALSE(watch.check(source, now + milliseconds(1999)));
  EXPECT_EQ(source.checks, 0);
  EXPECT_TRUE(watch.check(source, now + seconds(2)));
  EXPECT_FALSE(watch.check(source, now + milliseconds(3999)));
  EXPECT_EQ(source.checks, 1);
  // A clock that went back asks nothing.
  EXPECT_FALSE(watch.check(source, now - seconds(60)));
  EXPECT_EQ(source.checks, 1);
}

TEST(SourceWatch, LengthAndSampleTimers) {
  auto now = ViewerClock::now();
  SourceWatch watch(now, 100);
  EXPECT_FALSE(watch.length_changed(100));
  EXPECT_TRUE(watch.length_changed(150));
  EXPECT_FALSE(watch.length_changed(150));
  EXPECT_TRUE(watch.length_changed(10));  // shorter counts too
  EXPECT_EQ(watch.last_len(), 10u);

  EXPECT_FALSE(watch.resample_due(now + milliseconds(499)));
  EXPECT_TRUE(watch.resample_due(now + milliseconds(500)));
  watch.sampling(now + milliseconds(500));
  watch.sampled(false);
  EXPECT_FALSE(watch.resample_due(now + milliseconds(999)));
  EXPECT_TRUE(watch.resample_due(now + milliseconds(1000)));
  watch.sampled(true);  // a final sample is never redone by the timer
  EXPECT_FALSE(watch.resample_due(now + seconds(60)));
}

}  // namespace
}  // namespace kesa::tui
