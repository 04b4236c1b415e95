// The viewer screen: the table view of the opened source drawn into a frame area. A title bar
// (name, size, line count), the table header, the page of rows (or a short text when there is
// none) and a status bar (position, what the view filters, what is selected, what runs in the
// background, then the prompt or the current message, and the help hint).
//
// The App hands in what it owns (colour flag, the open prompt's line, a running export's
// progress, the time of the frame); the screen reads the viewer and writes one field of it,
// `page_rows`, the body height every window operation uses. Interface thread only; it never
// waits on a worker: counts are read under their short locks, export progress as atomics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/export/export.hpp"
#include "tui/term/frame.hpp"
#include "tui/viewer.hpp"

namespace kesa::tui {

struct ViewerScreenInput {
  bool colour = true;
  // An open prompt: its label followed by its input ("go to line: 12", "/timeout"); shown in
  // place of any message.
  std::optional<std::string> prompt_line;
  // The running export's counters; null when no export runs (a copy shows nothing).
  const ExportProgress* export_progress = nullptr;
  ViewerClock::time_point now = ViewerClock::now();
};

// Draws the viewer into `area` (the whole terminal).
void draw_viewer_screen(Viewer& viewer, Frame& frame, Rect area, const ViewerScreenInput& input);

// "512 B", "1.0 KiB", "1.5 MiB", ... up to TiB.
std::string format_size(std::uint64_t bytes);

// The status bar's left text (position, filters, selection, counts, background work).
std::string status_left_text(Viewer& viewer, const ExportProgress* export_progress);

}  // namespace kesa::tui
