/*
 * Builds the chooser's item list from the visible and discovered columns, changes it in place on
 * each key, and turns it back into a column list on apply. Keys change only the items and the
 * cursor. draw_column_chooser reads both and scrolls the list so that the cursor row stays on
 * screen.
 */
#include "tui/column_chooser.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "core/text/display.hpp"

namespace kesa::tui {
namespace {

constexpr std::string_view kHint =
    " Space show/hide \u00b7 K/J move \u00b7 Enter apply \u00b7 Esc cancel";

}  // namespace

ColumnChooser ColumnChooser::create(const std::vector<Column>& visible,
                                    const std::vector<Column>& discovered) {
  ColumnChooser chooser;
  // Every visible column is added, even one whose id repeats; the set only skips a discovered
  // column whose id is already listed. So visible [a, b] with discovered [b, c, c] gives a shown,
  // b shown, c hidden.
  std::unordered_set<std::string> listed;
  for (const Column& column : visible) {
    chooser.items.emplace_back(column.clone(), true);
    listed.insert(column.id);
  }
  for (const Column& column : discovered) {
    if (listed.insert(column.id).second) chooser.items.emplace_back(column.clone(), false);
  }
  return chooser;
}

std::vector<Column> ColumnChooser::apply() const {
  std::vector<Column> shown;
  for (const auto& [column, on] : items) {
    if (on) shown.push_back(column.clone());
  }
  const bool has_flex =
      std::any_of(shown.begin(), shown.end(), [](const Column& c) { return c.flex; });
  // An empty result stays empty, with no column to give flex.
  if (!shown.empty() && !has_flex) shown.back().flex = true;
  return shown;
}

ColumnChooserOutcome column_chooser_key(ColumnChooser& chooser, const KeyEvent& key) {
  using enum ColumnChooserOutcome;
  auto& items = chooser.items;
  std::size_t& cursor = chooser.cursor;
  // A letter with Ctrl or Alt is not plain, so Ctrl+J or Alt+k does nothing here.
  const bool plain = key.code == KeyCode::kChar && !key.mods.control && !key.mods.alt;
  if (key.code == KeyCode::kEnter) return kApply;
  if (key.code == KeyCode::kEsc || (plain && key.ch == 'q')) return kCancel;
  if (key.code == KeyCode::kUp || (plain && key.ch == 'k')) {
    if (cursor > 0) --cursor;
  } else if (key.code == KeyCode::kDown || (plain && key.ch == 'j')) {
    if (cursor + 1 < items.size()) ++cursor;
  } else if (plain && key.ch == ' ') {
    // The bounds check keeps Space harmless on an empty list.
    if (cursor < items.size()) items[cursor].second = !items[cursor].second;
  } else if (plain && key.ch == 'J') {
    // J and K swap the item with its neighbour and move the cursor along, so the moved column
    // stays under the cursor.
    if (cursor + 1 < items.size()) {
      std::swap(items[cursor], items[cursor + 1]);
      ++cursor;
    }
  } else if (plain && key.ch == 'K') {
    if (cursor > 0 && cursor < items.size()) {
      std::swap(items[cursor], items[cursor - 1]);
      --cursor;
    }
  }
  return kStay;
}

void draw_column_chooser(Frame& frame, Rect inner, const ColumnChooser& chooser, bool colour) {
  // The popup is inner.height + 2 rows high; its list takes all but the blank and hint lines.
  const std::size_t rows = inner.height >= 3 ? inner.height - 2u : 0u;
  // Scrolls just far enough to keep the cursor on the last list row: with 5 rows and the cursor at
  // 7, items 3 to 7 are drawn.
  const std::size_t first =
      rows == 0 ? 0 : (chooser.cursor > rows - 1 ? chooser.cursor - (rows - 1) : 0);
  std::uint16_t y = inner.y;
  for (std::size_t i = first; i < chooser.items.size() && i < first + rows; ++i, ++y) {
    const auto& [column, shown] = chooser.items[i];
    const bool at_cursor = i == chooser.cursor;
    std::string text = at_cursor ? ">" : " ";
    text += shown ? "[x] " : "[ ] ";
    text += sanitize_text(column.label).view();
    const Style style = at_cursor && colour ? Style{.reversed = true} : Style{};
    frame.set_text(inner.x, y, text, style, inner.width);
  }
  if (inner.height >= 2) {
    const Style dim = colour ? Style{.fg = palette::kDarkGray} : Style{};
    frame.set_text(inner.x, static_cast<std::uint16_t>(inner.y + inner.height - 1), kHint, dim,
                   inner.width);
  }
}

}  // namespace kesa::tui
