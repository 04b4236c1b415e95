// The terminal viewer's whole state between two frames, and where every key goes.
//
// The `App` owns at most one `Viewer` for the opened source and the overlays drawn over it
// (help, file picker, prompt or question, export dialog, column chooser, level chooser, record
// detail), the search history, the running copy or export job and the flags that end the event
// loop. `handle_key` gives each key to exactly one of them, in a fixed order of precedence;
// dialogs answer the App, which then acts on the Viewer. `render` draws the frame from this
// state and keeps nothing between frames.
//
// Owned by the event loop and used on the UI thread only; never shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/export/export.hpp"
#include "core/platform/byte_io.hpp"
#include "core/source/source.hpp"
#include "modes.hpp"
#include "tui/clipboard.hpp"
#include "tui/column_chooser.hpp"
#include "tui/export_dialog.hpp"
#include "tui/file_picker.hpp"
#include "tui/jobs.hpp"
#include "tui/record_detail.hpp"
#include "tui/term/frame.hpp"
#include "tui/term/key.hpp"
#include "tui/viewer.hpp"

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
// The two questions take one key and have no input.
constexpr bool is_question(PromptKind kind) {
  return kind == PromptKind::kConfirmClear || kind == PromptKind::kConfirmOverwrite;
}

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

class App {
 public:
  // The initial state: nothing open, `picker_visible` set until a viewer or picker decides.
  App(cli::StartOptions options, bool colour);

  App(App&&) = default;
  App& operator=(App&&) = default;

  // One key press or repeat.
  void handle_key(const KeyEvent& key);
  // Draws the whole frame (base screen, then popups); writes back the clamped help scroll.
  void render(Frame& frame);
  // Once per loop pass: drains workers, reports finished jobs.
  void tick();

  // Makes and installs a viewer for the source, dropping the picker, detail and prompt.
  void open_viewer(SourceHandle source);
  // Acts on a text prompt just closed with Enter.
  void submit_prompt(PromptKind kind, const std::string& input);
  // Keys of the open level chooser.
  void level_chooser_key(const KeyEvent& key);
  // The table's key map (no overlay took the key).
  void table_key(const KeyEvent& key);

  // Copy and export jobs.
  void start_copy();
  void start_export(JobRequest request, std::filesystem::path target, bool overwrite);

  // Opens a prompt, replacing any open one.
  void open_prompt(PromptKind kind, std::string input = {});

  bool help_open = false;
  std::uint64_t help_scroll = 0;
  std::optional<LevelChooser> level_chooser;
  std::optional<Prompt> prompt;
  std::vector<std::string> history;  // oldest first
  bool history_browsing = false;
  std::uint64_t history_index = 0;
  cli::StartOptions start_options;
  std::optional<FilePicker> picker;
  bool picker_visible = true;
  std::optional<RecordDetail> detail;
  std::optional<ExportDialog> export_dialog;
  std::optional<ColumnChooser> column_chooser;
  std::optional<std::pair<JobRequest, std::filesystem::path>> pending_export;
  std::optional<std::filesystem::path> chosen_path;
  std::optional<RunningJob> job;
  std::optional<Viewer> viewer;
  std::unique_ptr<Clipboard> clipboard;  // opened at the first copy that tries it
  // Where terminal escape sequences outside a frame go (the OSC 52 copy): the terminal's own
  // output while the event loop runs, a fake in tests; null otherwise.
  ByteWriter* terminal_output = nullptr;
  bool colour = true;
  bool quit = false;
  bool pick_only = false;

 private:
  void handle_help_key(const KeyEvent& key);
  void handle_picker_key(const KeyEvent& key);
  void handle_prompt_key(const KeyEvent& key);
  void handle_text_prompt_key(const KeyEvent& key);
  void handle_export_dialog_key(const KeyEvent& key);
  void handle_column_chooser_key(const KeyEvent& key);
  void render_popups(Frame& frame);
  void table_char_key(const KeyEvent& key);
  void toggle_matches_only();
  void open_detail();
  void cancel_chain();
};

}  // namespace kesa::tui
