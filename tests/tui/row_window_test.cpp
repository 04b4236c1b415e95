// The row window's arithmetic on offsets alone: the focus and the top at both ends of the
// view, the fetches it asks for (also on a growing input), centring after a reset, the trim
// far from the focus, and the page it hands to the screen. Offsets are 10 apart, one per row.
#include "tui/row_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace kesa::tui {
namespace {

std::vector<std::uint64_t> offsets(std::uint64_t first, std::uint64_t count, bool descending) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = 0; i < count; ++i) out.push_back(first + 10 * i);
  if (descending) std::reverse(out.begin(), out.end());
  return out;
}

// The last reply of a fetch; a backward scan answers its hits nearest first.
ScanReply reply(bool backward, std::vector<std::uint64_t> hits, bool reached_end) {
  ScanReply r;
  r.hits = std::move(hits);
  r.backward = backward;
  r.done = true;
  r.reached_end = reached_end;
  return r;
}

// A window reset at offset 0 that received `count` rows; `whole`: they are every row.
RowWindow filled(std::uint64_t count, std::uint64_t page_rows, bool whole) {
  RowWindow w;
  w.set_page_rows(page_rows);
  w.reset(WindowAnchor::at(0), 10 * count, true);
  w.fetch_sent(false, 10 * count);
  w.apply_reply(reply(false, offsets(0, count, false), whole), true);
  return w;
}

// Index of an offset in the window; -1 for none.
std::int64_t index(const RowWindow& w, std::optional<std::uint64_t> offset) {
  if (!offset) return -1;
  return static_cast<std::int64_t>(std::lower_bound(w.rows().begin(), w.rows().end(), *offset) -
                                   w.rows().begin());
}

using Move = std::function<void(RowWindow&)>;
Move by(std::int64_t delta, bool page) {
  return [=](RowWindow& w) { w.move_focus(delta, page); };
}

TEST(RowWindow, FocusAndTopAtTheEnds) {
  // 20 rows, all of the view; a page of 5.
  const struct Case {
    const char* name;
    std::vector<Move> moves;
    std::int64_t focus;
    std::int64_t top;
  } cases[] = {
      {"opens on the first row", {}, 0, 0},
      {"down to the page's last row", {by(4, false)}, 4, 0},
      {"one past it scrolls one", {by(5, false)}, 5, 1},
      {"up on the first row stays", {by(-1, false)}, 0, 0},
      {"far down stops on the last row, page full", {by(100, false)}, 19, 15},
      {"far up from there stops on the first", {by(100, false), by(-100, false)}, 0, 0},
      {"a page moves the top as far", {by(4, true)}, 4, 4},
      {"pages near the end keep the last page full",
       {by(4, true), by(4, true), by(4, true), by(4, true)},
       16,
       15},
      {"a page past the end", std::vector<Move>(6, by(4, true)), 19, 15},
      {"a page up from the end", {by(100, false), by(-4, true)}, 15, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RowWindow w = filled(20, 5, true);
    for (const Move& move : c.moves) move(w);
    EXPECT_EQ(index(w, w.focus()), c.focus);
    EXPECT_EQ(index(w, w.top()), c.top);
  }

  // No rows: no focus, nothing moves, no page.
  RowWindow none = filled(0, 5, true);
  EXPECT_FALSE(none.move_focus(1, false));
  EXPECT_FALSE(none.focus());
  EXPECT_TRUE(none.page().empty());
}

TEST(RowWindow, ResetPlacesTheFocusAndCentresItWhenTheRowsAboveArrive) {
  RowWindow w;
  w.set_page_rows(5);
  const std::vector<FetchOrder> orders = w.reset(WindowAnchor::at(1005), 5000, true);
  EXPECT_EQ(orders, (std::vector<FetchOrder>{{false, ScanStart::at(1005), 64},
                                             {true, ScanStart::at(1005), 64}}));
  w.fetch_sent(false, 5000);
  w.fetch_sent(true, 5000);
  w.apply_reply(reply(false, offsets(1010, 20, false), false), true);
  EXPECT_EQ(w.focus(), 1010u);  // the first row at or after the anchor
  EXPECT_EQ(w.top(), 1010u);
  w.apply_reply(reply(true, offsets(900, 11, true), false), true);
  EXPECT_EQ(w.focus(), 1010u);
  EXPECT_EQ(w.top(), 990u);  // two rows above the focus on a page of five

  // The user moved before the rows above arrived: the page stays where the user put it.
  RowWindow moved;
  moved.set_page_rows(5);
  moved.reset(WindowAnchor::at(1000), 5000, true);
  moved.fetch_sent(false, 5000);
  moved.fetch_sent(true, 5000);
  moved.apply_reply(reply(false, offsets(1000, 20, false), false), true);
  moved.move_focus(1, false);
  moved.apply_reply(reply(true, offsets(900, 10, true), false), true);
  EXPECT_EQ(moved.focus(), 1010u);
  EXPECT_EQ(moved.top(), 1000u);

  // No row at or after the anchor: the last row, once the forward fetch is done.
  RowWindow past;
  past.reset(WindowAnchor::at(5000), 5000, true);
  past.fetch_sent(false, 5000);
  past.fetch_sent(true, 5000);
  past.apply_reply(reply(true, offsets(4000, 3, true), true), true);
  EXPECT_FALSE(past.focus());
  past.apply_reply(reply(false, {}, true), true);
  EXPECT_EQ(past.focus(), 4020u);

  // End: the last row, a full page above it.
  RowWindow end;
  end.set_page_rows(5);
  EXPECT_EQ(end.reset(WindowAnchor::end(), 5000, true),
            (std::vector<FetchOrder>{{true, ScanStart::at(5000), 64}}));
  end.fetch_sent(true, 5000);
  end.apply_reply(reply(true, offsets(4800, 20, true), false), true);
  EXPECT_EQ(end.focus(), 4990u);
  EXPECT_EQ(end.top(), 4950u);
  EXPECT_EQ(end.page(), offsets(4950, 5, false));
}

TEST(RowWindow, AsksForRowsThreePagesAheadUntilItHoldsTheEnd) {
  const FetchOrder forward{false, ScanStart::after(190), 64};
  const struct Case {
    const char* name;
    std::int64_t focus;
    bool whole;  // the window holds the last row of the view
    bool fetching;
    std::vector<FetchOrder> want;
  } cases[] = {
      {"more than three pages below the focus", 4, false, false, {}},
      {"three pages below the focus", 5, false, false, {forward}},
      {"a forward fetch under way", 5, false, true, {}},
      {"the end is held", 5, true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RowWindow w = filled(20, 5, c.whole);
    w.move_focus(c.focus, false);
    if (c.fetching) w.fetch_sent(false, 200);
    EXPECT_EQ(w.wanted_fetches(), c.want);
  }

  // Rows above that the window does not hold: a backward fetch from its first row.
  RowWindow below;
  below.set_page_rows(5);
  below.reset(WindowAnchor::at(1000), 5000, true);
  below.fetch_sent(false, 5000);
  below.apply_reply(reply(false, offsets(1000, 20, false), true), true);
  EXPECT_EQ(below.wanted_fetches(), (std::vector<FetchOrder>{{true, ScanStart::at(1000), 64}}));
}

TEST(RowWindow, AGrowingInputResumesWhereTheLastFetchEnded) {
  // Every line below 200 was examined when the forward fetch reached the end: the next fetch
  // after growth starts there, not after the last row (which a rare filter may leave far back).
  RowWindow w;
  w.set_page_rows(5);
  w.reset(WindowAnchor::at(0), 200, false);
  w.fetch_sent(false, 200);
  w.apply_reply(reply(false, {0, 10, 20}, true), false);
  EXPECT_TRUE(w.wanted_fetches().empty());
  w.forget_end();
  EXPECT_EQ(w.wanted_fetches(), (std::vector<FetchOrder>{{false, ScanStart::at(200), 64}}));

  // A complete source has nothing to resume: after the last row.
  RowWindow complete = filled(3, 5, true);
  complete.forget_end();
  EXPECT_EQ(complete.wanted_fetches(),
            (std::vector<FetchOrder>{{false, ScanStart::after(20), 64}}));

  // End on a growing input: the backward scan examined everything up to the length.
  RowWindow end;
  end.set_page_rows(5);
  end.reset(WindowAnchor::end(), 300, false);
  end.fetch_sent(true, 300);
  end.apply_reply(reply(true, {100, 50}, true), false);
  end.forget_end();
  EXPECT_EQ(end.wanted_fetches(), (std::vector<FetchOrder>{{false, ScanStart::at(300), 64}}));
}

TEST(RowWindow, TrimKeepsTheRowsAroundTheFocus) {
  // A page of 5: a cap of 4000 rows, a quarter kept above the focus, half from there on.
  RowWindow w = filled(10000, 5, true);
  ASSERT_EQ(w.window_cap(), 4000u);
  w.move_focus(5000, false);
  const auto focus = w.focus();
  w.fetch_sent(true, 100000);
  w.trim();
  EXPECT_EQ(w.rows().size(), 10000u);  // never while a fetch runs
  w.apply_reply(reply(true, {}, true), true);
  w.trim();
  EXPECT_EQ(w.focus(), focus);
  EXPECT_EQ(w.rows().size(), 2000u);
  EXPECT_EQ(index(w, w.focus()), 1000);
  EXPECT_FALSE(w.at_start());
  EXPECT_FALSE(w.at_end());
  // Both ends are wanted again once the focus comes near them.
  w.move_focus(-1000, false);
  EXPECT_EQ(w.wanted_fetches(), (std::vector<FetchOrder>{{true, ScanStart::at(*w.focus()), 64}}));
  w.move_focus(1999, false);
  EXPECT_EQ(w.wanted_fetches(),
            (std::vector<FetchOrder>{{false, ScanStart::after(*w.focus()), 64}}));
}

}  // namespace
}  // namespace kesa::tui
