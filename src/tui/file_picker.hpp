// The file picker: chooses the log file inside the terminal. It lists one directory (or, above
// "/", the single root "/"), directories first and names in natural order, with a case-
// insensitive filter, a typed path (Ctrl+L; a leading "~/" is the home directory) and keyboard
// navigation.
//
// The picker never opens a log: `file_picker_key` answers the chosen path to the App, which
// opens it or writes the failure into `message`. Only regular files are answered; anything else
// that is not a directory (a FIFO, a device, a socket) is refused with "{} is not a regular
// file", since reading one would freeze the interface. Symbolic links to directories are
// directories. Listings are capped at PICKER_ENTRY_LIMIT entries; each entry's lower-case name
// is computed once, so a filter key only scans the list. Names are shown through
// `sanitize_text`.
//
// Owned by the App; all file-system access is synchronous on the interface thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/term/frame.hpp"
#include "tui/term/key.hpp"

namespace kesa::tui {

inline constexpr std::size_t PICKER_ENTRY_LIMIT = 20000;

struct PickerEntry {
  std::optional<std::uint64_t> size;  // files that are not symbolic links, when readable
  std::string name;                   // file name (invalid UTF-8 replaced), "..", or "/"
  std::filesystem::path path;         // ".." holds the parent; empty above the root
  bool is_dir = false;
  bool is_parent = false;
  std::string folded;  // the name in lower case, for the filter
};

struct PickerInput {
  enum class Kind : std::uint8_t { kBrowse, kFilter, kPath };
  Kind kind = Kind::kBrowse;
  std::string text;  // kPath: typed so far
};

struct PickerOutcome {
  enum class Kind : std::uint8_t { kStay, kOpen, kLeave, kHelp };
  Kind kind = Kind::kStay;
  std::filesystem::path path;  // kOpen

  static PickerOutcome stay() { return {}; }
  static PickerOutcome open(std::filesystem::path p) { return {Kind::kOpen, std::move(p)}; }
  static PickerOutcome leave() { return {Kind::kLeave, {}}; }
  static PickerOutcome help() { return {Kind::kHelp, {}}; }
};

class FilePicker {
 public:
  // Lists `directory`, made absolute against the current directory when possible.
  static FilePicker create(const std::filesystem::path& directory);

  // Rebuilds `entries` for the current directory (or the root list).
  void refresh();
  // Indexes into `entries` of those that pass the filter, in listing order.
  const std::vector<std::size_t>& visible() const;
  std::size_t visible_count() const { return visible().size(); }
  const PickerEntry& visible_entry(std::size_t i) const { return entries[visible()[i]]; }
  // "Drives" for the root list, otherwise the directory.
  std::string title() const;
  void go_parent();
  // Enters `dir` (already checked): filter and message cleared, listing refreshed.
  void enter(std::filesystem::path dir);

  std::vector<PickerEntry> entries;
  std::string filter;
  std::optional<std::filesystem::path> directory;  // none: the root list
  std::optional<std::string> message;
  PickerInput input;
  std::size_t cursor = 0;
  std::size_t top = 0;
  std::size_t page_height = 20;
  bool truncated = false;

 private:
  void refilter() const;
  mutable std::vector<std::size_t> visible_;
  mutable std::string visible_filter_;
  mutable bool visible_valid_ = false;
};

PickerOutcome file_picker_key(FilePicker& picker, const KeyEvent& key);

// Natural order of two names: digit runs by value, letters without case, then the raw bytes.
int natural_cmp(std::string_view a, std::string_view b);

// Draws the picker screen into `area`: title row, list, footer. Stores the list height and the
// scroll position in the picker.
void draw_file_picker(Frame& frame, Rect area, FilePicker& picker, bool colour);

}  // namespace kesa::tui
