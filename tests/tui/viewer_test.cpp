// The viewer's row window and navigation: paging, Home and End on views of every line and on
// filtered views, view changes, match search beyond the window, go-to-line, and the page of rows.
#include "tui/viewer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/view/query.hpp"
#include "core/worker_test_source.hpp"
#include "tui/viewer_fixture.hpp"

namespace kesa::tui {
namespace {

using test::focused_line;
using test::log_lines;
using test::open_memory;
using test::settle;
using test::status_text;
using test::tick_until;
using test::top_line;

using Action = std::function<void(Viewer&)>;
const Action kDown = [](Viewer& v) { v.move_focus(1, false); };
const Action kUp = [](Viewer& v) { v.move_focus(-1, false); };
const Action kPageDown = [](Viewer& v) { v.move_focus(19, true); };
const Action kPageUp = [](Viewer& v) { v.move_focus(-19, true); };
const Action kHome = [](Viewer& v) { v.reset_window(WindowAnchor::at(0)); };
const Action kEnd = [](Viewer& v) { v.reset_window(WindowAnchor::end()); };

ViewSpec warn_and_above() {
  ViewSpec spec;
  spec.level = LevelFilter{Level::kWarn, LevelMode::kAtLeast};
  return spec;
}

ViewSpec with_search(ViewSpec spec, std::string_view text) {
  spec.search = *parse_search(text).value();
  return spec;
}

TEST(ViewerWindow, PagingHomeAndEndOnUnfilteredAndFilteredViews) {
  struct Case {
    const char* name;
    bool filtered;  // WARN and above: every 5th line is a row
    std::vector<Action> keys;
    std::uint64_t focus;
    std::uint64_t top;
  };
  const std::vector<Case> cases = {
      {"opens on the first row", false, {}, 1, 1},
      {"down", false, {kDown}, 2, 1},
      {"down to the last row of the page", false, std::vector<Action>(19, kDown), 20, 1},
      {"down past the last row of the page scrolls one", false, std::vector<Action>(20, kDown), 21,
       2},
      {"up on the first row stays", false, {kUp}, 1, 1},
      {"up past the first row of the page scrolls one", false, {kPageDown, kUp}, 19, 19},
      {"page down", false, {kPageDown}, 20, 20},
      {"page down, page up", false, {kPageDown, kPageUp}, 1, 1},
      {"end shows a full last page", false, {kEnd}, 1000, 981},
      {"down on the last row stays", false, {kEnd, kDown}, 1000, 981},
      {"end, page up", false, {kEnd, kPageUp}, 981, 962},
      {"end, home", false, {kEnd, kHome}, 1, 1},
      {"filtered: first row of the view", true, {}, 5, 5},
      {"filtered: down", true, {kDown}, 10, 5},
      {"filtered: down past the page scrolls one", true, std::vector<Action>(20, kDown), 105, 10},
      {"filtered: page down", true, {kPageDown}, 100, 100},
      {"filtered: end", true, {kEnd}, 1000, 905},
      {"filtered: end, up", true, {kEnd, kUp}, 995, 905},
      {"filtered: end, home", true, {kEnd, kHome}, 5, 5},
  };
  const std::string data = log_lines(1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer v = open_memory(data, c.filtered ? warn_and_above() : ViewSpec{});
    settle(v);
    for (const Action& key : c.keys) {
      key(v);
      settle(v);
    }
    EXPECT_EQ(focused_line(v), c.focus);
    EXPECT_EQ(top_line(v), c.top);
  }
}

TEST(ViewerWindow, TrimsFarFromTheFocusAndRefetchesOnTheWayBack) {
  Viewer v = open_memory(log_lines(20000));
  settle(v);
  for (int i = 0; i < 300; ++i) v.move_focus(19, true);
  EXPECT_EQ(focused_line(v), 1 + 300 * 19);
  EXPECT_LE(v.window().rows().size(), v.window().window_cap() + v.window().fetch_batch());
  EXPECT_FALSE(v.window().at_start());
  for (int i = 0; i < 300; ++i) v.move_focus(-19, true);
  EXPECT_EQ(focused_line(v), 1u);
  // Every line is a row: the window holds consecutive lines without gaps or duplicates.
  const std::vector<VisibleRow> page = v.visible_rows();
  ASSERT_EQ(page.size(), 20u);
  for (std::size_t i = 0; i < page.size(); ++i) EXPECT_EQ(page[i].line, i + 1);
}

TEST(ViewerWindow, EmptyAndTinySources) {
  Viewer empty = open_memory("");
  settle(empty);
  EXPECT_FALSE(empty.window().focus());
  EXPECT_TRUE(empty.visible_rows().empty());

  Viewer few = open_memory(log_lines(3));
  settle(few);
  kEnd(few);
  EXPECT_EQ(focused_line(few), 3u);
  EXPECT_EQ(top_line(few), 1u);
  few.set_page_rows(0);  // counts as one row everywhere
  few.move_focus(-1, true);
  EXPECT_EQ(focused_line(few), 2u);
}

TEST(ViewerWindow, ASourceOfOneIndexPassIsIndexedWithoutWaitingForTheFirstScreen) {
  // Its first screen can show the line count, as it did when every index started at once: a
  // small source is counted before the viewer is made, one of up to a pass while it is drawn.
  // A larger source's index waits for start_workers (event_loop_test.cpp).
  for (std::uint64_t lines : {100u, 10000u}) {
    SCOPED_TRACE(lines);
    const std::string log = log_lines(lines);
    ASSERT_LE(log.size(), kIndexPassBytes);
    Viewer v = open_memory(log);
    if (log.size() <= 256 * 1024) {
      EXPECT_EQ(v.source()->index->progress().total_lines, lines);
      continue;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!v.source()->index->progress().total_lines &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no tick, no start_workers
    }
    EXPECT_EQ(v.source()->index->progress().total_lines, lines);
  }
}

TEST(ViewerWindow, LevelFilterKeepsTheFocusedRecordAndCentresIt) {
  Viewer v = open_memory(log_lines(1000));
  settle(v);
  v.go_to_line(503);
  settle(v);
  v.set_level_filter(LevelFilter{Level::kWarn, LevelMode::kAtLeast});
  EXPECT_EQ(status_text(v), "level filter WARN+");
  settle(v);
  EXPECT_EQ(focused_line(v), 505u);
  EXPECT_EQ(top_line(v), 455u);
  ASSERT_TRUE(v.view_count());
  ASSERT_TRUE(tick_until(v, [&] { return v.view_count()->done; }));
  EXPECT_EQ(v.view_count()->count, 200u);

  // No row of the new view at or after the focused record: the last row, once the forward
  // fetch has found nothing.
  v.set_level_filter(std::nullopt);
  settle(v);
  v.go_to_line(999);
  ViewSpec below;  // rows 90 and 900 to 990
  below.level = LevelFilter{Level::kError, LevelMode::kExactly};
  below.field_filter = FieldContains{FieldPath{"msg"}, "line 9"};
  v.apply_view(std::move(below));
  settle(v);
  EXPECT_EQ(focused_line(v), 990u);

  // A search while every row shows changes only the highlighting.
  v.apply_view(ViewSpec{});
  settle(v);
  const auto focus = v.window().focus();
  const auto id = test::ViewerPeer::request_id(v);
  v.apply_view(with_search(v.spec(), "line 7"));
  EXPECT_EQ(v.window().focus(), focus);
  EXPECT_EQ(test::ViewerPeer::request_id(v), id);
  EXPECT_FALSE(v.view_count());
}

TEST(ViewerWindow, RefusedViewKeepsTheOldOne) {
  Viewer v = open_memory(log_lines(10));
  settle(v);
  v.toggle_level_mode();
  EXPECT_EQ(status_text(v), "no level filter (press 2, 3 or L)");
  v.set_level_filter(LevelFilter{Level::kError, LevelMode::kAtLeast});
  v.toggle_level_mode();
  EXPECT_EQ(status_text(v), "level filter =ERROR");
  v.set_columns({});
  EXPECT_EQ(status_text(v), "at least one column must stay visible");
  EXPECT_FALSE(v.view_state().columns().empty());
}

TEST(ViewerNavigation, MatchFarBelowAndNothingBeyond) {
  Viewer v = open_memory(log_lines(30000, [](std::uint64_t n) { return n == 25000; }));
  settle(v);
  v.find_match(false);
  EXPECT_EQ(status_text(v), "no active search (press / to search)");
  EXPECT_FALSE(v.pending_search());

  v.apply_view(with_search(v.spec(), "needle"));
  v.find_match(false);
  settle(v);
  EXPECT_EQ(focused_line(v), 25000u);
  EXPECT_EQ(top_line(v), 24990u);
  EXPECT_EQ(status_text(v), "match at line 25000");
  v.find_match(false);
  settle(v);
  EXPECT_EQ(status_text(v), "no more matches below");
  v.find_match(true);
  settle(v);
  EXPECT_EQ(status_text(v), "no more matches above");
  EXPECT_EQ(focused_line(v), 25000u);

  // Esc stops a search that is still running.
  v.reset_window(WindowAnchor::at(0));
  v.find_match(false);
  EXPECT_TRUE(v.cancel_pending());
  EXPECT_EQ(status_text(v), "cancelled");
  EXPECT_FALSE(v.cancel_pending());
  EXPECT_TRUE(v.dismiss_status());
  EXPECT_FALSE(v.dismiss_status());
}

TEST(ViewerNavigation, MatchOnGrowingInputSaysWhatWasReceived) {
  auto growing = std::make_shared<kesa::test::GrowingSource>();
  growing->append(log_lines(50));
  Viewer v = test::open_viewer(growing, with_search({}, "needle"));
  ASSERT_TRUE(tick_until(v, [&] { return v.window().focus().has_value(); }));
  v.find_match(false);
  settle(v);
  EXPECT_EQ(status_text(v), "no more matches in the data received so far");
}

TEST(ViewerNavigation, ANewSearchReplacesOneStillRunning) {
  // About 1 GB that never matches, read slowly: the forward search would run for minutes.
  auto slow = std::make_shared<kesa::test::RepeatSource>(
      "{\"level\":\"info\",\"msg\":\"nothing to see here\"}\n", 20000000,
      std::chrono::microseconds(2000));
  Viewer v = test::open_viewer(slow, with_search({}, "needle"));
  ASSERT_TRUE(tick_until(v, [&] { return v.window().focus().has_value(); }));
  const auto runs_on = [&] {
    // The abandoned search's last reply must not end the new one.
    ASSERT_TRUE(tick_until(v, [&] { return v.scanned_bytes() > 0; }));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) v.tick();
    EXPECT_EQ(v.pending_search(), SearchDirection::kForward);
    EXPECT_NE(status_text(v), "no more matches below");
  };
  v.find_match(false);
  runs_on();
  v.find_match(false);
  runs_on();
  EXPECT_TRUE(v.cancel_pending());
  v.find_match(false);
  runs_on();
  v.find_match(true);
  EXPECT_TRUE(tick_until(v, [&] { return status_text(v) == "no more matches above"; }));
  EXPECT_FALSE(v.pending_search());

  // Home while a search runs drops it without a message.
  v.dismiss_status();
  v.find_match(false);
  runs_on();
  v.reset_window(WindowAnchor::at(0));
  EXPECT_FALSE(v.pending_search());
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) v.tick();
  EXPECT_FALSE(v.status_line().message());
  EXPECT_EQ(focused_line(v), 1u);
}

TEST(ViewerNavigation, GoToLine) {
  struct Case {
    const char* name;
    bool filtered;
    std::uint64_t line;
    std::string status;
    std::uint64_t focus;
    std::uint64_t top;
  };
  const std::vector<Case> cases = {
      {"line 0", false, 0, "line 0 does not exist (last line is 1000)", 1, 1},
      {"past the end", false, 1001, "line 1001 does not exist (last line is 1000)", 1, 1},
      {"near the start: the page starts at line 1", false, 5, "line 5", 5, 1},
      {"centred", false, 500, "line 500", 500, 490},
      {"last line", false, 1000, "line 1000", 1000, 981},
      {"hidden by the filter", true, 7,
       "line 7 is hidden by the current filter (1 shows all levels, f clears the field filter, "
       "M shows all rows)",
       5, 5},
      {"visible under the filter, centred", true, 500, "line 500", 500, 450},
  };
  const std::string data = log_lines(1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer v = open_memory(data, c.filtered ? warn_and_above() : ViewSpec{});
    settle(v);
    v.go_to_line(c.line);
    EXPECT_EQ(status_text(v), c.status);
    settle(v);
    EXPECT_EQ(focused_line(v), c.focus);
    EXPECT_EQ(top_line(v), c.top);
  }
}

TEST(ViewerNavigation, GoToLineWaitsForTheIndexAndEscCancels) {
  auto growing = std::make_shared<kesa::test::GrowingSource>();
  growing->append(log_lines(10));
  Viewer v = test::open_viewer(growing);
  ASSERT_TRUE(tick_until(v, [&] { return v.window().focus().has_value(); }));
  v.go_to_line(40);
  EXPECT_EQ(status_text(v), "waiting for the index to reach line 40 (Esc cancels)");
  EXPECT_EQ(v.pending_goto(), 40u);
  v.tick();
  EXPECT_EQ(status_text(v), "waiting for the index to reach line 40 (Esc cancels)");
  growing->append(log_lines(100));
  ASSERT_TRUE(tick_until(v, [&] { return !v.pending_goto(); }));
  EXPECT_EQ(status_text(v), "line 40");
  // The jump may land before the index has counted that far: the number follows.
  EXPECT_TRUE(tick_until(v, [&] { return focused_line(v) == 40u; }));

  v.go_to_line(5000);
  EXPECT_TRUE(v.cancel_pending());
  EXPECT_EQ(status_text(v), "cancelled");
  EXPECT_FALSE(v.pending_goto());
}

// Jumps on a log of tens of MB read near their target: the index's checkpoint and a short
// forward read, a window's batch each way, one page; never the file from its start.
TEST(ViewerScale, JumpsReadNearTheTargetNotFromTheStart) {
  constexpr std::uint64_t kLines = 600000;
  // A scan from the start to the middle would read 15 MB.
  constexpr std::uint64_t kNear = 4 << 20;
  auto counting = std::make_shared<test::CountingSource>(
      std::make_shared<kesa::test::MemorySource>(log_lines(kLines)));
  ASSERT_GT(counting->len(), 25u << 20);
  Viewer v = test::open_viewer(counting);
  settle(v);
  v.visible_rows();

  const auto measure = [&](const char* name, const Action& action, std::uint64_t line) {
    SCOPED_TRACE(name);
    counting->reset();
    action(v);
    settle(v);
    v.visible_rows();
    EXPECT_EQ(focused_line(v), line);
    EXPECT_LT(counting->bytes_read(), kNear);
  };
  measure(
      "go to a line near the end", [](Viewer& w) { w.go_to_line(kLines - 100); }, kLines - 100);
  measure("end", kEnd, kLines);
  measure(
      "go to a line in the middle", [](Viewer& w) { w.go_to_line(kLines / 2 + 7); },
      kLines / 2 + 7);
  measure("page up", kPageUp, kLines / 2 + 7 - 19);

  // A filtered view: once its count has finished, a jump reads only around the line.
  v.set_level_filter(LevelFilter{Level::kWarn, LevelMode::kAtLeast});
  ASSERT_TRUE(tick_until(v, [&] { return v.view_count()->done; }));
  settle(v);
  measure(
      "filtered: go to a line near the end", [](Viewer& w) { w.go_to_line(kLines - 15); },
      kLines - 15);
  EXPECT_EQ(status_text(v), fmt::format("line {}", kLines - 15));
}

// The page reads a long record's line once: the fetch that finds the rows around it keeps the
// record it read for the page being drawn.
TEST(ViewerScale, APageReadsALongRecordOnce) {
  const std::string big = R"({"msg":"big","s":")" + std::string(3 << 20, 's') + "\"}";
  auto counting = std::make_shared<test::CountingSource>(std::make_shared<kesa::test::MemorySource>(
      "{\"msg\":\"a\"}\n" + big + "\n{\"msg\":\"b\"}\n"));
  Viewer v = test::open_viewer(counting);
  settle(v);
  counting->reset();
  v.reset_window(WindowAnchor::at(0));
  const std::vector<VisibleRow> rows = v.visible_rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].offset, 12u);
  EXPECT_NE(std::find(rows[1].cells->cells.begin(), rows[1].cells->cells.end(), "big"),
            rows[1].cells->cells.end());
  EXPECT_LT(counting->bytes_read(), big.size() * 3 / 2);
}

// A filtered view of a growing input scans what arrives, not everything after its last row
// again at each growth.
TEST(ViewerScale, GrowingInputUnderARareFilterScansOnlyWhatArrives) {
  const std::string rare = "{\"level\":\"error\",\"msg\":\"rare\"}\n";
  auto growing = std::make_shared<kesa::test::GrowingSource>();
  growing->append(rare + log_lines(40000));
  auto counting = std::make_shared<test::CountingSource>(growing);
  ViewSpec rare_only;
  rare_only.field_filter = FieldContains{FieldPath{"msg"}, "rare"};
  Viewer v = test::open_viewer(counting, rare_only.clone());
  ASSERT_TRUE(
      tick_until(v, [&] { return v.window().focus() && !v.fetching() && v.window().at_end(); }));
  ASSERT_TRUE(tick_until(v, [&] {
    return v.view_count()->count == 1 && v.source()->index->progress().lines_counted == 40001;
  }));
  // The count may still be on its way through the data: wait until nothing reads any more.
  const auto quiet = [&] {
    // Generous: under a loaded sanitizer build the workers may take seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::uint64_t last = counting->bytes_read();
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      v.tick();
      const std::uint64_t now_read = counting->bytes_read();
      if (now_read == last && !v.fetching()) return true;
      last = now_read;
    }
    return false;
  };
  ASSERT_TRUE(quiet());
  const std::uint64_t before = counting->len();
  // The clock stands still: no re-sampling, whose reads are not the window's.
  const auto now = ViewerClock::now();
  v.set_clock([now] { return now; });

  counting->reset();
  for (int i = 0; i < 5; ++i) {
    growing->append(log_lines(5) + rare);
    const std::uint64_t len = counting->len();
    ASSERT_TRUE(tick_until(v, [&] {
      return v.source_watch().last_len() == len && !v.fetching() && v.window().at_end();
    }));
  }
  // Index, count and window each read the new lines; nothing reads the 2 MB before them again.
  EXPECT_LT(counting->bytes_read(), before / 4);
  ASSERT_TRUE(tick_until(v, [&] { return v.view_count()->count == 6; }));
  EXPECT_EQ(v.window().rows().size(), 6u);

  // The same after End, whose backward scan examined everything after its last row.
  growing->append(log_lines(20000));
  const std::uint64_t grown = counting->len();
  ASSERT_TRUE(tick_until(v, [&] {
    return v.source_watch().last_len() == grown && !v.fetching() && v.window().at_end();
  }));
  v.reset_window(WindowAnchor::end());
  ASSERT_TRUE(tick_until(v, [&] { return v.window().focus() && !v.fetching(); }));
  ASSERT_TRUE(quiet());
  counting->reset();
  growing->append(log_lines(5));
  const std::uint64_t len = counting->len();
  ASSERT_TRUE(tick_until(v, [&] {
    return v.source_watch().last_len() == len && !v.fetching() && v.window().at_end();
  }));
  EXPECT_LT(counting->bytes_read(), before / 4);
}

TEST(ViewerRows, PageStopsAtAnUnreadableRowWithItsError) {
  auto memory = std::make_shared<kesa::test::MemorySource>(log_lines(50));
  Viewer v = test::open_viewer(memory);
  settle(v);
  ASSERT_EQ(v.visible_rows().size(), 20u);
  const std::uint64_t third = v.window().rows()[2];
  test::ViewerPeer::forget_row(v, third);
  memory->fail_from(third);
  const std::vector<VisibleRow> page = v.visible_rows();
  EXPECT_EQ(page.size(), 2u);
  ASSERT_TRUE(v.status_line().message());
  EXPECT_TRUE(v.status_line().message()->is_error);
  EXPECT_EQ(v.status_line().message()->text, "read error: injected failure");
}

TEST(ViewerRows, CellsFlagsAndCacheLimit) {
  Viewer v = open_memory(log_lines(3000, [](std::uint64_t n) { return n == 2; }),
                         with_search({}, "needle"));
  settle(v);
  std::vector<VisibleRow> page = v.visible_rows();
  ASSERT_EQ(page.size(), 20u);
  EXPECT_FALSE(page[0].hit);
  EXPECT_TRUE(page[1].hit);
  EXPECT_EQ(page[0].line, 1u);
  v.toggle_mark();
  page = v.visible_rows();
  EXPECT_TRUE(page[0].selected);
  EXPECT_FALSE(page[1].selected);
  // Drawing page after page never lets the cache pass its limit.
  for (int i = 0; i < 120; ++i) {
    v.move_focus(19, true);
    v.visible_rows();
    EXPECT_LE(v.view_state().cached_rows(), kRowCacheLimit);
  }
}

TEST(ViewerColumns, ColumnsOptionNotesUnseenNamesAndKeepsDefaultsWhenNoneResolve) {
  const std::string data = log_lines(20);
  cli::StartOptions options = test::start_options();
  options.columns = std::vector<std::string>{"service", " nothere ", ""};
  Viewer v = Viewer::create(std::make_shared<kesa::test::MemorySource>(data), options);
  ASSERT_EQ(v.view_state().columns().size(), 2u);
  EXPECT_EQ(v.view_state().columns()[0].id, "field:service");
  EXPECT_EQ(v.view_state().columns()[1].id, "field:nothere");
  EXPECT_TRUE(v.view_state().columns()[1].flex);
  EXPECT_TRUE(v.view_state().user_columns());
  EXPECT_EQ(status_text(v), "not seen in sample (shown empty):  nothere ");

  options.columns = std::vector<std::string>{"a..b"};
  Viewer bad = Viewer::create(std::make_shared<kesa::test::MemorySource>(data), options);
  EXPECT_FALSE(bad.view_state().user_columns());
  EXPECT_EQ(bad.view_state().columns(), bad.view_state().schema().default_columns);
  ASSERT_TRUE(bad.status_line().message());
  EXPECT_TRUE(bad.status_line().message()->is_error);
}

TEST(ViewerColumns, ResampleFollowsGrowingInputUntilTheUserChoosesColumns) {
  const auto has_service = [](const Viewer& v) {
    return std::any_of(v.view_state().columns().begin(), v.view_state().columns().end(),
                       [](const Column& c) { return c.id == "field:service"; });
  };
  auto growing = std::make_shared<kesa::test::GrowingSource>();
  Viewer v = test::open_viewer(growing);
  auto now = ViewerClock::now();
  v.set_clock([&] { return now; });
  EXPECT_FALSE(has_service(v));
  EXPECT_FALSE(v.source_watch().sample_final());

  growing->append(log_lines(50));
  for (int i = 0; i < 99; ++i) v.column_right();  // the clamp itself: view_state_test.cpp
  now += std::chrono::milliseconds(400);
  v.tick();
  EXPECT_FALSE(has_service(v));  // not yet: twice a second at most
  now += std::chrono::milliseconds(100);
  v.tick();
  EXPECT_TRUE(has_service(v));
  EXPECT_LT(v.view_state().first_column(), v.view_state().columns().size());

  // Columns the user chose stay as they are.
  v.set_columns({v.view_state().columns().front()});
  growing->append(log_lines(50));
  now += std::chrono::seconds(1);
  v.tick();
  EXPECT_EQ(v.view_state().columns().size(), 1u);
  EXPECT_EQ(v.view_state().first_column(), 0u);
}

TEST(ViewerColumns, ColumnsOptionOnInputWithoutALineYetStaysAsGiven) {
  auto growing = std::make_shared<kesa::test::GrowingSource>();
  cli::StartOptions options = test::start_options();
  options.columns = std::vector<std::string>{"service", "msg"};
  Viewer v = Viewer::create(growing, options);
  EXPECT_EQ(status_text(v), "not seen in sample (shown empty): service, msg");
  const std::vector<Column> given = v.view_state().columns();
  growing->append(log_lines(30));
  auto now = ViewerClock::now();
  v.set_clock([&] { return now; });
  now += std::chrono::seconds(1);
  v.tick();
  EXPECT_EQ(v.view_state().columns(), given);
  EXPECT_TRUE(v.view_state().user_columns());
}

TEST(ViewerColumns, FailedResampleKeepsSchemaColumnsAndView) {
  auto memory = std::make_shared<kesa::test::MemorySource>(log_lines(100));
  Viewer v = test::open_viewer(memory, warn_and_above());
  settle(v);
  const std::vector<Column> columns = v.view_state().columns();
  const CompiledViewHandle view = v.view_state().view();
  memory->fail_from(0);
  EXPECT_FALSE(v.resample());
  EXPECT_EQ(status_text(v), "read error: injected failure");
  EXPECT_EQ(v.view_state().columns(), columns);
  EXPECT_EQ(v.view_state().view(), view);
}

// A source that cannot be sampled at start: the table starts on the standard role keys, with
// --columns still applied and the default columns otherwise.
TEST(ViewerColumns, AFailedFirstSampleStartsOnTheEmptySchema) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named);
    auto memory = std::make_shared<kesa::test::MemorySource>(log_lines(10));
    memory->fail_from(0);
    cli::StartOptions options = test::start_options();
    if (named) options.columns = std::vector<std::string>{"level", "a..b"};
    Viewer v = Viewer::create(memory, options);
    EXPECT_FALSE(v.view_state().schema().level.seen);
    EXPECT_EQ(v.view_state().user_columns(), named);
    if (named) {
      ASSERT_EQ(v.view_state().columns().size(), 1u);
      EXPECT_EQ(v.view_state().columns()[0].id, "level");
      EXPECT_TRUE(v.view_state().columns()[0].flex);
    } else {
      EXPECT_EQ(v.view_state().columns(), empty_schema().default_columns);
    }
    // The first window cannot be read either, so its read error is the one left shown.
    EXPECT_EQ(status_text(v), "read error: injected failure");
  }
}

}  // namespace
}  // namespace kesa::tui
