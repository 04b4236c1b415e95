// Cell fitting: texts of exactly the width of their slot, for table cells and headers, picker
// names, dialog rows and the plain table. Widths are measured as the core measures them
// (core/text/display.hpp). Pure functions returning new strings; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kesa {

// Keeps the beginning: cut with a final "…" when too wide, padded with spaces when too narrow.
// The result is exactly `width` columns wide (empty for width 0).
std::string fit_to_width(std::string_view text, std::size_t width);

// Keeps the end (file paths): "…" in the first column followed by the longest suffix that fits,
// or the text padded on the right when it fits whole. Exactly `width` columns wide.
std::string fit_to_width_tail(std::string_view text, std::size_t width);

}  // namespace kesa
