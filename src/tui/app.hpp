// The terminal viewer's whole state between two frames, and where every key goes.
//
// The `App` owns at most one `Viewer` for the opened source and, in named parts, the rest: what
// is open over it (overlay_stack.hpp), the search prompt's history (prompt_history.hpp), the
// copy or export job (job_slot.hpp) and how the run goes and ends (app_session.hpp).
// `handle_key` gives each key to the open overlay, or to the table when none is open; dialogs
// answer the App, which then acts on the Viewer. `render` draws the frame from this state and
// keeps nothing between frames.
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
#include "tui/app_session.hpp"
#include "tui/job_slot.hpp"
#include "tui/overlay_stack.hpp"
#include "tui/prompt_history.hpp"
#include "tui/term/frame.hpp"
#include "tui/term/key.hpp"
#include "tui/viewer.hpp"

namespace kesa::tui {

class App {
 public:
  // The initial state: nothing open, no viewer. `pick_only`: the picker's choice ends the run
  // instead of opening the file (app_session.hpp).
  App(cli::StartOptions options, bool colour, bool pick_only = false);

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
  // Opens the file picker on `directory`, over the table or as the whole screen.
  void open_picker(const std::filesystem::path& directory);
  // Ends the run at the event loop's next look (the terminal's end, Ctrl+C, q).
  void quit() { session_.quit(); }
  // The picker's choice of a pick-only run, handed over once.
  std::optional<std::filesystem::path> take_chosen_path() { return session_.take_chosen(); }
  // See AppSession::terminal_output.
  void set_terminal_output(ByteWriter* output) { session_.set_terminal_output(output); }

  // The parts, for the event loop, the runners and tests.
  Viewer* viewer() { return viewer_ ? &*viewer_ : nullptr; }
  const Viewer* viewer() const { return viewer_ ? &*viewer_ : nullptr; }
  const OverlayStack& overlays() const { return overlays_; }
  const PromptHistory& history() const { return history_; }
  const JobSlot& jobs() const { return jobs_; }
  const AppSession& session() const { return session_; }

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
  // Acts on a text prompt just closed with Enter.
  void submit_prompt(PromptKind kind, const std::string& input);
  // The table's key map (no overlay took the key).
  void table_key(const KeyEvent& key);
  void table_char_key(const KeyEvent& key);
  void toggle_matches_only();
  void open_detail();
  void cancel_chain();
  // Opens a prompt, replacing any open overlay.
  void open_prompt(PromptKind kind, std::string input = {});
  // Copy and export jobs (jobs.cpp).
  void start_copy();
  void start_export(JobRequest request, std::filesystem::path target, bool overwrite);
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

  cli::StartOptions start_options_;  // every viewer opened starts from these
  AppSession session_;
  OverlayStack overlays_;
  PromptHistory history_;
  JobSlot jobs_;
  std::optional<Viewer> viewer_;
};

}  // namespace kesa::tui
