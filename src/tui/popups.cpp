/*
 * Draws centred popups by clearing a box, drawing its border and title, and returning the inside
 * for content; the help and level chooser build their lines and hand them to draw_lines. help_box
 * sizes the help from the line count of an uncoloured build, so the box and the scroll clamp in
 * draw_help agree.
 */
#include "tui/popups.hpp"

#include <algorithm>
#include <string>

#include "key_bindings.hpp"

namespace kesa::tui {
namespace {

constexpr std::uint8_t kGray = 7;
constexpr std::size_t kHelpKeyColumn = 26;

// Subtracts without wrapping below zero: shrink(3, 4) is 0.
std::uint16_t shrink(std::uint16_t value, std::uint16_t by) {
  return value > by ? static_cast<std::uint16_t>(value - by) : 0;
}

void draw_lines(Frame& frame, Rect inner, const std::vector<Line>& lines, std::size_t first) {
  // Stops at the inner height or at the end of lines, whichever comes first; first is the index of
  // the top line shown.
  for (std::uint16_t row = 0; row < inner.height && first + row < lines.size(); ++row) {
    frame.set_line(inner.x, static_cast<std::uint16_t>(inner.y + row), lines[first + row],
                   inner.width);
  }
}

}  // namespace

Rect centred(Rect area, std::uint16_t w, std::uint16_t h) {
  w = std::min(w, area.width);
  h = std::min(h, area.height);
  // The leftover space is halved, rounding down: a 10-wide box in a 25-wide area at x 0 starts at
  // column 7.
  return {static_cast<std::uint16_t>(area.x + (area.width - w) / 2),
          static_cast<std::uint16_t>(area.y + (area.height - h) / 2), w, h};
}

Rect draw_popup_frame(Frame& frame, Rect box, std::string_view title) {
  frame.fill(box);
  // A box under two cells wide or high has no room inside a border, so it is only cleared and an
  // empty inside is returned.
  if (box.width < 2 || box.height < 2) return {box.x, box.y, 0, 0};
  const std::uint16_t right = static_cast<std::uint16_t>(box.x + box.width - 1);
  const std::uint16_t bottom = static_cast<std::uint16_t>(box.y + box.height - 1);
  for (std::uint16_t x = static_cast<std::uint16_t>(box.x + 1); x < right; ++x) {
    frame.set_text(x, box.y, "\xE2\x94\x80");
    frame.set_text(x, bottom, "\xE2\x94\x80");
  }
  for (std::uint16_t y = static_cast<std::uint16_t>(box.y + 1); y < bottom; ++y) {
    frame.set_text(box.x, y, "\xE2\x94\x82");
    frame.set_text(right, y, "\xE2\x94\x82");
  }
  frame.set_text(box.x, box.y, "\xE2\x94\x8C");
  frame.set_text(right, box.y, "\xE2\x94\x90");
  frame.set_text(box.x, bottom, "\xE2\x94\x94");
  frame.set_text(right, bottom, "\xE2\x94\x98");
  // The title starts one cell in from the corner and is clipped to the width between the corners.
  frame.set_text(static_cast<std::uint16_t>(box.x + 1), box.y, title, {},
                 static_cast<std::uint16_t>(box.width - 2));
  return {static_cast<std::uint16_t>(box.x + 1), static_cast<std::uint16_t>(box.y + 1),
          static_cast<std::uint16_t>(box.width - 2), static_cast<std::uint16_t>(box.height - 2)};
}

std::vector<Line> help_lines(bool colour) {
  using cli::KeySection;
  const Style heading = colour ? Style{.fg = palette::kCyan, .bold = true} : Style{};
  std::vector<Line> lines;
  for (KeySection section : {KeySection::kLogViewer, KeySection::kRecordDetail,
                             KeySection::kFilePicker, KeySection::kColumnChooser}) {
    if (!lines.empty()) lines.push_back({});
    lines.push_back({{std::string(cli::key_section_heading(section)), heading}});
    for (const cli::KeyBinding& row : cli::key_bindings_of(section)) {
      std::string text = "  ";
      text += row.keys;
      // Pads keys to kHelpKeyColumn so the actions line up; longer keys get only the single space
      // that follows.
      if (row.keys.size() < kHelpKeyColumn) text.append(kHelpKeyColumn - row.keys.size(), ' ');
      text += ' ';
      text += row.action;
      lines.push_back({{std::move(text), {}}});
    }
  }
  return lines;
}

Rect help_box(Rect area) {
  const std::size_t lines = help_lines(false).size();
  // The box is at most 80 wide and four cells narrower than the screen, and at most the lines plus
  // the two border rows tall.
  const auto w = std::min<std::uint16_t>(80, shrink(area.width, 4));
  const auto h =
      static_cast<std::uint16_t>(std::min<std::size_t>(shrink(area.height, 2), lines + 2));
  return centred(area, w, h);
}

void draw_help(Frame& frame, std::uint64_t& scroll, bool colour) {
  const std::vector<Line> lines = help_lines(colour);
  const Rect inner = draw_popup_frame(frame, help_box(frame.area()), kHelpTitle);
  // Scrolling stops when the last line reaches the bottom row: 40 lines in 30 inner rows allow a
  // scroll of at most 10.
  const std::uint64_t max_scroll = lines.size() > inner.height ? lines.size() - inner.height : 0;
  scroll = std::min(scroll, max_scroll);
  draw_lines(frame, inner, lines, static_cast<std::size_t>(scroll));
}

void draw_level_chooser(Frame& frame, std::uint8_t cursor, bool exact_mode, bool colour) {
  const Rect box = centred(frame.area(), std::min<std::uint16_t>(30, frame.width()),
                           std::min<std::uint16_t>(10, frame.height()));
  const Rect inner = draw_popup_frame(frame, box, kLevelChooserTitle);
  std::vector<Line> lines;
  for (std::uint8_t i = 0; i < 8; ++i) {
    std::string text;
    if (i == 0) {
      text = " All levels";
    } else {
      const std::string_view name = level_name(static_cast<Level>(i - 1));
      text = exact_mode ? " only " + std::string(name) : " " + std::string(name) + " and above";
    }
    Style style;
    if (i == cursor) {
      text.insert(0, ">");
      if (colour) style.reversed = true;
    }
    lines.push_back({{std::move(text), style}});
  }
  draw_lines(frame, inner, lines, 0);
}

Style title_bar_style(bool colour) {
  if (!colour) return {};
  return {.fg = palette::kBlack, .bg = kGray};
}

}  // namespace kesa::tui
