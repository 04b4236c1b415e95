// The column chooser: the popup in which the user decides which columns the table shows and in
// which order. It lists the visible columns first (shown), then every other discovered field
// (hidden); Space shows or hides, K and J move, Enter applies, Esc cancels.
//
// The items are copies: nothing reaches the Viewer before the App takes `apply`'s list to
// `Viewer::set_columns` (which refuses an empty list). The App owns the chooser and draws its
// popup frame (" Columns ", width min(60, W - 4), height min(H - 2, items + 4)), then calls
// `draw_column_chooser` for the inside. Interface thread only.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/table/columns.hpp"
#include "tui/term/frame.hpp"
#include "tui/term/key.hpp"

namespace kesa::tui {

enum class ColumnChooserOutcome : std::uint8_t { kStay, kCancel, kApply };

struct ColumnChooser {
  std::vector<std::pair<Column, bool>> items;  // (column, shown), in table order
  std::size_t cursor = 0;

  // The visible columns (shown), then the discovered ones not yet listed (hidden).
  static ColumnChooser create(const std::vector<Column>& visible,
                              const std::vector<Column>& discovered);
  // The shown columns in order; the last one gets `flex` when none has it.
  std::vector<Column> apply() const;
};

ColumnChooserOutcome column_chooser_key(ColumnChooser& chooser, const KeyEvent& key);

// Draws the list, an empty line and the key hint into `inner`, the inside of the popup border.
void draw_column_chooser(Frame& frame, Rect inner, const ColumnChooser& chooser, bool colour);

}  // namespace kesa::tui
