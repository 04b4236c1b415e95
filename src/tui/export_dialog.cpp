/*
 * Holds the export dialog's state and changes it on each key. The arrows and Tab move the focus
 * among four rows, Left, Right and Space cycle the focused choice, and typing edits the path.
 * Changing the format resets an unedited path to the core's default for the new format; in an
 * edited path it replaces only an extension that names a format. export_dialog_rows turns the
 * state into labelled values, which draw_export_dialog lays out followed by the format note and
 * the key hint. export_dialog_target turns the final text into a path.
 */
#include "tui/export_dialog.hpp"

#include <algorithm>
#include <array>

#include "core/export/export_path.hpp"
#include "core/text/display.hpp"
#include "core/text/fit.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "tui/typed_path.hpp"

namespace kesa::tui {
namespace {

constexpr std::array<std::string_view, 4> kLabels = {"Scope", "Format", "Columns", "Path"};
constexpr std::uint8_t kPathRow = 3;
// Labels are padded to this width so every value starts in the same column: "> ", "Format", two
// padding spaces and one separator space make an 11-character head.
constexpr std::size_t kLabelWidth = 8;
constexpr std::string_view kHint =
    "  \u2191/\u2193 field \u00b7 \u2190/\u2192 change \u00b7 type the path \u00b7 Enter export "
    "\u00b7 Esc cancel";

std::string default_path_text(const ExportDialog& dialog) {
  return lossy_utf8(default_export_path(dialog.source_path, dialog.format).native());
}

std::string quoted(std::string_view value) {
  std::string out = "\u2039 ";
  out += value;
  out += " \u203a";
  return out;
}

std::string_view scope_text(const ExportDialog& dialog) {
  if (dialog.scope == 0) return "selected rows";
  return dialog.has_selection ? "all rows of the current view"
                              : "all rows of the current view (nothing selected)";
}

// A typed path keeps its own name; only an extension of one of the formats follows the format.
void follow_extension(std::string& path, ExportFormat format) {
  const std::size_t slash = path.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view component = std::string_view(path).substr(start);
  // A trailing slash leaves an empty last component, and ".." names a directory, so neither gets
  // an extension. A name whose only dot is its first character is left alone too.
  if (component.empty() || component == "..") return;
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return;
  // The text after the last dot is replaced by the new format's name only when it names an export
  // format; any other extension keeps the whole name.
  if (!export_format_named(component.substr(dot + 1))) return;
  path.resize(start + dot + 1);
  path += export_format_name(format);
}

}  // namespace

ExportDialog open_export_dialog(bool has_selection,
                                std::optional<std::filesystem::path> source_path) {
  ExportDialog dialog;
  dialog.source_path = std::move(source_path);
  dialog.has_selection = has_selection;
  // Scope starts on selected rows only when rows are selected; otherwise cycling never changes it.
  dialog.scope = has_selection ? 0 : 1;
  dialog.path = default_path_text(dialog);
  return dialog;
}

std::vector<ExportDialogRow> export_dialog_rows(const ExportDialog& dialog) {
  std::vector<ExportDialogRow> rows;
  rows.push_back({quoted(scope_text(dialog)), kLabels[0], false});
  rows.push_back({quoted(export_format_info(dialog.format).label), kLabels[1], false});
  rows.push_back({quoted(dialog.columns == 0 ? "visible columns" : "all discovered fields"),
                  kLabels[2], false});
  rows.push_back({dialog.path, kLabels[3], false});
  // Focus is clamped, so any value above 3 marks the Path row.
  rows[std::min<std::size_t>(dialog.focus, 3)].focused = true;
  return rows;
}

void export_dialog_cycle(ExportDialog& dialog, int step) {
  switch (dialog.focus) {
    case 0:
      if (dialog.has_selection) dialog.scope = dialog.scope == 0 ? 1 : 0;
      return;
    case 1: {
      constexpr int kCount = static_cast<int>(kExportFormats.size());
      // Adding kCount - 1 steps back without going negative, so -1 from the first format gives the
      // last. This relies on ExportFormat values running from 0 to kCount - 1.
      const int next = (static_cast<int>(dialog.format) + (step < 0 ? kCount - 1 : 1)) % kCount;
      dialog.format = static_cast<ExportFormat>(next);
      // An untouched path is recomputed from the source path and the new format; once edited, only
      // its extension follows the format.
      if (dialog.path_edited) {
        follow_extension(dialog.path, dialog.format);
      } else {
        dialog.path = default_path_text(dialog);
      }
      return;
    }
    case 2:
      dialog.columns = dialog.columns == 0 ? 1 : 0;
      return;
    default:
      return;
  }
}

ExportDialogOutcome export_dialog_key(ExportDialog& dialog, const KeyEvent& key) {
  using enum ExportDialogOutcome;
  const bool on_path = dialog.focus == kPathRow;
  switch (key.code) {
    case KeyCode::kEnter:
      return kConfirm;
    case KeyCode::kEsc:
      return kCancel;
    case KeyCode::kUp:
    case KeyCode::kBackTab:
      // (focus + 3) % 4 is one step back with wrap-around, so from Scope it goes to Path.
      dialog.focus = static_cast<std::uint8_t>((dialog.focus + 3) % 4);
      break;
    case KeyCode::kTab:
      if (key.mods.shift) {
        dialog.focus = static_cast<std::uint8_t>((dialog.focus + 3) % 4);
      } else {
        dialog.focus = static_cast<std::uint8_t>((dialog.focus + 1) % 4);
      }
      break;
    case KeyCode::kDown:
      dialog.focus = static_cast<std::uint8_t>((dialog.focus + 1) % 4);
      break;
    case KeyCode::kLeft:
    case KeyCode::kRight:
      // On the Path row Left and Right do nothing, because the path is edited only at its end.
      if (!on_path) export_dialog_cycle(dialog, key.code == KeyCode::kLeft ? -1 : 1);
      break;
    case KeyCode::kBackspace:
      if (on_path) {
        pop_utf8(dialog.path);
        // Any edit, even Backspace on an empty path, marks the path as edited, so later format
        // changes no longer replace it with the default.
        dialog.path_edited = true;
      }
      break;
    case KeyCode::kChar:
      if (key.mods.control) {
        if (key.ch == 'u' && on_path) {
          dialog.path.clear();
          dialog.path_edited = true;
        }
      } else if (on_path) {
        append_utf8(dialog.path, key.ch);
        dialog.path_edited = true;
      } else if (key.ch == ' ') {
        export_dialog_cycle(dialog, 1);
      }
      break;
    default:
      break;
  }
  return kStay;
}

std::filesystem::path export_dialog_target(const ExportDialog& dialog) {
  const std::string_view text = trim_unicode_space(dialog.path);
  if (text.empty()) return {};
  return expand_typed_path(text);
}

void draw_export_dialog(Frame& frame, Rect inner, const ExportDialog& dialog, bool colour) {
  if (inner.width < 2 || inner.height == 0) return;
  // Lines start right inside the border, as in every popup; the dialog's text width is the
  // popup's width - 4.
  const std::uint16_t x = inner.x;
  const std::size_t width = inner.width - 2;
  const Style dim = colour ? Style{.fg = palette::kDarkGray} : Style{};
  const Style focused = colour ? Style{.reversed = true} : Style{};
  std::uint16_t row = 0;
  auto put = [&](const std::string& text, const Style& style) {
    if (row >= inner.height) return;
    frame.set_text(x, static_cast<std::uint16_t>(inner.y + row), text, style,
                   static_cast<std::uint16_t>(width));
    ++row;
  };
  for (const ExportDialogRow& r : export_dialog_rows(dialog)) {
    std::string head = r.focused ? "> " : "  ";
    head += r.label;
    head.append(kLabelWidth - std::min(kLabelWidth, r.label.size()), ' ');
    head += ' ';
    const std::size_t value_width = width > head.size() ? width - head.size() : 0;
    const std::string value = sanitize_text(r.value).into_string();
    head += r.label == kLabels[kPathRow] ? fit_to_width_tail(value, value_width)
                                         : fit_to_width(value, value_width);
    put(head, r.focused ? focused : Style{});
  }
  // The four rows, a blank line, the format note and the hint make seven lines, matching
  // kExportDialogLines; put drops any line past inner.height.
  put("", {});
  put(fit_to_width("  " + std::string(export_format_info(dialog.format).note), width), dim);
  put(fit_to_width(kHint, width), dim);
}

}  // namespace kesa::tui
