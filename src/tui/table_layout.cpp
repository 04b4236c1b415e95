/*
 * Builds the viewer's table each frame. column_layout takes the columns from the first scrolled
 * one, drops columns so the first flexible column keeps kFlexMinimum cells, and sizes the rest to
 * the width. header_line and row_line turn that layout into styled spans, and row_line splits
 * fitted cells around search matches located by bisection on the matcher's yes/no answer. The
 * remaining functions map focus, selection and level to styles, and format counts, the field
 * filter's prompt text and the key of a view's row-deciding filters.
 */
#include "tui/table_layout.hpp"

#include <algorithm>

#include "core/text/fit.hpp"

namespace kesa::tui {
namespace {

// Room a flexible column must keep before no more columns are dropped for it.
constexpr std::uint64_t kFlexMinimum = 20;

bool is_field_path(const Column& column) { return column.source.kind == ColumnSource::Kind::kPath; }

std::uint64_t flex_space(const std::vector<Column>& columns, const std::vector<std::size_t>& cand,
                         std::uint64_t available) {
  // cand.size() - 1 counts the one-cell separators; cand is never empty here. For fixed widths 8
  // and 10 plus one flexible column, fixed = 2 + 18 = 20, so with 60 available the flexible column
  // gets 40.
  std::uint64_t fixed = cand.size() - 1;
  for (std::size_t i : cand) {
    if (!columns[i].flex) fixed += columns[i].width;
  }
  // Floors at zero instead of wrapping when the fixed columns alone overflow.
  return available > fixed ? available - fixed : 0;
}

// Drops columns until the first flexible one has its minimum room or nothing may go.
void drop_for_flex(const std::vector<Column>& columns, std::vector<std::size_t>& cand,
                   std::size_t flex_pos, std::uint64_t available) {
  while (flex_space(columns, cand, available) < kFlexMinimum) {
    // Columns to the right of the flexible one go first, from the last one back.
    if (flex_pos + 1 < cand.size()) {
      cand.pop_back();
      continue;
    }
    // Then it looks leftwards from the flexible column for the nearest field-path column, never
    // checking cand[0], and erases it.
    std::size_t drop = flex_pos;
    while (drop > 1 && !is_field_path(columns[cand[drop - 1]])) --drop;
    // With no field-path column between the first candidate and the flexible one, the flexible
    // column keeps whatever room is left, even below the minimum.
    if (drop <= 1) return;  // the first candidate is never dropped
    cand.erase(cand.begin() + static_cast<std::ptrdiff_t>(drop - 1));
    // The erase shifts the flexible column one place left in cand.
    --flex_pos;
  }
}

// Finds every non-overlapping match of the matcher in `text`, using only its yes/no answer:
// the shortest prefix holding a match gives a match's end, the shortest suffix of that prefix
// holding one gives its start.
std::vector<std::pair<std::size_t, std::size_t>> find_matches(const NeedleMatcher& matcher,
                                                              std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  // An empty needle yields no spans.
  if (matcher.needle().empty()) return found;
  std::size_t from = 0;
  // Each pass first asks whether the rest of the text matches at all. `from` only moves forward,
  // so the loop ends.
  while (from < text.size() && matcher.find_text(text.substr(from))) {
    // Bisects the smallest end for which text[from, end) holds a match. lo starts at from + 1
    // because a match spans at least one byte, and the whole remainder is known to match. For
    // "xxabx" with needle "ab", end becomes 4.
    std::size_t lo = from + 1;
    std::size_t hi = text.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (matcher.find_text(text.substr(from, mid - from))) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    const std::size_t end = lo;
    // Then bisects the largest start for which text[start, end) still matches. mid rounds up so
    // adjacent bounds still progress. In the example the start becomes 2, giving the span (2, 4).
    std::size_t s_lo = from;
    std::size_t s_hi = end - 1;
    while (s_lo < s_hi) {
      const std::size_t mid = s_lo + (s_hi - s_lo + 1) / 2;
      if (matcher.find_text(text.substr(mid, end - mid))) {
        s_lo = mid;
      } else {
        s_hi = mid - 1;
      }
    }
    found.emplace_back(s_lo, end);
    // The next search starts at this match's end, so matches never overlap.
    from = end;
  }
  return found;
}

void push_span(Line& line, std::string_view text, const Style& style) {
  // Empty pieces, from a match at a cell's start or end, add no span.
  if (!text.empty()) line.push_back({std::string(text), style});
}

}  // namespace

Layout column_layout(const std::vector<Column>& columns, std::uint64_t first_column,
                     std::uint64_t available) {
  Layout layout;
  // A first column past the end gives an empty layout.
  if (first_column >= columns.size()) return layout;
  std::vector<std::size_t> cand;
  for (std::size_t i = first_column; i < columns.size(); ++i) cand.push_back(i);
  const auto first_flex =
      std::find_if(cand.begin(), cand.end(), [&](std::size_t i) { return columns[i].flex; });
  if (first_flex != cand.end()) {
    drop_for_flex(columns, cand, static_cast<std::size_t>(first_flex - cand.begin()), available);
  }
  // The flexible width never drops below 1, and the clamp below only cuts it to what remains,
  // which is at least 1.
  const std::uint64_t flex_width = std::max<std::uint64_t>(flex_space(columns, cand, available), 1);
  std::uint64_t used = 0;
  for (std::size_t k = 0; k < cand.size(); ++k) {
    // A separator cell precedes every column after the first. Once the separators and columns use
    // up the width, no further column is placed.
    if (k > 0) ++used;
    if (used >= available) break;
    const Column& column = columns[cand[k]];
    // The last placed column is cut to fit. With 30 available and fixed widths 12 and 25, the
    // first gets 12, the separator brings used to 13, and the second gets 17.
    const std::uint64_t width = std::min(column.flex ? flex_width : column.width, available - used);
    layout.push_back({cand[k], width});
    used += width;
  }
  return layout;
}

Line header_line(const Layout& layout, const std::vector<Column>& columns, const Style& style) {
  // The two leading spaces line up with the two-character row gutter.
  Line line{{"  ", style}};
  for (std::size_t k = 0; k < layout.size(); ++k) {
    if (k > 0) line.push_back({" ", style});
    line.push_back({fit_to_width(columns[layout[k].column].label, layout[k].width), style});
  }
  return line;
}

Line row_line(std::string_view gutter, const std::vector<std::string>& cells, const Layout& layout,
              const std::vector<Column>& columns, const Style& base, const Style& level,
              const std::optional<Highlight>& highlight) {
  Line line{{std::string(gutter), base}};
  for (std::size_t k = 0; k < layout.size(); ++k) {
    if (k > 0) line.push_back({" ", base});
    const std::size_t index = layout[k].column;
    const std::string_view cell = index < cells.size() ? std::string_view(cells[index]) : "";
    // Matches are sought in the fitted text, so nothing hidden by fitting is ever marked.
    std::string fitted = fit_to_width(cell, layout[k].width);
    const ColumnSource& source = columns[index].source;
    const bool is_level =
        source.kind == ColumnSource::Kind::kSemantic && source.role == Role::kLevel;
    const Style cell_style = is_level ? base.patched(level) : base;
    if (!highlight || highlight->matcher == nullptr) {
      line.push_back({std::move(fitted), cell_style});
      continue;
    }
    const Style marked = cell_style.patched(highlight->style);
    std::size_t pos = 0;
    // Alternates unmarked gaps with marked matches, then adds the tail after the last match.
    for (auto [start, end] : find_matches(*highlight->matcher, fitted)) {
      push_span(line, std::string_view(fitted).substr(pos, start - pos), cell_style);
      push_span(line, std::string_view(fitted).substr(start, end - start), marked);
      pos = end;
    }
    push_span(line, std::string_view(fitted).substr(pos), cell_style);
  }
  return line;
}

RowLook row_look(bool focused, bool in_range, bool selected, bool colour) {
  RowLook look;
  look.gutter += focused ? '>' : ' ';
  // In the gutter's second character, a range mark takes precedence over a selection mark.
  look.gutter += in_range ? '+' : selected ? '*' : ' ';
  if (!colour) return look;
  // Focus reverses the row rather than tinting it, even when the row is also in a range or
  // selected.
  if (focused) {
    look.base.reversed = true;
  } else if (in_range || selected) {
    look.base.bg = palette::kSelectedBackground;
  }
  return look;
}

Style level_style(std::optional<Level> level, bool colour) {
  if (!colour) return {};
  // A row with no recognised level uses the same dark gray as trace.
  if (!level) return {.fg = palette::kDarkGray};
  switch (*level) {
    case Level::kTrace:
      return {.fg = palette::kDarkGray};
    case Level::kDebug:
      return {.fg = palette::kCyan};
    case Level::kInfo:
      return {.fg = palette::kGreen};
    case Level::kWarn:
      return {.fg = palette::kYellow};
    case Level::kError:
      return {.fg = palette::kRed};
    case Level::kFatal:
    case Level::kPanic:
      return {.fg = palette::kMagenta, .bold = true};
  }
  // Reached only for a value outside the listed levels.
  return {};
}

Style highlight_style(bool colour) {
  if (!colour) return {};
  return {.fg = palette::kBlack, .bg = palette::kYellow};
}

Style header_style(bool colour) {
  if (!colour) return {};
  return {.fg = palette::kWhite, .bg = palette::kDarkGray, .bold = true};
}

std::string format_thousands(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  // Reserves one extra byte per three digits, which is enough for the commas.
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that has a positive multiple of three digits after it. For
    // 1234567 that is before indexes 1 and 4.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string count_text(std::uint64_t count, std::string_view noun) {
  // The singular form is used only for exactly one; every other count gets thousands separators
  // and a plural s.
  if (count == 1) return "1 " + std::string(noun);
  return format_thousands(count) + " " + std::string(noun) + "s";
}

std::string field_query_text(const FieldContains& filter) {
  std::string out = filter.path.fmt();
  out += ':';
  for (char c : filter.needle) {
    // Backslashes and colons in the needle are escaped, so the path separator stays the only bare
    // colon. The needle x:y\z becomes x\:y\\z.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == ':') {
      out += "\\:";
    } else {
      out += c;
    }
  }
  return out;
}

ViewFilterKey view_filter_key(const ViewSpec& spec) {
  ViewFilterKey key;
  // Unlike the prompt text, the needle is joined here without escaping.
  if (spec.field_filter)
    key.field_filter = spec.field_filter->path.fmt() + ":" + spec.field_filter->needle;
  key.level = spec.level;
  // A search decides the visible rows only in matches-only mode, so otherwise it stays out of the
  // key, and changing a plain search does not count as a row change.
  if (spec.search && spec.matches_only) key.search = spec.search->debug_fmt();
  return key;
}

}  // namespace kesa::tui
