// The table of the terminal viewer, line by line: which columns fit the width and how wide each
// is, the header line, one body line with its level, focus, selection and match styles, and the
// small texts the status bar, the prompts and view changes share (thousands, counts, the field
// filter's query text, the key that tells whether a view change altered the visible rows).
//
// Everything here is a pure function of its arguments, rebuilt every frame; any thread may call
// it, though only the UI thread does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record/level.hpp"
#include "core/table/columns.hpp"
#include "core/view/needle.hpp"
#include "core/view/query.hpp"
#include "core/view/view.hpp"
#include "tui/term/frame.hpp"

namespace kesa::tui {

// One placed column: its index in the viewer's column list and its width in display columns.
struct LayoutEntry {
  std::size_t column = 0;
  std::uint64_t width = 0;
  bool operator==(const LayoutEntry&) const = default;
};
// In display order; never reaches past the available width (separators included).
using Layout = std::vector<LayoutEntry>;

// The columns from `first_column` on that fit `available` columns, the first flexible column
// growing to what is left (at least 20 when columns can be dropped to make room).
Layout column_layout(const std::vector<Column>& columns, std::uint64_t first_column,
                     std::uint64_t available);

// Two spaces of gutter, then each label fitted to its width, one space between; all in `style`.
Line header_line(const Layout& layout, const std::vector<Column>& columns, const Style& style);

// Search matches to mark in a row's cells. Borrows the matcher.
struct Highlight {
  const NeedleMatcher* matcher = nullptr;
  Style style;
};

// One body line: the two-character gutter, then each cell fitted to its width. The level
// column's cell takes `level_style` patched over `base`; matches of the highlight (found in the
// fitted text) take its style patched over the cell's. A missing cell shows empty.
Line row_line(std::string_view gutter, const std::vector<std::string>& cells, const Layout& layout,
              const std::vector<Column>& columns, const Style& base, const Style& level_style,
              const std::optional<Highlight>& highlight);

// How one visible row is drawn: its gutter and base style.
struct RowLook {
  std::string gutter;  // ">" or " ", then "+", "*" or " "
  Style base;
};
RowLook row_look(bool focused, bool in_range, bool selected, bool colour);
// The level column's style for a row's level (none: the unrecognised look); empty without colour.
Style level_style(std::optional<Level> level, bool colour);
// Black on yellow; empty without colour.
Style highlight_style(bool colour);
// White on dark gray, bold; empty without colour.
Style header_style(bool colour);

// 1234567 -> "1,234,567".
std::string format_thousands(std::uint64_t n);
// "1 line", "0 lines", "12,345 events".
std::string count_text(std::uint64_t count, std::string_view noun);
// The field-filter prompt text that parses back to `filter`: "a.b:x\:y\\z".
std::string field_query_text(const FieldContains& filter);

// What decides the set of visible rows of a view: when two views' keys differ, the rows changed.
struct ViewFilterKey {
  std::optional<std::string> field_filter;
  std::optional<LevelFilter> level;
  std::optional<std::string> search;  // only with matches_only
  bool operator==(const ViewFilterKey&) const = default;
};
ViewFilterKey view_filter_key(const ViewSpec& spec);

}  // namespace kesa::tui
