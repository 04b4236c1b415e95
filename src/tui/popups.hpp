// Popups of the terminal viewer: the common frame (a cleared, centred box with a light border
// and its title on the top edge), the help popup with the key table, the level chooser popup,
// and the small styles the full-screen bars share.
//
// Pure drawing into a `Frame`; nothing is kept between frames. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/record/level.hpp"
#include "tui/term/frame.hpp"

namespace kesa::tui {

// Below this size only "terminal too small" is drawn.
inline constexpr std::uint16_t kMinWidth = 20;
inline constexpr std::uint16_t kMinHeight = 4;
inline constexpr std::string_view kTooSmallText = "terminal too small";

inline constexpr std::string_view kHelpTitle = " kesa help \xC2\xB7 Esc close ";
inline constexpr std::string_view kLevelChooserTitle = " Level \xC2\xB7 = mode ";
inline constexpr std::string_view kExportTitle = " Export ";
inline constexpr std::string_view kColumnsTitle = " Columns ";

// A w x h box centred in `area` (sizes clipped to the area).
Rect centred(Rect area, std::uint16_t w, std::uint16_t h);
// Clears `box`, draws its border and title; returns the inside (empty when too small).
Rect draw_popup_frame(Frame& frame, Rect box, std::string_view title);

// The help popup's lines: the key rows of the viewer, the record detail, the file picker and
// the column chooser, each section under its bold cyan heading.
std::vector<Line> help_lines(bool colour);
// The help popup's box on a screen of `area`.
Rect help_box(Rect area);
// Draws the help popup; clamps `scroll` to the text and writes the clamped value back.
void draw_help(Frame& frame, std::uint64_t& scroll, bool colour);

// The level chooser popup: "All levels", then each level "and above" or, for an exact-mode
// filter, "only"; the cursor line marked with ">" and reversed.
void draw_level_chooser(Frame& frame, std::uint8_t cursor, bool exact_mode, bool colour);

// Black on gray, the bars of the full-screen views; empty without colour.
Style title_bar_style(bool colour);

}  // namespace kesa::tui
