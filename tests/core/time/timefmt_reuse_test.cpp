// A format without sub-second items reuses the text of the previous render on the same
// second; these cases make sure a reused text is never one of another offset, flag,
// pattern or of a leap second.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/time/timefmt.hpp"
#include "support/scoped_tz.hpp"

namespace kesa {
namespace {

using kesa::test::ScopedTz;

// A POSIX rule, so the case does not depend on installed zone data.
constexpr const char* kNewYorkRule = "EST5EDT,M3.2.0,M11.1.0";

TEST(TimeRenderReuseTest, ConsecutiveSecondsAcrossBothTransitions) {
  ScopedTz tz(kNewYorkRule);
  const auto local = *TimeFormat::create("%Y-%m-%d %H:%M:%S %z %Z", false);
  // 2024-03-10T07:00:00Z: the clock jumps from 01:59:59 EST to 03:00:00 EDT.
  EXPECT_EQ(local.render({1'710'053'999, 0}), "2024-03-10 01:59:59 -0500 -05:00");
  EXPECT_EQ(local.render({1'710'053'999, 0}), "2024-03-10 01:59:59 -0500 -05:00");
  EXPECT_EQ(local.render({1'710'054'000, 0}), "2024-03-10 03:00:00 -0400 -04:00");
  // 2024-11-03T06:00:00Z: the clock goes back from 01:59:59 EDT to 01:00:00 EST.
  EXPECT_EQ(local.render({1'730'613'599, 0}), "2024-11-03 01:59:59 -0400 -04:00");
  EXPECT_EQ(local.render({1'730'613'600, 0}), "2024-11-03 01:00:00 -0500 -05:00");
  EXPECT_EQ(local.render({1'730'613'600, 0}), "2024-11-03 01:00:00 -0500 -05:00");
}

TEST(TimeRenderReuseTest, SameSecondAfterTheZoneChanges) {
  const auto local = *TimeFormat::create("%H:%M:%S %z", false);
  const Timestamp t{1'700'000'000, 0};  // 2023-11-14T22:13:20Z
  {
    ScopedTz tz("UTC0");
    EXPECT_EQ(local.render(t), "22:13:20 +0000");
  }
  {
    ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(local.render(t), "23:13:20 +0100");
  }
}

TEST(TimeRenderReuseTest, FormatsInterleavedOnOneSecond) {
  ScopedTz tz(kNewYorkRule);
  const auto local = *TimeFormat::create("%H:%M:%S %Z", false);
  const auto utc = *TimeFormat::create("%H:%M:%S %Z", true);
  const auto other = *TimeFormat::create("%d %H:%M:%S", false);
  const TimeFormat copy = local;
  const Timestamp t{1'700'000'000, 0};
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(local.render(t), "17:13:20 -05:00");
    EXPECT_EQ(utc.render(t), "22:13:20 UTC");
    EXPECT_EQ(copy.render(t), "17:13:20 -05:00");
    EXPECT_EQ(other.render(t), "14 17:13:20");
  }
}

TEST(TimeRenderReuseTest, LeapSecondsAndFractionsAreNotReused) {
  const auto whole = *TimeFormat::create("%H:%M:%S", true);
  EXPECT_EQ(whole.render({946'684'799, 0}), "23:59:59");
  EXPECT_EQ(whole.render({946'684'799, 1'000'000'000}), "23:59:60");
  EXPECT_EQ(whole.render({946'684'799, 999'999'999}), "23:59:59");
  for (const char* pattern : {"%S%.f", "%S%.3f", "%S%3f", "%S.%f"}) {
    const auto frac = *TimeFormat::create(pattern, true);
    const std::string first = frac.render({946'684'799, 100'000'000});
    EXPECT_NE(first, frac.render({946'684'799, 200'000'000})) << pattern;
    EXPECT_EQ(first, frac.render({946'684'799, 100'000'000})) << pattern;
  }
}

// Seconds around both transitions, and seconds that share a slot of the cache (64 apart), asked
// in an order that replaces entries: every answer is the C library's.
TEST(TimeRenderReuseTest, OffsetCacheAnswersAsTheZoneRules) {
  ScopedTz tz(kNewYorkRule);
  LocalOffsetCache cache;
  const std::int64_t seconds[] = {1'710'053'999,        1'710'054'000, 1'710'053'999 + 64,
                                  1'710'054'000 - 64,   1'730'613'599, 1'730'613'600,
                                  1'730'613'600 + 6400, 1'710'053'999, 1'730'613'599 - 64};
  for (int round = 0; round < 2; ++round) {
    for (std::int64_t s : seconds) EXPECT_EQ(cache.offset_at(s), local_offset_at(s)) << s;
  }
  const auto local = *TimeFormat::create("%H:%M:%S %z", false);
  std::string text;
  local.render_to(text, {1'710'054'000, 0}, &cache);
  EXPECT_EQ(text, "03:00:00 -0400");
}

}  // namespace
}  // namespace kesa
