/*
 * Checks the column chooser popup through its entry points: ColumnChooser::create builds the item
 * list from the visible columns and the other fields, column_chooser_key edits the items and the
 * cursor in place and answers stay, apply or cancel, and apply turns the checked items into a
 * column list. draw_column_chooser renders the items, the cursor marker and a hint line into a
 * Frame, whose rows the tests read back as text. Each case builds a fresh chooser because keys
 * change it in place.
 */
#include "tui/column_chooser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesa::tui {
namespace {

// Every column gets width 12, so items differ only in id, label and flex.
Column col(std::string id, std::string label, bool flex = false) {
  Column c;
  c.id = std::move(id);
  c.label = std::move(label);
  c.flex = flex;
  c.width = 12;
  return c;
}

// The field list repeats the visible id "message"; the first test expects five items, so that
// field is listed once.
ColumnChooser chooser() {
  return ColumnChooser::create(
      {col("time", "TIME"), col("level", "LEVEL"), col("message", "MESSAGE", true)},
      {col("field:service", "service"), col("message", "MESSAGE"), col("field:host", "host")});
}

std::vector<std::string> labels(const std::vector<Column>& columns) {
  std::vector<std::string> out;
  for (const Column& c : columns) out.push_back(c.label);
  return out;
}

// Frame rows are padded with spaces to the frame width, so those are cut before comparing.
std::string trimmed(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

KeyEvent ch(char32_t c) { return KeyEvent::character(c); }
KeyEvent key(KeyCode code) { return KeyEvent::key(code); }

TEST(ColumnChooser, ListsVisibleColumnsThenOtherFieldsOnce) {
  Frame frame(60, 12);
  const ColumnChooser c = chooser();
  ASSERT_EQ(c.items.size(), 5u);
  // Seven rows: five items, a blank row and the hint last; checked visible columns come first,
  // unchecked fields after, and '>' marks the cursor row.
  draw_column_chooser(frame, Rect{0, 0, 60, 7}, c, false);
  const std::vector<std::string> want = {">[x] TIME",    " [x] LEVEL", " [x] MESSAGE",
                                         " [ ] service", " [ ] host",  ""};
  for (std::uint16_t y = 0; y < want.size(); ++y) EXPECT_EQ(trimmed(frame.row_text(y)), want[y]);
  EXPECT_EQ(trimmed(frame.row_text(6)),
            " Space show/hide \u00b7 K/J move \u00b7 Enter apply \u00b7 Esc cancel");
}

TEST(ColumnChooser, KeysToggleMoveApplyAndCancel) {
  struct Case {
    const char* name;
    std::vector<KeyEvent> keys;
    std::vector<std::string> applied;
    std::size_t cursor;
  } cases[] = {
      {"nothing", {}, {"TIME", "LEVEL", "MESSAGE"}, 0},
      {"show a field",
       {ch('j'), ch('j'), ch('j'), ch(' ')},
       {"TIME", "LEVEL", "MESSAGE", "service"},
       3},
      {"hide the first", {ch(' ')}, {"LEVEL", "MESSAGE"}, 0},
      {"J moves down", {ch('J'), ch('J')}, {"LEVEL", "MESSAGE", "TIME"}, 2},
      {"K moves up", {key(KeyCode::kDown), ch('K')}, {"LEVEL", "TIME", "MESSAGE"}, 0},
      {"K on the first", {ch('K')}, {"TIME", "LEVEL", "MESSAGE"}, 0},
      {"J on the last",
       {key(KeyCode::kEnd), ch('j'), ch('j'), ch('j'), ch('j'), ch('j'), ch('J')},
       {"TIME", "LEVEL", "MESSAGE"},
       4},
      {"Up at the top", {key(KeyCode::kUp), ch('k')}, {"TIME", "LEVEL", "MESSAGE"}, 0},
      {"Ctrl+J is not J", {KeyEvent::ctrl('j')}, {"TIME", "LEVEL", "MESSAGE"}, 0},
  };
  // Traces: three j's reach service at index 3 and Space checks it; J carries the item under the
  // cursor down and the cursor with it, K does the reverse; j, J, K and Up stop at the ends
  // instead of wrapping.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColumnChooser chooser_ = chooser();
    for (const KeyEvent& k : c.keys) {
      EXPECT_EQ(column_chooser_key(chooser_, k), ColumnChooserOutcome::kStay);
    }
    EXPECT_EQ(chooser_.cursor, c.cursor);
    EXPECT_EQ(column_chooser_key(chooser_, key(KeyCode::kEnter)), ColumnChooserOutcome::kApply);
    EXPECT_EQ(labels(chooser_.apply()), c.applied);
  }
  // Esc and q both cancel an untouched chooser.
  ColumnChooser c = chooser();
  EXPECT_EQ(column_chooser_key(c, key(KeyCode::kEsc)), ColumnChooserOutcome::kCancel);
  EXPECT_EQ(column_chooser_key(c, ch('q')), ColumnChooserOutcome::kCancel);
}

TEST(ColumnChooser, ApplyGivesTheLastColumnFlexWhenNoneHasIt) {
  ColumnChooser c = chooser();
  for (auto& item : c.items) item.second = false;
  EXPECT_TRUE(c.apply().empty());
  // service and host are checked and neither has flex, so the last of them gets it.
  c.items[3].second = true;
  c.items[4].second = true;
  const auto two = c.apply();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_FALSE(two[0].flex);
  EXPECT_TRUE(two[1].flex);
  // The chooser's own items are copies: applying changes nothing in them.
  EXPECT_FALSE(c.items[4].first.flex);
  c.items[2].second = true;  // MESSAGE keeps the flex it has
  // MESSAGE, service and host are now checked in that order; MESSAGE already flexes, so host is
  // given none.
  const auto three = c.apply();
  EXPECT_TRUE(three[0].flex);
  EXPECT_FALSE(three[2].flex);
}

TEST(ColumnChooser, ListScrollsToKeepTheCursorOnTheLastRow) {
  std::vector<Column> fields;
  for (int i = 1; i <= 30; ++i)
    fields.push_back(col("field:f" + std::to_string(i), "f" + std::to_string(i)));
  ColumnChooser c = ColumnChooser::create({}, fields);
  c.cursor = 24;  // item 25
  // A 24-row terminal: the popup is min(22, 34) = 22 rows, 18 of them items.
  Frame frame(40, 24);
  // The area is 20 rows: 18 item rows, a blank and the hint. For index 24 to sit on the last item
  // row the list starts 17 items earlier, at index 7, which is f8.
  draw_column_chooser(frame, Rect{0, 0, 40, 20}, c, true);
  EXPECT_EQ(trimmed(frame.row_text(0)), " [ ] f8");
  EXPECT_EQ(trimmed(frame.row_text(17)), ">[ ] f25");
  // With colour on, only the cursor row is reversed.
  EXPECT_TRUE(frame.at(0, 17).style.reversed);
  EXPECT_FALSE(frame.at(0, 16).style.reversed);
  EXPECT_EQ(trimmed(frame.row_text(18)), "");

  // A label with a control character is escaped.
  ColumnChooser odd = ColumnChooser::create({col("field:x", "A\x1b[2JB")}, {});
  Frame small(40, 6);
  draw_column_chooser(small, Rect{0, 0, 40, 3}, odd, false);
  // The raw escape byte never reaches the frame, yet the text around it is drawn.
  EXPECT_EQ(small.row_text(0).find('\x1b'), std::string::npos);
  EXPECT_NE(small.row_text(0).find("[x] A"), std::string::npos);
}

}  // namespace
}  // namespace kesa::tui
