// Table layout: which columns fit and how wide they are, the header and body lines with their
// styles and match marks, and the small texts the status bar and prompts share.
#include "tui/table_layout.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/view/query.hpp"

namespace kesa::tui {
namespace {

// Builds a column bound to a semantic role and headed "R", so the header texts below are only
// padding around that letter.
Column role(Role r, std::uint64_t width, bool flex = false) {
  return {"", "R", ColumnSource::semantic(r), width, flex};
}
// Builds a fixed-width column that reads a parsed field path and is headed by the path; value()
// throws if the name does not parse.
Column field(std::string_view name, std::uint64_t width) {
  return {"", std::string(name), ColumnSource::of_path(parse_field_path(name).value()), width,
          false};
}

// Each column after the first costs one separator cell: in the first case 19+1+5+1+21+1+12 = 60,
// so the flex column shrinks from 40 to 21 and "service" no longer fits.
TEST(TableLayout, ColumnsThatFitAndTheFlexibleColumn) {
  const Column time = role(Role::kTime, 19);
  const Column level = role(Role::kLevel, 5);
  const Column message = role(Role::kMessage, 40, true);
  struct Case {
    const char* name;
    std::vector<Column> columns;
    std::uint64_t first;
    std::uint64_t available;
    Layout expected;
  };
  // The three separator cases trace the same sum: 19+1+12+1 = 33 cells are used before "b", so 36
  // leaves it 3, 34 leaves it 1 and 33 leaves it none.
  const std::vector<Case> cases = {
      {"columns after the flex one are dropped from the right",
       {time, level, message, field("request_id", 12), field("service", 10)},
       0,
       60,
       {{0, 19}, {1, 5}, {2, 21}, {3, 12}}},
      {"a flex column at the end drops field columns before it, never time or level",
       {time, field("host", 10), level, message},
       0,
       40,
       {{0, 19}, {2, 5}, {3, 14}}},
      {"the only column takes everything", {message}, 0, 33, {{0, 33}}},
      {"no room at all", {time, message}, 0, 0, {}},
      {"first column past the end", {time, level}, 2, 80, {}},
      {"scrolled: starts at the first column", {time, level, message}, 1, 30, {{1, 5}, {2, 24}}},
      {"fixed columns wider than the table: the last one is cut",
       {time, field("a", 12), field("b", 12)},
       0,
       36,
       {{0, 19}, {1, 12}, {2, 3}}},
      {"a column starts only with room after its separator",
       {time, field("a", 12), field("b", 12)},
       0,
       34,
       {{0, 19}, {1, 12}, {2, 1}}},
      {"no room after the separator: the column is not started",
       {time, field("a", 12), field("b", 12)},
       0,
       33,
       {{0, 19}, {1, 12}}},
      {"no column after the separator reaches the edge", {time, field("a", 12)}, 0, 20, {{0, 19}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(column_layout(c.columns, c.first, c.available), c.expected);
  }
}

TEST(TableLayout, HeaderAndRowLinesWithLevelAndMatchStyles) {
  const std::vector<Column> columns = {role(Role::kLevel, 5), role(Role::kMessage, 40, true)};
  // The 22 cells split as level 5, separator 1 and message 16.
  const Layout layout = column_layout(columns, 0, 22);
  const Line header = header_line(layout, columns, header_style(true));
  std::string text;
  for (const Span& s : header) text += s.text;
  // The two leading spaces line up with the row's "> " prefix, which lies outside the 22 laid-out
  // cells; then R padded to 5, a separator, and R padded to 16.
  EXPECT_EQ(text, "  R     R" + std::string(15, ' '));

  // The needle's capitals differ from the row text, yet the first "timeout" is still marked.
  const NeedleMatcher matcher = compile_needle("TimeOut", false).value();
  const Style base = row_look(false, false, true, true).base;
  const Line row =
      row_line("> ", {"ERROR", "timeout x timeout"}, layout, columns, base,
               level_style(Level::kError, true), Highlight{&matcher, highlight_style(true)});
  std::vector<std::pair<std::string, Style>> spans;
  for (const Span& s : row) spans.emplace_back(s.text, s.style);
  const Style level = base.patched({.fg = palette::kRed});
  const Style mark = base.patched(highlight_style(true));
  // A match cut off by the ellipsis is not marked.
  const std::vector<std::pair<std::string, Style>> expected = {
      {"> ", base}, {"ERROR", level}, {" ", base}, {"timeout", mark}, {" x timeo…", base},
  };
  // Sizes are checked with EXPECT rather than ASSERT, so the loop compares only the shared prefix
  // and still reports every differing span.
  EXPECT_EQ(spans.size(), expected.size());
  for (std::size_t i = 0; i < std::min(spans.size(), expected.size()); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(spans[i].first, expected[i].first);
    EXPECT_EQ(spans[i].second, expected[i].second);
  }
}

TEST(TableLayout, SharedTexts) {
  EXPECT_EQ(format_thousands(0), "0");
  EXPECT_EQ(format_thousands(999), "999");
  EXPECT_EQ(format_thousands(1000), "1,000");
  // The largest uint64_t value checks grouping across all seven groups of digits.
  EXPECT_EQ(format_thousands(std::numeric_limits<std::uint64_t>::max()),
            "18,446,744,073,709,551,615");
  EXPECT_EQ(count_text(1, "line"), "1 line");
  EXPECT_EQ(count_text(0, "line"), "0 lines");
  EXPECT_EQ(count_text(12345, "event"), "12,345 events");

  // The raw text is a.b:x\:y\\z: a backslash escapes the colon and itself in the needle, and
  // field_query_text writes both escapes back.
  const auto filter = parse_field_filter("a.b:x\\:y\\\\z").value();
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->needle, "x:y\\z");
  EXPECT_EQ(field_query_text(*filter), "a.b:x\\:y\\\\z");

  ViewSpec plain;
  ViewSpec searched = plain.clone();
  searched.search = parse_search("x").value();
  EXPECT_EQ(view_filter_key(plain), view_filter_key(searched))
      << "a search without matches-only leaves the visible rows alone";
  searched.matches_only = true;
  EXPECT_NE(view_filter_key(plain), view_filter_key(searched));
  ViewSpec matches_only = plain.clone();
  matches_only.matches_only = true;
  // Matches-only without a search also leaves the key unchanged, so the key differs only when a
  // search and matches-only are both set.
  EXPECT_EQ(view_filter_key(plain), view_filter_key(matches_only));
}

}  // namespace
}  // namespace kesa::tui
