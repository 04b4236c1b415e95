// What is open over the table: nothing, or one overlay (`Overlay`: the help, the file picker, a
// prompt or question, the level chooser, the export dialog, the column chooser or the record
// detail), and, under an open help, the picker or detail it was opened over.
//
// Opening an overlay replaces the one open (only the help keeps what it covers, and only a
// picker or a detail: the help opened over anything else closes that). The stack decides what
// is open; the `App` gives the open overlay its keys and acts on the answers.
//
// A plain value owned by the `App`; interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "tui/column_chooser.hpp"
#include "tui/export_dialog.hpp"
#include "tui/file_picker.hpp"
#include "tui/record_detail.hpp"

namespace kesa::tui {

enum class PromptKind : std::uint8_t {
  kGoToLine,
  kSearch,
  kFieldFilter,
  kConfirmClear,
  kConfirmOverwrite,
};

// "go to line: ", "/", "filter field:text (empty clears): " and the two questions.
std::string_view prompt_label(PromptKind kind);
// A character is appended only while the input is shorter than this many bytes.
inline constexpr std::size_t PROMPT_INPUT_LIMIT = 4096;

struct Prompt {
  PromptKind kind = PromptKind::kSearch;
  std::string input;  // typed so far; empty for the questions
};

// 0 is "all levels"; 1 to 7 are TRACE to PANIC (level number cursor - 1).
struct LevelChooser {
  std::uint8_t cursor = 0;
};

// The help, over the screen it was opened from: the file picker or the record detail come back
// when it closes.
struct HelpOverlay {
  std::uint64_t scroll = 0;
  std::variant<std::monostate, FilePicker, RecordDetail> beneath;
};

// What is open over the table; std::monostate is nothing. The picker is also the whole screen
// before any viewer exists.
using Overlay = std::variant<std::monostate, HelpOverlay, FilePicker, Prompt, LevelChooser,
                             ExportDialog, ColumnChooser, RecordDetail>;

class OverlayStack {
 public:
  // Opens `next` over the table, closing what was open.
  void open(Overlay next) { open_ = std::move(next); }
  void close() { open_ = std::monostate{}; }
  // Opens the help over what is open, keeping a picker or detail under it.
  void open_help();
  // Closes the help and opens what it covered (nothing, a picker or a detail). Only while the
  // help is open.
  void close_help();
  // Closes the open overlay of type T and hands it back; none, and nothing closed, when another
  // is open.
  template <class T>
  std::optional<T> take() {
    T* open = as<T>();
    if (!open) return std::nullopt;
    std::optional<T> taken(std::move(*open));
    close();
    return taken;
  }

  // The open overlay of type T, or null.
  template <class T>
  T* as() {
    return std::get_if<T>(&open_);
  }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&open_);
  }
  const Overlay& current() const { return open_; }
  bool any_open() const { return !std::holds_alternative<std::monostate>(open_); }
  // The picker fills the screen (alone or under the help).
  bool picker_visible() const;

  // Calls `f` with the open overlay (std::monostate& when none).
  template <class F>
  decltype(auto) visit(F&& f) {
    return std::visit(std::forward<F>(f), open_);
  }

 private:
  Overlay open_;
};

}  // namespace kesa::tui
