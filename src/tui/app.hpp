// The terminal viewer's whole state between two frames, and where every key goes.
//
// The `App` owns at most one `Viewer` for the opened source and at most one overlay over it
// (`Overlay`: help, file picker, prompt or question, level chooser, export dialog, column chooser,
// record detail), the search history, the running copy or export job and the flags that end the
// event loop. `handle_key` gives each key to the open overlay, or to the table when none is open;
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
#include <variant>
#include <vector>

#include "core/export/export.hpp"
#include "core/platform/byte_io.hpp"
#include "core/source/source.hpp"
#include "mode_inputs.hpp"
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

class App {
 public:
  // The initial state: nothing open, no viewer.
  App(cli::StartOptions options, bool colour);

  App(App&&) = default;
  App& operator=(App&&) = default;

  // One key press or repeat.
  void handle_key(const KeyEvent& key);
  // Draws the whole frame (base screen, then popups); writes back the clamped help scroll.
  void render(Frame& frame);
  // Once per loop pass: drains workers, reports finished jobs.
  void tick();
  // After each frame written: the viewer's workers start once its first screen is out.
  void frame_drawn();

  // Makes and installs a viewer for the source, dropping the picker, detail and prompt.
  void open_viewer(SourceHandle source);
  // Acts on a text prompt just closed with Enter.
  void submit_prompt(PromptKind kind, const std::string& input);
  // The table's key map (no overlay took the key).
  void table_key(const KeyEvent& key);

  // Copy and export jobs.
  void start_copy();
  void start_export(JobRequest request, std::filesystem::path target, bool overwrite);

  // Opens a prompt, replacing any open overlay.
  void open_prompt(PromptKind kind, std::string input = {});
  // Opens the help over the table, or over the picker or detail that is open.
  void open_help();

  // The open overlay of type T, or null.
  template <class T>
  T* overlay_as() {
    return std::get_if<T>(&overlay);
  }
  // The picker fills the screen (alone or under the help).
  bool picker_visible() const;

  Overlay overlay;
  std::vector<std::string> history;  // oldest first
  bool history_browsing = false;
  std::uint64_t history_index = 0;
  cli::StartOptions start_options;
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
  // The keys of each overlay; std::monostate is the table.
  void overlay_key(std::monostate, const KeyEvent& key);
  void overlay_key(HelpOverlay& help, const KeyEvent& key);
  void overlay_key(FilePicker& picker, const KeyEvent& key);
  void overlay_key(Prompt& prompt, const KeyEvent& key);
  void overlay_key(LevelChooser& chooser, const KeyEvent& key);
  void overlay_key(ExportDialog& dialog, const KeyEvent& key);
  void overlay_key(ColumnChooser& chooser, const KeyEvent& key);
  void overlay_key(RecordDetail& detail, const KeyEvent& key);
  void text_prompt_key(Prompt& prompt, const KeyEvent& key);
  // The frame under each overlay, then the overlay; std::monostate is the bare table.
  void draw_overlay(Frame& frame, std::monostate);
  void draw_overlay(Frame& frame, HelpOverlay& help);
  void draw_overlay(Frame& frame, FilePicker& picker);
  void draw_overlay(Frame& frame, const Prompt& prompt);
  void draw_overlay(Frame& frame, const LevelChooser& chooser);
  void draw_overlay(Frame& frame, const ExportDialog& dialog);
  void draw_overlay(Frame& frame, const ColumnChooser& chooser);
  void draw_overlay(Frame& frame, const RecordDetail& detail);
  void draw_table(Frame& frame, const Prompt* prompt);
  void table_char_key(const KeyEvent& key);
  void toggle_matches_only();
  void open_detail();
  void cancel_chain();
};

}  // namespace kesa::tui
