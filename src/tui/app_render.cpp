// App::render: the screen under the open overlay, then the overlay over it.
#include <algorithm>

#include "tui/app.hpp"
#include "tui/popups.hpp"
#include "tui/viewer_screen.hpp"

namespace kesa::tui {
namespace {

// Saturating subtraction: shrink(3, 4) is 0, not a wrap to 65535.
std::uint16_t shrink(std::uint16_t value, std::uint16_t by) {
  return value > by ? static_cast<std::uint16_t>(value - by) : 0;
}

}  // namespace

void App::render(Frame& frame) {
  const Rect area = frame.area();
  // Below the minimum size only the notice is drawn, with no table or overlay.
  if (area.width < kMinWidth || area.height < kMinHeight) {
    frame.set_text(0, 0, kTooSmallText);
    return;
  }
  // Each overload draws what lies beneath its overlay, then the overlay itself.
  overlays_.visit([&](auto& open) { draw_overlay(frame, open); });
}

void App::draw_table(Frame& frame, const Prompt* prompt) {
  if (!viewer_) return;
  ViewerScreenInput input;
  input.colour = session_.colour();
  // The open prompt is drawn inside the viewer screen as its label followed by the input so far.
  if (prompt) input.prompt_line = std::string(prompt_label(prompt->kind)) + prompt->input;
  input.export_progress = jobs_.export_progress();
  input.now = viewer_->now();
  draw_viewer_screen(*viewer_, frame, frame.area(), input);
}

void App::draw_overlay(Frame& frame, std::monostate) { draw_table(frame, nullptr); }

void App::draw_overlay(Frame& frame, HelpOverlay& help) {
  // Help draws whatever it was opened over, then itself on top.
  std::visit([&](auto& beneath) { draw_overlay(frame, beneath); }, help.beneath);
  draw_help(frame, help.scroll, session_.colour());
}

// The picker covers the whole area, so nothing is drawn beneath it.
void App::draw_overlay(Frame& frame, FilePicker& picker) {
  draw_file_picker(frame, frame.area(), picker, session_.colour());
}

void App::draw_overlay(Frame& frame, const Prompt& prompt) { draw_table(frame, &prompt); }

void App::draw_overlay(Frame& frame, const LevelChooser& chooser) {
  draw_table(frame, nullptr);
  const bool exact =
      viewer_ && viewer_->spec().level && viewer_->spec().level->mode == LevelMode::kExactly;
  draw_level_chooser(frame, chooser.cursor, exact, session_.colour());
}

void App::draw_overlay(Frame& frame, const ExportDialog& dialog) {
  draw_table(frame, nullptr);
  const Rect area = frame.area();
  // At most 90 columns and 4 narrower than the screen: 50 columns give 46. The height is the
  // dialog's lines plus 2 for the border, capped at the screen.
  const auto w = std::min<std::uint16_t>(90, shrink(area.width, 4));
  const auto h =
      static_cast<std::uint16_t>(std::min<std::size_t>(area.height, kExportDialogLines + 2));
  const Rect inner = draw_popup_frame(frame, centred(area, w, h), kExportTitle);
  draw_export_dialog(frame, inner, dialog, session_.colour());
}

void App::draw_overlay(Frame& frame, const ColumnChooser& chooser) {
  draw_table(frame, nullptr);
  const Rect area = frame.area();
  const auto w = std::min<std::uint16_t>(60, shrink(area.width, 4));
  // One row per item plus 4, capped 2 below the screen: 30 items on 24 rows give 22.
  const auto h = static_cast<std::uint16_t>(
      std::min<std::size_t>(shrink(area.height, 2), chooser.items.size() + 4));
  const Rect inner = draw_popup_frame(frame, centred(area, w, h), kColumnsTitle);
  draw_column_chooser(frame, inner, chooser, session_.colour());
}

void App::draw_overlay(Frame& frame, const RecordDetail& detail) {
  // The detail replaces the table, and the height of its body becomes the viewer's page size.
  const std::uint16_t body = draw_record_detail(frame, frame.area(), detail, session_.colour());
  if (viewer_) viewer_->set_page_rows(body);
}

}  // namespace kesa::tui
