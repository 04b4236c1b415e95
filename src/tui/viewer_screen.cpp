// Drawing the table view: title bar, header, the page of rows and the status bar. Every text
// that came from the log or from the user passes through `sanitize_text` here.
#include "tui/viewer_screen.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/record/level.hpp"
#include "core/text/display.hpp"
#include "core/view/query.hpp"
#include "tui/table_layout.hpp"

namespace kesa::tui {

namespace {

// The hint and the separator have fixed widths, which draw_status takes from the row width before
// it cuts the message to the room that is left.
constexpr std::string_view kHint = "? help · q quit";
constexpr std::string_view kSeparator = " · ";

// Without colour every style is the default, so bars, empty-state text and messages look like
// plain rows; with colour the bars are black on palette index 7.
Style bar_style(bool colour) {
  if (!colour) return {};
  Style style;
  style.fg = palette::kBlack;
  style.bg = 7;  // gray
  return style;
}
Style empty_state_style(bool colour) {
  if (!colour) return {};
  Style style;
  style.fg = palette::kDarkGray;
  return style;
}
Style message_style(bool colour, bool error) {
  if (!colour) return {};
  Style style;
  style.fg = error ? palette::kRed : palette::kCyan;
  style.bold = true;
  return style;
}

// Shows the line total once the index has one, otherwise "indexing…" with the lines counted so
// far; the size gets " received" while the source is still incomplete, e.g. " name · 1.5 MiB
// received · indexing… N lines".
std::string title_text(const Viewer& v) {
  const Source& src = *v.source()->source;
  const IndexProgress progress = v.source()->index->progress();
  std::string size = format_size(src.len());
  if (!src.is_complete()) size += " received";
  const std::string lines =
      progress.total_lines
          ? fmt::format("{} lines", format_thousands(*progress.total_lines))
          : fmt::format("indexing… {} lines", format_thousands(progress.lines_counted));
  return fmt::format(" {} · {} · {}", sanitize_text(src.display_name()).view(), size, lines);
}

// The checks run in order, so work under way wins: a filter that has found no row yet says
// "Scanning…", not "No matching records"; a complete source with nothing to show has no records,
// and a growing one is waiting.
std::string_view empty_page_text(const Viewer& v) {
  if (v.fetching() || v.pending_search()) return "Scanning…";
  if (v.filters_rows()) return "No matching records";
  if (v.source()->source->is_complete()) return "No records";
  return "Waiting for input…";
}

// The page comes from visible_rows, which may read and cache records and may set an error status,
// so drawing changes the viewer; rows past the body height are not drawn.
void draw_body(Viewer& v, Frame& frame, Rect body, const Layout& layout, bool colour) {
  const std::vector<VisibleRow> page = v.visible_rows();
  if (page.empty()) {
    frame.set_text(body.x, body.y, fmt::format(" {}", empty_page_text(v)),
                   empty_state_style(colour), body.width);
    return;
  }
  const Style highlight = highlight_style(colour);
  for (std::size_t i = 0; i < page.size() && i < body.height; ++i) {
    const VisibleRow& row = page[i];
    const RowLook look =
        row_look(v.window().focus() == row.offset, row.in_range, row.selected, colour);
    // Matches are marked inside cells only with colour, only on rows the view's search hits, and
    // only while a matcher exists.
    std::optional<Highlight> marks;
    if (colour && row.hit && v.view_state().search_matcher())
      marks = Highlight{&*v.view_state().search_matcher(), highlight};
    const Line line = row_line(look.gutter, row.cells->cells, layout, v.view_state().columns(),
                               look.base, level_style(row.cells->level, colour), marks);
    const auto y = static_cast<std::uint16_t>(body.y + i);
    // The row's base style fills the whole width first, so the space after short cells keeps the
    // row's focus, range or selection look.
    frame.fill(Rect{body.x, y, body.width, 1}, look.base);
    frame.set_line(body.x, y, line, body.width);
  }
}

// Gives " L ?" when there is no focus or its line is unknown; the total shows as "?" until the
// index knows it.
std::string position_text(Viewer& v, const IndexProgress& progress) {
  const std::optional<std::uint64_t> focus = v.window().focus();
  const std::optional<std::uint64_t> line = focus ? v.line_of_offset(*focus) : std::nullopt;
  if (!line) return " L ?";
  if (!progress.total_lines) return fmt::format(" L {}/?", format_thousands(*line));
  return fmt::format(" L {}/{}", format_thousands(*line), format_thousands(*progress.total_lines));
}

std::string filter_text(const ViewSpec& spec) {
  std::string out;
  if (spec.level) out += fmt::format(" · {}", level_filter_text(*spec.level));
  if (spec.field_filter) {
    out += fmt::format(" · {}~{}", sanitize_text(spec.field_filter->path.fmt()).view(),
                       sanitize_text(spec.field_filter->needle).view());
  }
  if (spec.search) {
    out += fmt::format(" · /{}{}", sanitize_text(escape_query_text(*spec.search)).view(),
                       spec.matches_only ? " (only)" : "");
  }
  return out;
}

// A count still running is a lower bound and gets "≥", e.g. 1200 rows not yet final gives " · ≥",
// then 1200 through format_thousands, then " rows".
std::string count_part(std::uint64_t count, bool final, std::string_view noun) {
  return fmt::format(" · {}{} {}", final ? "" : "≥", format_thousands(count), noun);
}

}  // namespace

// Divides by 1024 until the value is below 1024 or the units run out, so anything past TiB stays
// in TiB, e.g. 1536 gives "1.5 KiB" and 3·1024³ gives "3.0 GiB".
std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr std::string_view kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

std::string status_left_text(Viewer& v, const ExportProgress* export_progress) {
  const Source& src = *v.source()->source;
  const IndexProgress progress = v.source()->index->progress();
  std::string out = position_text(v, progress);
  const std::uint64_t len = src.len();
  // A growing source shows "streaming" instead of a percentage; a complete one shows the
  // percentage only until the line total is known, and never when it is empty, so len is never
  // zero in the division.
  if (!src.is_complete()) {
    out += " · streaming";
  } else if (!progress.total_lines && len != 0) {
    // bytes_indexed is capped at len so the result is at most 100, and the product is taken in 128
    // bits so indexed·100 cannot overflow, e.g. 512 of 2048 bytes gives 25.
    const auto indexed = std::min(progress.bytes_indexed, len);
    const auto percent =
        static_cast<std::uint64_t>(static_cast<unsigned __int128>(indexed) * 100 / len);
    out += fmt::format(" · indexing {}%", percent);
  }
  if (v.view_state().first_column() != 0)
    out += fmt::format(" · col +{}", v.view_state().first_column());
  out += filter_text(v.view_state().view()->spec());
  if (!v.selection().empty()) {
    const SelectedCount selected = v.selected_count();
    out += count_part(selected.count, selected.final, "selected");
  }
  if (v.range_anchor()) out += " · range…";
  if (const std::optional<CountProgress> counted = v.view_count()) {
    out += count_part(counted->count, counted->done, "rows");
  }
  if (v.fetching() || v.pending_search())
    out += fmt::format(" · scanning {}", format_size(v.scanned_bytes()));
  // The export counters are atomics read with load, so the export can keep writing them while the
  // bar is drawn.
  if (export_progress) {
    out += fmt::format(" · exporting {} events, {}",
                       format_thousands(export_progress->records_written.load()),
                       format_size(export_progress->bytes_written.load()));
  }
  return out;
}

namespace {

void draw_status(Viewer& v, Frame& frame, Rect row, const ViewerScreenInput& in) {
  const Style bar = bar_style(in.colour);
  frame.fill(row, bar);
  const std::string left = status_left_text(v, in.export_progress);
  std::string message;
  Style style = bar;
  // An open prompt takes the place of any message and always uses the non-error style.
  if (in.prompt_line) {
    message = sanitize_text(*in.prompt_line).into_string();
    style = bar.patched(message_style(in.colour, false));
  } else if (v.status_line().visible(in.now)) {
    const StatusMessage& shown = *v.status_line().message();
    message = sanitize_text(shown.text).into_string();
    style = bar.patched(message_style(in.colour, shown.is_error));
  }
  // The message gets the width the fixed parts leave; pad_to_width fits it to that room and the
  // filler span pushes the hint to the right edge, e.g. width 80 with 60 fixed leaves 20 columns;
  // when the left text alone is too wide, room is 0 and set_line cuts at the row width.
  const std::size_t width = row.width;
  const std::size_t fixed = display_width(left) + display_width(kSeparator) + display_width(kHint);
  const std::size_t room = width > fixed ? width - fixed : 0;
  std::string cut = pad_to_width(message, room).into_string();
  const std::size_t used = fixed + display_width(cut);
  const Line line{
      Span{left, bar},
      Span{std::string(kSeparator), bar},
      Span{std::move(cut), style},
      Span{std::string(width > used ? width - used : 0, ' '), bar},
      Span{std::string(kHint), bar},
  };
  frame.set_line(row.x, row.y, line, row.width);
}

}  // namespace

void draw_viewer_screen(Viewer& v, Frame& frame, Rect area, const ViewerScreenInput& in) {
  if (area.width == 0 || area.height == 0) return;
  // The title, header and status bar take three rows, so 24 rows leave a body of 21; a terminal of
  // three rows or fewer still gets one body row.
  const std::uint16_t body_height =
      area.height > 3 ? static_cast<std::uint16_t>(area.height - 3) : std::uint16_t{1};
  // page_rows is written only when the height changes, and clamp_scroll keeps the focus on the
  // resized page.
  if (v.window().page_rows() != body_height) {
    v.set_page_rows(body_height);
    v.clamp_scroll();
  }
  const std::uint16_t bottom = area.y + area.height;
  const auto fits = [&](std::uint32_t y) { return y < bottom; };

  const Style bar = bar_style(in.colour);
  frame.fill(Rect{area.x, area.y, area.width, 1}, bar);
  frame.set_text(area.x, area.y, title_text(v), bar, area.width);

  // The table is two columns narrower than the area, and zero wide when the area is narrower than
  // 2.
  const std::uint64_t table_width = area.width >= 2 ? area.width - 2u : 0u;
  const Layout layout =
      column_layout(v.view_state().columns(), v.view_state().first_column(), table_width);
  if (fits(area.y + 1u)) {
    const auto y = static_cast<std::uint16_t>(area.y + 1);
    frame.set_line(area.x, y,
                   header_line(layout, v.view_state().columns(), header_style(in.colour)),
                   area.width);
  }
  if (fits(area.y + 2u)) {
    const auto y = static_cast<std::uint16_t>(area.y + 2);
    // The body is cut to the rows above the bottom, which matters when the body height was forced
    // to 1 on a short area.
    const auto height =
        static_cast<std::uint16_t>(std::min<std::uint32_t>(body_height, bottom - y));
    draw_body(v, frame, Rect{area.x, y, area.width, height}, layout, in.colour);
  }
  // The status bar takes the last row only when there are at least four rows; with three, that row
  // belongs to the one-row body.
  if (fits(area.y + 3u + body_height - 1u) && area.height >= 4) {
    const auto y = static_cast<std::uint16_t>(bottom - 1);
    draw_status(v, frame, Rect{area.x, y, area.width, 1}, in);
  }
}

}  // namespace kesa::tui
