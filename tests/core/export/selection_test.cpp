/*
 * Tests Selection, which gathers records by individual marks, by inclusive offset ranges with an
 * optional view filter, and by view snapshots bounded by an exclusive length. Exclusions override
 * all of these. Every mutating call takes a generation and changes nothing when it differs from
 * the selection's own. The tests cover membership, toggling inside ranges, the limits on marks and
 * snapshots, how ranges merge, the bounds a scan must cover, and cloning a selection into a
 * SelectionFilter.
 */
#include "core/export/selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/export_fixture.hpp"

namespace kesa {
namespace {

// Any value works as long as every call passes the same one; kGen + 1 then plays a changed source.
constexpr std::uint64_t kGen = 7;

const std::string kError = R"({"level":"error","msg":"boom"})";
const std::string kInfo = R"({"level":"info","msg":"fine"})";

// The selection looks only at a line's offset and bytes. The bytes default to an info record, so a
// level filter rejects it.
ScanLine line_at(std::uint64_t offset, const std::string& bytes = kInfo) {
  return ScanLine(bytes, offset);
}

// Keeps records at level error or above.
CompiledViewHandle errors_view() {
  ViewSpec spec;
  spec.level = LevelFilter{Level::kError, LevelMode::kAtLeast};
  return test::test_view(spec);
}

// Even with matches_only false this yields a view distinct from the plain one, as
// SnapshotsAndTheirLimit checks.
CompiledViewHandle search_view(bool matches_only) {
  ViewSpec spec;
  spec.search = SearchSpec{SearchScope{}, "boom", false};
  spec.matches_only = matches_only;
  return test::test_view(spec);
}

TEST(Selection, MembershipTable) {
  Selection s(kGen);
  ASSERT_TRUE(s.toggle_mark(kGen, line_at(5)).has_value());
  ASSERT_TRUE(s.add_range(kGen, 100, 200, nullptr).has_value());
  // Bounds given high end first still form the range 300 to 400, filtered by level.
  ASSERT_TRUE(s.add_range(kGen, 400, 300, errors_view()).has_value());
  ASSERT_TRUE(s.select_view(kGen, errors_view(), 1000).has_value());
  // Offset 150 lies inside the unfiltered range 100 to 200, so toggling it adds an exclusion and
  // reports false.
  ASSERT_EQ(s.toggle_mark(kGen, line_at(150)), false);  // excluded from the range

  struct Case {
    std::uint64_t offset;
    const std::string* bytes;
    bool selected;
  };
  const std::vector<Case> cases = {
      {5, &kInfo, true},       // marked
      {6, &kInfo, false},      // nothing
      {100, &kInfo, true},     // unfiltered range, first
      {200, &kInfo, true},     // unfiltered range, last
      {150, &kInfo, false},    // excluded
      {150, &kError, false},   // excluded beats the snapshot too
      {300, &kInfo, false},    // filtered range rejects
      {350, &kError, true},    // filtered range accepts
      {999, &kError, true},    // snapshot below upto
      {1000, &kError, false},  // snapshot: upto is exclusive
      {999, &kInfo, false},    // snapshot's view rejects
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.contains(ScanLine(*c.bytes, c.offset)), c.selected) << c.offset;
  }
  // The filter holds a clone behind a shared pointer, so later changes to s do not reach it.
  SelectionFilter filter(std::make_shared<const Selection>(s.clone()));
  EXPECT_TRUE(filter.test(line_at(5)));
  EXPECT_TRUE(filter.call_once(line_at(100)));
  EXPECT_FALSE(filter.call(line_at(100)));  // released
}

TEST(Selection, ToggleInsideARangeExcludesThenReincludes) {
  Selection s(kGen);
  ASSERT_TRUE(s.add_range(kGen, 0, 100, nullptr).has_value());
  // Inside a range a toggle never creates a mark. The first toggle excludes, the second removes
  // the exclusion, and marks stays empty throughout.
  EXPECT_EQ(s.toggle_mark(kGen, line_at(50)), false);
  EXPECT_EQ(s.excluded(), std::set<std::uint64_t>{50});
  EXPECT_EQ(s.toggle_mark(kGen, line_at(50)), true);
  EXPECT_TRUE(s.excluded().empty());
  EXPECT_TRUE(s.marks().empty());

  // A marked record that also lies in a range stays excluded after unmarking.
  ASSERT_EQ(s.toggle_mark(kGen, line_at(500)), true);
  ASSERT_TRUE(s.add_range(kGen, 400, 600, nullptr).has_value());
  // The toggle returns false because the range covers 500; removing the mark alone would leave the
  // record selected.
  EXPECT_EQ(s.toggle_mark(kGen, line_at(500)), false);
  EXPECT_FALSE(s.contains(line_at(500)));
  EXPECT_TRUE(s.marks().empty());
}

TEST(Selection, MarkLimit) {
  Selection s(kGen);
  // Offsets 0 to MAX_MARKS - 1 fill every slot.
  for (std::uint64_t i = 0; i < MAX_MARKS; ++i) ASSERT_EQ(s.toggle_mark(kGen, line_at(i)), true);
  // One more mark is refused and leaves the selection unchanged.
  auto refused = s.toggle_mark(kGen, line_at(MAX_MARKS));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "at most 100000 individual marks; use a range (v) or Ctrl+A");
  EXPECT_FALSE(s.contains(line_at(MAX_MARKS)));
  // Unmarking 7 frees one slot, which lets the refused offset in and keeps the count at MAX_MARKS.
  EXPECT_EQ(s.toggle_mark(kGen, line_at(7)), false);  // unmarking still works
  EXPECT_EQ(s.toggle_mark(kGen, line_at(MAX_MARKS)), true);
  EXPECT_EQ(s.marked_only_count(), MAX_MARKS);
}

TEST(Selection, SnapshotsAndTheirLimit) {
  Selection s(kGen);
  ASSERT_TRUE(s.add_range(kGen, 0, 100, nullptr).has_value());
  ASSERT_EQ(s.toggle_mark(kGen, line_at(10)), false);
  // Adding a snapshot up to 500 clears the exclusion at 10 made inside the range.
  ASSERT_TRUE(s.select_view(kGen, errors_view(), 500).has_value());
  EXPECT_TRUE(s.excluded().empty());
  ASSERT_EQ(s.toggle_mark(kGen, line_at(10)), false);

  // Same view and length: no change, exclusions kept. Larger length: a second snapshot.
  ASSERT_TRUE(s.select_view(kGen, errors_view(), 500).has_value());
  EXPECT_EQ(s.snapshots().size(), 1u);
  EXPECT_EQ(s.excluded().size(), 1u);
  ASSERT_TRUE(s.select_view(kGen, errors_view(), 600).has_value());
  EXPECT_EQ(s.snapshots().size(), 2u);
  EXPECT_TRUE(s.excluded().empty());

  // A search without matches-only still makes a different view.
  ASSERT_TRUE(s.select_view(kGen, search_view(false), 600).has_value());
  ASSERT_TRUE(s.select_view(kGen, test::test_view(), 600).has_value());
  EXPECT_EQ(s.snapshots().size(), 4u);

  // upto starts at 1, so the 28 snapshots added here never repeat the lengths 500 and 600 already
  // held.
  for (std::uint64_t upto = 1; s.snapshots().size() < MAX_SNAPSHOTS; ++upto) {
    ASSERT_TRUE(s.select_view(kGen, errors_view(), upto).has_value());
  }
  // At the limit, a pair already held is still accepted because it adds nothing; only a new pair
  // is refused.
  EXPECT_TRUE(s.select_view(kGen, errors_view(), 500).has_value());
  auto refused = s.select_view(kGen, errors_view(), 5000);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "at most 32 filter selections");
  EXPECT_EQ(s.snapshots().size(), MAX_SNAPSHOTS);
}

TEST(Selection, RangesMergeOnlyWhenUnfilteredAndOverlapping) {
  Selection s(kGen);
  // Range ends are inclusive and reversed bounds are swapped, so this is [0,10].
  ASSERT_TRUE(s.add_range(kGen, 10, 0, nullptr).has_value());
  ASSERT_TRUE(s.add_range(kGen, 11, 20, nullptr).has_value());
  ASSERT_EQ(s.ranges().size(), 2u);  // touching is not overlapping
  ASSERT_TRUE(s.add_range(kGen, 20, 30, search_view(false)).has_value());  // no filter kept
  ASSERT_EQ(s.ranges().size(), 2u);
  // [11,20] and [20,30] share offset 20, so they merge into [11,30] in the second slot.
  EXPECT_EQ(s.ranges()[1].start, 11u);
  EXPECT_EQ(s.ranges()[1].end, 30u);
  EXPECT_EQ(s.ranges()[1].filter, nullptr);

  ASSERT_TRUE(s.add_range(kGen, 5, 25, errors_view()).has_value());  // filtered: never merged
  ASSERT_TRUE(s.add_range(kGen, 100, 200, nullptr).has_value());
  ASSERT_EQ(s.ranges().size(), 4u);
  // [10,11] overlaps both [0,10] and [11,30]. The merged [0,30] is appended after the ranges it
  // did not touch.
  ASSERT_TRUE(s.add_range(kGen, 10, 11, nullptr).has_value());
  // [0,10] and [11,30] are absorbed; the filtered range and [100,200] keep their order.
  ASSERT_EQ(s.ranges().size(), 3u);
  EXPECT_NE(s.ranges()[0].filter, nullptr);
  EXPECT_EQ(s.ranges()[1].start, 100u);
  EXPECT_EQ(s.ranges()[2].start, 0u);
  EXPECT_EQ(s.ranges()[2].end, 30u);
  EXPECT_EQ(s.ranges()[2].filter, nullptr);
}

TEST(Selection, AddRangeClearsExclusionsInItsOwnBoundsOnly) {
  Selection s(kGen);
  ASSERT_TRUE(s.add_range(kGen, 0, 100, nullptr).has_value());
  ASSERT_EQ(s.toggle_mark(kGen, line_at(10)), false);
  ASSERT_EQ(s.toggle_mark(kGen, line_at(90)), false);
  // The new range shares 80 to 100 with the old one, so the two merge into [0,150]. Only the
  // exclusion at 90, which lies inside the new range's own bounds, is cleared.
  ASSERT_TRUE(s.add_range(kGen, 80, 150, nullptr).has_value());
  EXPECT_EQ(s.excluded(), std::set<std::uint64_t>{10});
  ASSERT_EQ(s.ranges().size(), 1u);
  EXPECT_EQ(s.marked_only_count(), std::nullopt);  // a range, even with exclusions
}

TEST(Selection, StaleGenerationChangesNothing) {
  Selection s(kGen);
  ASSERT_EQ(s.toggle_mark(kGen, line_at(1)), true);
  const SelectionError stale = SelectionError::source_changed();
  // Each mutator given kGen + 1 returns source_changed, and the checks below show marks, ranges
  // and snapshots untouched.
  EXPECT_EQ(s.toggle_mark(kGen + 1, line_at(2)), std::unexpected(stale));
  EXPECT_EQ(s.add_range(kGen + 1, 0, 9, nullptr), std::unexpected(stale));
  EXPECT_EQ(s.select_view(kGen + 1, errors_view(), 9), std::unexpected(stale));
  EXPECT_EQ(stale.message(), "the source changed; reselect");
  EXPECT_EQ(s.marks(), std::set<std::uint64_t>{1});
  EXPECT_TRUE(s.ranges().empty());
  EXPECT_TRUE(s.snapshots().empty());
}

TEST(Selection, ScanBoundsAndCounts) {
  Selection s(kGen);
  // scan_bounds is half-open: empty gives (0,0), a single mark at 500 gives (500,501), and a range
  // ending at 700 stretches the end to 701.
  EXPECT_EQ(s.scan_bounds(), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
  EXPECT_EQ(s.marked_only_count(), 0u);
  ASSERT_EQ(s.toggle_mark(kGen, line_at(500)), true);
  EXPECT_EQ(s.scan_bounds(), std::make_pair(std::uint64_t{500}, std::uint64_t{501}));
  ASSERT_TRUE(s.add_range(kGen, 600, 700, nullptr).has_value());
  EXPECT_EQ(s.scan_bounds(), std::make_pair(std::uint64_t{500}, std::uint64_t{701}));
  // A snapshot begins at offset 0, so it pulls the start down; the end stays 701 because 300 is
  // smaller.
  ASSERT_TRUE(s.select_view(kGen, errors_view(), 300).has_value());
  EXPECT_EQ(s.scan_bounds(), std::make_pair(std::uint64_t{0}, std::uint64_t{701}));

  // The clone is independent. Clearing s empties it but keeps its generation, while the copy keeps
  // one range, one snapshot and one mark.
  Selection copy = s.clone();
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.generation(), kGen);
  EXPECT_EQ(copy.ranges().size(), 1u);
  EXPECT_EQ(copy.snapshots().size(), 1u);
  EXPECT_EQ(copy.marks().size(), 1u);
}

}  // namespace
}  // namespace kesa
