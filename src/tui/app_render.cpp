// App::render: the base screen of the frame, then the open popups over it in a fixed order.
#include <algorithm>

#include "tui/app.hpp"
#include "tui/popups.hpp"
#include "tui/viewer_screen.hpp"

namespace kesa::tui {
namespace {

std::uint16_t shrink(std::uint16_t value, std::uint16_t by) {
  return value > by ? static_cast<std::uint16_t>(value - by) : 0;
}

}  // namespace

void App::render(Frame& frame) {
  const Rect area = frame.area();
  if (area.width < kMinWidth || area.height < kMinHeight) {
    frame.set_text(0, 0, kTooSmallText);
    return;
  }
  if (picker_visible) {
    if (picker) draw_file_picker(frame, area, *picker, colour);
  } else if (detail) {
    const std::uint16_t body = draw_record_detail(frame, area, *detail, colour);
    if (viewer) viewer->page_rows = body;
  } else if (viewer) {
    ViewerScreenInput input;
    input.colour = colour;
    if (prompt) input.prompt_line = std::string(prompt_label(prompt->kind)) + prompt->input;
    if (job && job->kind() == RunningJob::Kind::kExport) input.export_progress = job->progress();
    input.now = viewer->clock();
    draw_viewer_screen(*viewer, frame, area, input);
  }
  render_popups(frame);
}

void App::render_popups(Frame& frame) {
  const Rect area = frame.area();
  if (level_chooser) {
    const bool exact =
        viewer && viewer->spec.level && viewer->spec.level->mode == LevelMode::kExactly;
    draw_level_chooser(frame, level_chooser->cursor, exact, colour);
  }
  if (export_dialog) {
    const auto w = std::min<std::uint16_t>(90, shrink(area.width, 4));
    const auto h =
        static_cast<std::uint16_t>(std::min<std::size_t>(area.height, kExportDialogLines + 2));
    const Rect inner = draw_popup_frame(frame, centred(area, w, h), kExportTitle);
    draw_export_dialog(frame, inner, *export_dialog, colour);
  }
  if (column_chooser) {
    const auto w = std::min<std::uint16_t>(60, shrink(area.width, 4));
    const auto h = static_cast<std::uint16_t>(
        std::min<std::size_t>(shrink(area.height, 2), column_chooser->items.size() + 4));
    const Rect inner = draw_popup_frame(frame, centred(area, w, h), kColumnsTitle);
    draw_column_chooser(frame, inner, *column_chooser, colour);
  }
  if (help_open) draw_help(frame, help_scroll, colour);
}

}  // namespace kesa::tui
