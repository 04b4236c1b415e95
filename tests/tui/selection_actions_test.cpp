// The selection keys on the viewer: marks, ranges (also under a filter), select-all snapshots,
// clearing with and without the question, their limits and a stale selection; and the source
// change reports of the tick.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/view/query.hpp"
#include "tui/viewer.hpp"
#include "tui/viewer_fixture.hpp"

namespace kesa::tui {
namespace {

using test::log_lines;
using test::open_memory;
using test::settle;
using test::status_text;
using test::tick_until;

// Ticks the viewer until the selected count equals SelectedCount{expected, true}, so a count still
// being worked out with the same number does not end the wait; returns false if tick_until gives
// up.
bool count_settles(Viewer& v, std::uint64_t expected) {
  return tick_until(v, [&] { return v.selected_count() == SelectedCount{expected, true}; });
}

TEST(SelectionActions, MarksRangesAndSnapshots) {
  Viewer v = open_memory(log_lines(1000));
  settle(v);
  v.toggle_mark();
  EXPECT_EQ(v.selected_count(), (SelectedCount{1, true}));
  EXPECT_FALSE(v.status_line().message());
  v.toggle_mark();
  EXPECT_EQ(v.selected_count(), (SelectedCount{0, true}));

  // The first press anchors a range on the focused row; after three moves down, the fourth visible
  // row is already marked in_range before the second press turns rows 0 to 3 into a selected range
  // of 4.
  v.range_key();
  EXPECT_EQ(status_text(v), "range started: move, then v to select it (Esc cancels)");
  for (int i = 0; i < 3; ++i) v.move_focus(1, false);
  EXPECT_EQ(v.visible_rows()[3].in_range, true);
  v.range_key();
  EXPECT_EQ(status_text(v), "range selected");
  EXPECT_FALSE(v.range_anchor());
  EXPECT_TRUE(count_settles(v, 4));

  // Space inside the range takes that record out, and puts it back.
  v.toggle_mark();
  EXPECT_TRUE(count_settles(v, 3));
  v.toggle_mark();
  EXPECT_TRUE(count_settles(v, 4));

  v.select_all();
  EXPECT_EQ(status_text(v), "selected all rows");
  EXPECT_TRUE(count_settles(v, 1000));
}

// A range and a select-all made under a filter count only the rows that filter kept, and they keep
// counting that way after the view's filter changes.
TEST(SelectionActions, RangeAndSnapshotUnderAFilterKeepTheFilter) {
  ViewSpec warn;
  warn.level = LevelFilter{Level::kWarn, LevelMode::kAtLeast};
  Viewer v = open_memory(log_lines(1000), warn);
  settle(v);
  v.range_key();
  for (int i = 0; i < 3; ++i) v.move_focus(1, false);
  v.range_key();
  EXPECT_TRUE(count_settles(v, 4));  // lines 5, 10, 15 and 20 of the 16 between them
  // Dropping the filter shows every line, but the range still counts only its 4 warn rows: 4
  // before and after.
  v.set_level_filter(std::nullopt);
  settle(v);
  EXPECT_TRUE(count_settles(v, 4));

  v.set_level_filter(LevelFilter{Level::kError, LevelMode::kAtLeast});
  v.select_all();
  EXPECT_EQ(status_text(v), "selected all rows matching the current filter (snapshot)");
  // The error filter keeps 100 of the 1000 lines; 2 of them are already in the range, so 4 + 100 -
  // 2 = 102 distinct rows.
  EXPECT_TRUE(count_settles(v, 4 + 100 - 2));  // lines 10 and 20 were already in the range
}

TEST(SelectionActions, LimitsAndAStaleSelectionAreRefused) {
  Viewer v = open_memory(log_lines(40));
  settle(v);
  const std::uint64_t generation = v.source()->source->generation();
  // Marks are added through the peer at offsets a million apart, so each call adds a new mark
  // until the count reaches MAX_MARKS without moving the focus.
  for (std::uint64_t offset = 1; v.selection().marks().size() < MAX_MARKS; ++offset) {
    ASSERT_TRUE(test::ViewerPeer::selection(v).toggle_mark(
        generation, ScanLine(std::string_view{}, offset * 1000000)));
  }
  v.toggle_mark();
  EXPECT_EQ(status_text(v), "at most 100000 individual marks; use a range (v) or Ctrl+A");
  EXPECT_TRUE(v.status_line().message()->is_error);
  EXPECT_EQ(v.selected_count(), (SelectedCount{MAX_MARKS, true}));

  // Each pass applies a different msg filter before select_all, so each of the MAX_SNAPSHOTS
  // snapshots is accepted and only the next one is refused.
  v.clear_selection();
  for (std::uint64_t n = 1; n <= MAX_SNAPSHOTS; ++n) {
    ViewSpec spec;
    spec.field_filter = FieldContains{FieldPath{"msg"}, fmt::format("line {}", n)};
    v.apply_view(spec);
    v.select_all();
    ASSERT_FALSE(v.status_line().message()->is_error) << n;
  }
  ViewSpec one_more;
  one_more.field_filter = FieldContains{FieldPath{"msg"}, "line 33"};
  v.apply_view(one_more);
  v.select_all();
  EXPECT_EQ(status_text(v), "at most 32 filter selections");

  // A selection made under another opening of the source marks nothing here.
  test::ViewerPeer::selection(v) = Selection(generation + 1);
  settle(v);
  v.toggle_mark();
  EXPECT_EQ(status_text(v), "the source changed; reselect");
  v.range_key();
  v.range_key();
  EXPECT_EQ(status_text(v), "the source changed; reselect");
  v.select_all();
  EXPECT_EQ(status_text(v), "the source changed; reselect");
  EXPECT_TRUE(v.selection().empty());
}

TEST(SelectionActions, ClearAsksOnlyForLargeOrUncountedSelections) {
  Viewer v = open_memory(log_lines(20));
  settle(v);
  EXPECT_EQ(v.clear_key(), ClearAnswer::kNothingSelected);
  EXPECT_EQ(status_text(v), "nothing is selected");

  const std::uint64_t generation = v.source()->source->generation();
  const auto mark = [&](std::uint64_t count) {
    for (std::uint64_t i = 1; i <= count; ++i) {
      ASSERT_TRUE(
          test::ViewerPeer::selection(v).toggle_mark(generation, ScanLine(std::string_view{}, i)));
    }
  };
  // Exactly SELECTION_CONFIRM_ROWS marks clear at once; one more mark than that makes clear_key
  // ask instead of clearing.
  mark(SELECTION_CONFIRM_ROWS);
  EXPECT_EQ(v.clear_key(), ClearAnswer::kCleared);
  EXPECT_EQ(status_text(v), "selection cleared");
  EXPECT_TRUE(v.selection().empty());

  mark(SELECTION_CONFIRM_ROWS + 1);
  EXPECT_EQ(v.clear_key(), ClearAnswer::kAsk);
  EXPECT_FALSE(v.selection().empty());

  // A range counted to 0 is cleared without a question once the count is final.
  v.clear_selection();
  ViewSpec none;
  none.field_filter = FieldContains{FieldPath{"msg"}, "absent"};
  v.apply_view(none);
  v.select_all();
  ASSERT_TRUE(tick_until(v, [&] { return v.selected_count().final; }));
  EXPECT_EQ(v.clear_key(), ClearAnswer::kCleared);
  EXPECT_FALSE(test::ViewerPeer::selection_count(v));
  EXPECT_EQ(v.selected_count(), (SelectedCount{0, true}));
}

// An empty source has no focused row, so Space and v neither set a status message nor select
// anything, and nothing is queued for copying.
TEST(SelectionActions, SpaceAndVWithoutAFocusDoNothing) {
  Viewer v = open_memory("");
  settle(v);
  v.toggle_mark();
  v.range_key();
  EXPECT_FALSE(v.status_line().message());
  EXPECT_TRUE(v.selection().empty());
  EXPECT_FALSE(v.copy_request());
}

// A temporary log file named from the process id and a per-process counter, so files made in one
// run do not collide; the destructor removes it.
class ScopedLogFile {
 public:
  explicit ScopedLogFile(const std::string& text)
      : path_(std::filesystem::temp_directory_path() /
              fmt::format("kesa-viewer-{}-{}.jsonl", ::getpid(), counter_++)) {
    write(text, std::ios::trunc);
  }
  ~ScopedLogFile() { std::filesystem::remove(path_); }
  // Writes in binary mode; the caller picks std::ios::app to grow the file or std::ios::trunc to
  // replace its contents.
  void write(const std::string& text, std::ios::openmode mode) const {
    std::ofstream out(path_, std::ios::binary | std::ios::out | mode);
    out << text;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

TEST(ViewerSourceChanges, GrowthOnceThenTruncationOnceThenSilence) {
  ScopedLogFile file(log_lines(100));
  Viewer v = test::open_viewer(open_path_source(file.path()).value());
  settle(v);
  auto now = ViewerClock::now();
  // The injected clock stays fixed until `later` moves it 3 seconds ahead and ticks, so each tick
  // below sees time pass.
  v.set_clock([&] { return now; });
  const auto later = [&] {
    now += std::chrono::seconds(3);
    v.tick();
  };

  // Growth is reported once as a plain notice; after it is dismissed, the next tick with no
  // further change stays silent.
  file.write(log_lines(5), std::ios::app);
  later();
  EXPECT_EQ(status_text(v), "file has grown; this view is a snapshot (press o to reopen)");
  EXPECT_FALSE(v.status_line().message()->is_error);
  v.dismiss_status();
  later();
  EXPECT_FALSE(v.status_line().message());

  file.write(log_lines(5), std::ios::trunc);
  later();
  EXPECT_EQ(status_text(v), "file was truncated: rows may be stale; press o to reopen");
  EXPECT_TRUE(v.status_line().message()->is_error);
  v.dismiss_status();
  // After the truncation message is dismissed, rewriting the file larger raises no new message,
  // and the watch still holds the truncation as its problem.
  file.write(log_lines(200), std::ios::trunc);
  later();
  EXPECT_FALSE(v.status_line().message());
  EXPECT_EQ(v.source_watch().problem(), "file was truncated");
}

// Log rotation: the path now names a new file. The viewer keeps reading the file it opened, so
// its marks stay on the records they were made on; a selection carried to a reopened source is
// stale: it marks no row and refuses changes with the core's message.
TEST(ViewerSourceChanges, RotationLeavesMarksOnTheirRecordsAndStaleAfterReopen) {
  ScopedLogFile file(log_lines(100));
  Viewer v = test::open_viewer(open_path_source(file.path()).value());
  settle(v);
  v.toggle_mark();
  v.move_focus(2, false);
  v.toggle_mark();
  auto now = ViewerClock::now();
  v.set_clock([&] { return now; });

  // The opened file moves to a new name and a different file takes its path; the viewer keeps
  // reading the renamed file.
  const std::filesystem::path rotated = file.path().string() + ".1";
  std::filesystem::rename(file.path(), rotated);
  file.write(log_lines(300, [](std::uint64_t) { return true; }), std::ios::trunc);
  now += std::chrono::seconds(3);
  v.tick();
  EXPECT_EQ(status_text(v), "file was modified: rows may be stale; press o to reopen");
  std::vector<VisibleRow> page = v.visible_rows();
  ASSERT_GE(page.size(), 3u);
  EXPECT_TRUE(page[0].selected);
  EXPECT_FALSE(page[1].selected);
  EXPECT_TRUE(page[2].selected);
  const std::string shown = fmt::format("{}", fmt::join(page[2].cells->cells, "|"));
  EXPECT_NE(shown.find("line 3"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("needle"), std::string::npos) << shown;

  Viewer reopened = test::open_viewer(open_path_source(file.path()).value());
  settle(reopened);
  // The cloned selection keeps the old opening's generation, so under the reopened source no row
  // shows as selected and Space is refused, leaving both marks in place.
  test::ViewerPeer::selection(reopened) = v.selection().clone();
  for (const VisibleRow& row : reopened.visible_rows()) EXPECT_FALSE(row.selected);
  reopened.toggle_mark();
  EXPECT_EQ(status_text(reopened), "the source changed; reselect");
  EXPECT_EQ(reopened.selection().marks().size(), 2u);
  std::filesystem::remove(rotated);
}

}  // namespace
}  // namespace kesa::tui
