// The one table of key help: every key the terminal viewer, its dialogs and the
// browser page offer, with what it does, in five sections. The manual, the manual
// page, the viewer's help screen and browser mode's session metadata all read it,
// so a key is documented in exactly one place.
//
// The table is constant data defined in this header (constexpr), so the viewer and
// browser targets use it without linking the command-line library. Safe to read
// from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kesa::cli {

enum class KeySection : std::uint8_t {
  kLogViewer = 0,
  kRecordDetail = 1,
  kFilePicker = 2,
  kColumnChooser = 3,
  kBrowser = 4,
};

// Every section, in the order in which the manual and the manual page show them.
inline constexpr std::array<KeySection, 5> kKeySections = {
    KeySection::kLogViewer, KeySection::kRecordDetail, KeySection::kFilePicker,
    KeySection::kColumnChooser, KeySection::kBrowser};

constexpr std::string_view key_section_heading(KeySection section) {
  switch (section) {
    case KeySection::kLogViewer:
      return "Log viewer";
    case KeySection::kRecordDetail:
      return "Record detail";
    case KeySection::kFilePicker:
      return "File picker";
    case KeySection::kColumnChooser:
      return "Column chooser";
    case KeySection::kBrowser:
      return "Browser (--web)";
  }
  return {};
}

struct KeyBinding {
  std::string_view keys;    // the key or keys as shown to the user
  std::string_view action;  // what they do
  KeySection section;
};

// Rows of one section follow each other, sections in kKeySections order; within a
// section the order is the order every user shows them in. All texts are ASCII.
inline constexpr std::array<KeyBinding, 62> KEY_BINDINGS = {{
    // Log viewer
    {"Up/Down, k/j", "Move focused row", KeySection::kLogViewer},
    {"Left/Right, h/l", "Scroll columns horizontally", KeySection::kLogViewer},
    {"PageUp/PageDown, Ctrl+B", "Move one page", KeySection::kLogViewer},
    {"Home/End, g/G", "First/last row", KeySection::kLogViewer},
    {"Ctrl+G, :N", "Go to physical line N", KeySection::kLogViewer},
    {"/, Ctrl+F", "Search text, or field:text", KeySection::kLogViewer},
    {"n/N, F3/Shift+F3", "Next/previous match", KeySection::kLogViewer},
    {"M", "Show only matching rows (toggle)", KeySection::kLogViewer},
    {"f", "Field filter field:text (empty clears)", KeySection::kLogViewer},
    {"1, 2, 3", "Level filter: all, WARN+, ERROR+", KeySection::kLogViewer},
    {"L", "Choose the level filter", KeySection::kLogViewer},
    {"=", "Level filter: at least / exactly", KeySection::kLogViewer},
    {"Enter", "Open record detail", KeySection::kLogViewer},
    {"Space", "Mark or unmark the row", KeySection::kLogViewer},
    {"v", "Start/finish a range selection", KeySection::kLogViewer},
    {"Shift+Up/Down", "Extend a range selection", KeySection::kLogViewer},
    {"Ctrl+A", "Select all rows of the current view", KeySection::kLogViewer},
    {"u", "Clear the selection", KeySection::kLogViewer},
    {"y", "Copy selected (or focused) lines", KeySection::kLogViewer},
    {"c", "Column chooser", KeySection::kLogViewer},
    {"e", "Export dialog", KeySection::kLogViewer},
    {"R", "Re-sample the file and refresh default columns", KeySection::kLogViewer},
    {"o", "Open another file", KeySection::kLogViewer},
    {"?, F1", "Help", KeySection::kLogViewer},
    {"Esc", "Close prompt; cancel range, scan or export", KeySection::kLogViewer},
    {"q", "Quit", KeySection::kLogViewer},
    // Record detail
    {"Up/Down, k/j", "Scroll", KeySection::kRecordDetail},
    {"Left/Right, h/l", "Scroll horizontally", KeySection::kRecordDetail},
    {"PageUp/PageDown", "Scroll one page", KeySection::kRecordDetail},
    {"Home/End, g/G", "Top/bottom", KeySection::kRecordDetail},
    {"Esc, q", "Back to the table", KeySection::kRecordDetail},
    // File picker
    {"Up/Down, k/j", "Move cursor", KeySection::kFilePicker},
    {"PageUp/PageDown", "Move one page", KeySection::kFilePicker},
    {"Home/End, g/G", "First/last entry", KeySection::kFilePicker},
    {"Enter", "Open directory or file", KeySection::kFilePicker},
    {"Backspace", "Parent directory", KeySection::kFilePicker},
    {"/", "Filter file names", KeySection::kFilePicker},
    {"Ctrl+L", "Type a path", KeySection::kFilePicker},
    {"Esc, q", "Quit (or back to the viewer)", KeySection::kFilePicker},
    // Column chooser
    {"Up/Down, k/j", "Move cursor", KeySection::kColumnChooser},
    {"Space", "Show or hide the column", KeySection::kColumnChooser},
    {"K/J", "Move the column up/down", KeySection::kColumnChooser},
    {"Enter", "Apply", KeySection::kColumnChooser},
    {"Esc", "Cancel", KeySection::kColumnChooser},
    // Browser (--web)
    {"Up/Down, k/j", "Move focused row", KeySection::kBrowser},
    {"PageUp/PageDown, Home/End", "Move one page / first or last row", KeySection::kBrowser},
    {"Enter, double-click", "Record detail", KeySection::kBrowser},
    {"Space, Ctrl/Cmd+click", "Mark or unmark the row", KeySection::kBrowser},
    {"v, Shift+click, Shift+Up/Down", "Range selection", KeySection::kBrowser},
    {"Ctrl+A", "Select all rows of the current view", KeySection::kBrowser},
    {"u", "Clear the selection", KeySection::kBrowser},
    {"/", "Search box (Ctrl+F too, when the browser allows it)", KeySection::kBrowser},
    {"n/N, F3/Shift+F3", "Next/previous match", KeySection::kBrowser},
    {"M", "Show only matching rows (toggle)", KeySection::kBrowser},
    {"f", "Field filter box", KeySection::kBrowser},
    {"1, 2, 3, L, =", "Level filter: all, WARN+, ERROR+, choose, mode", KeySection::kBrowser},
    {":, Ctrl+G", "Go to physical line", KeySection::kBrowser},
    {"y", "Copy selected (or focused) lines", KeySection::kBrowser},
    {"e", "Export (download)", KeySection::kBrowser},
    {"c", "Columns", KeySection::kBrowser},
    {"?", "Help", KeySection::kBrowser},
    {"Esc", "Close a panel or cancel a range", KeySection::kBrowser},
}};

// The rows of one section, in table order (a contiguous run of KEY_BINDINGS).
constexpr std::span<const KeyBinding> key_bindings_of(KeySection section) {
  std::size_t first = 0;
  while (first < KEY_BINDINGS.size() && KEY_BINDINGS[first].section != section) ++first;
  std::size_t last = first;
  while (last < KEY_BINDINGS.size() && KEY_BINDINGS[last].section == section) ++last;
  return std::span<const KeyBinding>(KEY_BINDINGS).subspan(first, last - first);
}

}  // namespace kesa::cli
