// Drawing by difference: the bytes that turn the previous frame on the terminal into the next.
//
// `ScreenDiff` remembers the last frame it produced bytes for. A frame of another size starts
// over: the screen is cleared (ESC "[2J") and the frame is compared against a blank one. Only
// cells that changed are written, each run of them after one cursor move; styles become SGR
// sequences with palette numbers. An unchanged frame gives no bytes at all. After a frame that
// wrote anything the cursor is hidden again (ESC "[?25l") and the attributes are reset.
//
// Characters whose width terminals disagree on (emoji joined by U+200D, a variation selector,
// emoji modifiers, regional indicators, conjoining Hangul jamo) are pinned to the cells the
// frame gives them: a changed cluster is rewritten whole, its cells first blanked, then the
// cluster written from its first cell and the cursor moved to the cell after it. Whatever width
// the terminal draws it at, nothing of an older row stays beside it and what follows lands in
// its own cells. Rows without such characters are written as before, with no extra bytes.
//
// One owner (the event loop); not shared.
#pragma once

#include <optional>
#include <string>

#include "tui/term/frame.hpp"

namespace kesa::tui {

class ScreenDiff {
 public:
  // The bytes for `next`; afterwards `next` is what the terminal shows (kept as the previous
  // frame, so a frame moved in is not copied).
  std::string draw(Frame next);
  // Forgets the previous frame, so the next one is written in full after a clear.
  void invalidate() { previous_.reset(); }

 private:
  std::optional<Frame> previous_;
};

// The SGR sequence that sets exactly `style` (from a reset).
std::string sgr(const Style& style);

}  // namespace kesa::tui
