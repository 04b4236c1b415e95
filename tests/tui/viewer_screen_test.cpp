// The viewer screen drawn into an in-memory frame: title bar, empty-page texts, the status
// bar's left text and message, widths, and drawing without colour.
#include "tui/viewer_screen.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/text/display.hpp"
#include "core/view/query.hpp"
#include "core/worker_test_source.hpp"
#include "tui/viewer_fixture.hpp"

namespace kesa::tui {
namespace {

using test::log_lines;
using test::open_memory;
using test::settle;
using test::tick_until;

// One string per frame row, top to bottom, so title() reads row 0 and status() reads the bottom
// row.
struct Screen {
  std::vector<std::string> rows;
  const std::string& title() const { return rows.front(); }
  const std::string& status() const { return rows.back(); }
};

// Takes the input by value so a caller's prompt line passes through, but always overwrites its
// time with the viewer's own clock. Tests that freeze or advance the clock with set_clock
// therefore control message expiry through this helper. The whole frame area is drawn, then each
// row's text is read back.
Screen draw(Viewer& v, std::uint16_t width, std::uint16_t height, ViewerScreenInput input = {}) {
  Frame frame(width, height);
  input.now = v.now();
  draw_viewer_screen(v, frame, frame.area(), input);
  Screen screen;
  for (std::uint16_t y = 0; y < height; ++y) screen.rows.push_back(frame.row_text(y));
  return screen;
}

// Lets a case table build a ViewSpec in one expression while its fields are still set by ordinary
// statements.
ViewSpec spec_of(std::function<void(ViewSpec&)> edit) {
  ViewSpec spec;
  edit(spec);
  return spec;
}

// Below 1024, whole bytes are shown. From 1024 up, one decimal of the largest binary unit reached
// is shown: for example, 1536 / 1024 = 1.5 gives "1.5 KiB". TiB is the last unit, so 2048 TiB
// stays "2048.0 TiB".
TEST(ViewerScreen, FormatSize) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1572864, "1.5 MiB"},
      {12ull << 20, "12.0 MiB"},
      {3ull << 30, "3.0 GiB"},
      {2048ull << 40, "2048.0 TiB"},
  };
  // Streams the byte count so a failing case names its input.
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

TEST(ViewerScreen, StatusLeftTextAndTitle) {
  struct Case {
    const char* name;
    ViewSpec spec;
    std::function<void(Viewer&)> act;
    std::string left;
  };
  const std::vector<Case> cases = {
      {"position with thousands", {}, [](Viewer& v) { v.go_to_line(42); }, " L 42/10,000"},
      {"filters in order",
       spec_of([](ViewSpec& s) {
         s.level = LevelFilter{Level::kWarn, LevelMode::kAtLeast};
         s.field_filter = FieldContains{FieldPath{"service"}, "s1"};
         s.search = *parse_search("line 1").value();
         s.matches_only = true;
       }),
       {},
       " L 10/10,000 · WARN+ · service~s1 · /line 1 (only)"},
      {"exact level and a field-scoped search",
       spec_of([](ViewSpec& s) {
         s.level = LevelFilter{Level::kError, LevelMode::kExactly};
         s.search = *parse_search("msg:line 2").value();
       }),
       {},
       " L 10/10,000 · =ERROR · /msg:line 2"},
      {"column scroll, marks and a pending range",
       {},
       [](Viewer& v) {
         v.column_right();
         v.toggle_mark();
         v.move_focus(1, false);
         v.toggle_mark();
         v.range_key();
       },
       " L 2/10,000 · col +1 · 2 selected · range…"},
  };
  // 10,000 lines, so totals print with a thousands separator.
  const std::string data = log_lines(10000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer v = open_memory(data, c.spec.clone());
    settle(v);
    if (c.act) c.act(v);
    settle(v);
    // Only a filtered view has a count. Waiting until it is done fixes the text that is cut off
    // afterwards.
    if (v.view_count()) {
      ASSERT_TRUE(tick_until(v, [&] { return v.view_count()->done; }));
    }
    std::string left = status_left_text(v, nullptr);
    // A filtered view ends with its row count; checked apart below.
    if (v.view_count()) left = left.substr(0, left.rfind(" · "));
    EXPECT_EQ(left, c.left);
    // 160 columns, wide enough that every case's left text fits whole at the start of the status
    // bar.
    const Screen screen = draw(v, 160, 24);
    const std::string title = " memory · " + format_size(data.size()) + " · 10,000 lines";
    // rfind(prefix, 0) == 0 is a prefix check: the title may go on after the line count.
    EXPECT_EQ(screen.title().rfind(title, 0), 0u) << screen.title();
    EXPECT_EQ(screen.status().rfind(c.left, 0), 0u) << screen.status();
  }
}

TEST(ViewerScreen, CountsReadAsLowerBoundsUntilDone) {
  ViewSpec warn;
  warn.level = LevelFilter{Level::kWarn, LevelMode::kAtLeast};
  Viewer v = open_memory(log_lines(3000), warn.clone());
  settle(v);
  ASSERT_TRUE(tick_until(v, [&] { return v.view_count()->done; }));
  v.select_all();
  ASSERT_TRUE(tick_until(v, [&] { return v.selected_count().final; }));
  EXPECT_EQ(status_left_text(v, nullptr), " L 5/3,000 · WARN+ · 600 selected · 600 rows");

  // Counts still running: the same texts with "≥".
  test::ViewerPeer::view_count(v).emplace();
  EXPECT_NE(status_left_text(v, nullptr).find(" · ≥0 rows"), std::string::npos);
  test::ViewerPeer::selection_count(v).emplace();
  EXPECT_NE(status_left_text(v, nullptr).find(" · ≥0 selected"), std::string::npos);

  // 1234 records print as "1,234", and 2048 bytes through format_size as "2.0 KiB".
  ExportProgress progress;
  progress.records_written = 1234;
  progress.bytes_written = 2048;
  EXPECT_NE(status_left_text(v, &progress).find(" · exporting 1,234 events, 2.0 KiB"),
            std::string::npos);
}

TEST(ViewerScreen, GrowingInput) {
  auto growing = std::make_shared<kesa::test::GrowingSource>();
  // An unterminated record: no complete line yet, so the body shows its waiting text and the
  // position is "?".
  growing->append("{\"msg\":\"part");
  Viewer v = test::open_viewer(growing);
  v.tick();
  Screen screen = draw(v, 100, 10);
  EXPECT_EQ(screen.rows[2].rfind(" Waiting for input… ", 0), 0u);
  EXPECT_EQ(screen.title().rfind(" <test> · 0 B received · indexing… 0 lines", 0), 0u)
      << screen.title();
  EXPECT_EQ(screen.status().rfind(" L ? · streaming", 0), 0u) << screen.status();

  // Completes the first record and adds three lines, so the index reaches 4 lines and the first
  // body row shows "partial".
  growing->append("ial\"}\n" + log_lines(3));
  ASSERT_TRUE(tick_until(v, [&] { return v.window().focus().has_value(); }));
  ASSERT_TRUE(tick_until(v, [&] { return v.source()->index->progress().lines_counted == 4; }));
  screen = draw(v, 100, 10);
  EXPECT_NE(screen.title().find(" received · indexing… 4 lines"), std::string::npos);
  EXPECT_NE(screen.rows[2].find("partial"), std::string::npos);
  EXPECT_EQ(screen.rows[2].rfind(">", 0), 0u);  // the focus gutter
}

TEST(ViewerScreen, EmptyPageTexts) {
  // The first words of the body's only line.
  const auto body = [](Viewer& v) {
    const std::string row = draw(v, 60, 8).rows[2];
    return row.substr(0, row.find("  "));
  };
  Viewer empty = open_memory("");
  settle(empty);
  EXPECT_EQ(body(empty), " No records");

  ViewSpec nothing;
  nothing.field_filter = FieldContains{FieldPath{"msg"}, "absent"};
  Viewer filtered = open_memory(log_lines(50), nothing.clone());
  settle(filtered);
  EXPECT_EQ(body(filtered), " No matching records");
  // Puts the window back into a fetch in flight, so the same empty view reads "Scanning…" rather
  // than "No matching records".
  test::ViewerPeer::window(filtered).fetch_sent(false, 0);
  EXPECT_EQ(body(filtered), " Scanning…");
  EXPECT_NE(status_left_text(filtered, nullptr).find(" · scanning "), std::string::npos);
}

TEST(ViewerScreen, MessagePromptAndWidths) {
  Viewer v = open_memory(log_lines(20));
  settle(v);
  auto now = ViewerClock::now();
  // The frozen clock keeps the info message alive while widths are checked. Its expiry is then
  // tested by advancing `now` by hand.
  v.set_clock([&] { return now; });
  const std::string left = status_left_text(v, nullptr);
  const std::size_t hint = display_width("? help · q quit");
  // The smallest width that holds the left text, the three-column " · " separator and the hint.
  const auto width = static_cast<std::uint16_t>(display_width(left) + 3 + hint);

  v.set_status("hello world");
  // The 40 extra columns hold the 11-column message and 29 spaces before the right-aligned hint.
  EXPECT_EQ(draw(v, width + 40, 6).status(),
            left + " · hello world" + std::string(40 - 11, ' ') + "? help · q quit");
  // Just room for the left text, the separator and the hint: no message.
  EXPECT_EQ(draw(v, width, 6).status(), left + " · ? help · q quit");
  // A little more: the message is cut and says so.
  const std::string cut = draw(v, width + 5, 6).status();
  // With 5 spare columns the message is fitted to exactly 5 columns, ending in an ellipsis.
  EXPECT_EQ(cut, left + " · " + pad_to_width("hello world", 5).into_string() + "? help · q quit");
  EXPECT_NE(cut.find("…"), std::string::npos);

  ViewerScreenInput prompt;
  prompt.prompt_line = "go to line: 12";
  EXPECT_NE(draw(v, 120, 6, prompt).status().find(" · go to line: 12 "), std::string::npos);

  // Info messages go after six seconds; errors stay. Control characters never reach the frame.
  now += std::chrono::seconds(6);
  EXPECT_EQ(draw(v, 120, 6).status().find("hello"), std::string::npos);
  // The message embeds ESC and BEL control bytes. Being an error, it also outlives the hour added
  // below.
  v.set_error("bad \x1b]52;c;AAAA\x07 input");
  now += std::chrono::hours(1);
  const std::string error = draw(v, 120, 6).status();
  EXPECT_NE(error.find("bad "), std::string::npos);
  EXPECT_EQ(error.find('\x1b'), std::string::npos);
  EXPECT_EQ(error.find('\x07'), std::string::npos);
}

// Of 13 rows, three are not record rows, leaving a page of 10.
TEST(ViewerScreen, SetsPageRowsAndDrawsWithoutColour) {
  Viewer v = open_memory(log_lines(100));
  settle(v);
  Frame frame(80, 13);
  ViewerScreenInput input;
  input.colour = false;
  draw_viewer_screen(v, frame, frame.area(), input);
  EXPECT_EQ(v.window().page_rows(), 10u);
  for (std::uint16_t y = 0; y < frame.height(); ++y) {
    for (std::uint16_t x = 0; x < frame.width(); ++x) {
      // The default Style on every cell means no colour or attribute anywhere.
      ASSERT_EQ(frame.at(x, y).style, Style{}) << x << "," << y;
    }
  }
  EXPECT_EQ(frame.row_text(2).rfind("> ", 0), 0u);  // the focus shows by its gutter alone
  EXPECT_EQ(frame.row_text(3).rfind("  ", 0), 0u);

  // Any size from 1x1 up draws without reaching outside the frame.
  for (std::uint16_t w : {1, 2, 5, 40}) {
    for (std::uint16_t h : {1, 2, 3, 4, 7}) {
      Frame small(w, h);
      draw_viewer_screen(v, small, small.area(), input);
      EXPECT_GE(v.window().page_rows(), 1u);
    }
  }
}

}  // namespace
}  // namespace kesa::tui
