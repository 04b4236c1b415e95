// The export dialog: the popup in which the user picks the scope, the format, the columns used
// by CSV and HTML, and the output path before an export starts. The path follows the format's
// extension while the user cycles the formats.
//
// The dialog touches no files (the default path comes from the core); `export_dialog_key`
// answers Stay, Cancel or Confirm, and on Confirm the App checks the path, asks before
// replacing an existing file and starts the export. The App owns the dialog and draws its
// popup frame (" Export ", width min(90, W - 4), height min(H, kExportDialogLines + 2)), then
// calls `draw_export_dialog` for the inside. Interface thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/export/export_format.hpp"
#include "tui/term/frame.hpp"
#include "tui/term/key.hpp"

namespace kesa::tui {

inline constexpr std::size_t kExportDialogLines = 7;

struct ExportDialog {
  std::string path;                                  // as shown and edited
  std::optional<std::filesystem::path> source_path;  // none for standard input
  std::uint8_t focus = 0;                            // 0 Scope, 1 Format, 2 Columns, 3 Path
  std::uint8_t scope = 1;  // 0 selected rows, 1 all rows of the current view
  bool has_selection = false;
  std::uint8_t columns = 0;  // 0 visible columns, 1 all discovered fields
  bool path_edited = false;
  ExportFormat format = ExportFormat::kJsonl;

  bool use_selection() const { return scope == 0; }
  bool all_columns() const { return columns == 1; }
};

struct ExportDialogRow {
  std::string value;
  std::string_view label;
  bool focused = false;
  bool operator==(const ExportDialogRow&) const = default;
};

enum class ExportDialogOutcome : std::uint8_t { kStay, kCancel, kConfirm };

ExportDialog open_export_dialog(bool has_selection,
                                std::optional<std::filesystem::path> source_path);
std::vector<ExportDialogRow> export_dialog_rows(const ExportDialog& dialog);
// Changes the focused choice by `step` (-1 or +1).
void export_dialog_cycle(ExportDialog& dialog, int step);
ExportDialogOutcome export_dialog_key(ExportDialog& dialog, const KeyEvent& key);
// The path an export goes to on Confirm: the path text without surrounding white space, a
// leading "~/" made the home directory (tui/typed_path.hpp); empty when the text is blank.
std::filesystem::path export_dialog_target(const ExportDialog& dialog);

// Draws the seven lines of the dialog into `inner`, the inside of its popup border.
void draw_export_dialog(Frame& frame, Rect inner, const ExportDialog& dialog, bool colour);

}  // namespace kesa::tui
