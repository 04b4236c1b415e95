// Operations whose files have not landed yet: each does nothing (or the least that keeps the
// caller honest) until its own file replaces it. A definition is deleted here when its real one
// lands.
#include "tui/app.hpp"
#include "tui/column_chooser.hpp"
#include "tui/export_dialog.hpp"
#include "tui/file_picker.hpp"

namespace kesa::tui {

FilePicker FilePicker::create(const std::filesystem::path& directory) {
  FilePicker picker;
  picker.directory = directory;
  picker.message = "the file picker is not available yet";
  return picker;
}
PickerOutcome file_picker_key(FilePicker&, const KeyEvent& key) {
  return key.code == KeyCode::kEsc ? PickerOutcome::leave() : PickerOutcome::stay();
}
void draw_file_picker(Frame&, Rect, FilePicker&, bool) {}

ExportDialog open_export_dialog(bool has_selection, std::optional<std::filesystem::path> source) {
  ExportDialog dialog;
  dialog.has_selection = has_selection;
  dialog.source_path = std::move(source);
  return dialog;
}
ExportDialogOutcome export_dialog_key(ExportDialog&, const KeyEvent&) {
  return ExportDialogOutcome::kCancel;
}
void draw_export_dialog(Frame&, Rect, const ExportDialog&, bool) {}

ColumnChooser ColumnChooser::create(const std::vector<Column>& visible,
                                    const std::vector<Column>&) {
  ColumnChooser chooser;
  for (const Column& column : visible) chooser.items.emplace_back(column, true);
  return chooser;
}
std::vector<Column> ColumnChooser::apply() const {
  std::vector<Column> shown;
  for (const auto& [column, on] : items)
    if (on) shown.push_back(column);
  return shown;
}
ColumnChooserOutcome column_chooser_key(ColumnChooser&, const KeyEvent&) {
  return ColumnChooserOutcome::kCancel;
}
void draw_column_chooser(Frame&, Rect, const ColumnChooser&, bool) {}

void App::tick() {
  if (viewer) viewer->tick();
}
void App::start_copy() {}
void App::start_export(JobRequest, std::filesystem::path, bool) {}

}  // namespace kesa::tui
