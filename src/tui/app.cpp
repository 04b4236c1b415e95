/*
 * Sends each key to whichever overlay is open, or to the table when none is, and turns what the
 * dialogs decide into changes on the Viewer, the job slot or the session. `handle_key` checks
 * Ctrl+C first, then visits the overlay stack so the overload for the open overlay's type runs.
 * Each overload either leaves its overlay open, closes it, or takes it off the stack and acts on
 * its contents. An export to an existing path is parked in the job slot until a yes/no prompt
 * answers it. `tick` reports a finished job as the viewer's status or error, and `open_viewer`
 * replaces any viewer and closes what was open.
 */
#include "tui/app.hpp"

#include <charconv>
#include <system_error>
#include <variant>

#include "core/text/utf8.hpp"
#include "core/view/view.hpp"

namespace kesa::tui {
namespace {

bool is_yes(const KeyEvent& key) { return key.is_char('y') || key.is_char('Y'); }

// Whether anything exists at the path (its metadata can be read).
bool path_exists(const std::filesystem::path& path) {
  // The non-throwing overload: any error reading the status counts as nothing there, so the export
  // then goes ahead without asking to overwrite.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

}  // namespace

App::App(cli::StartOptions options, bool colour, bool pick_only)
    : start_options_(std::move(options)), session_(colour, pick_only) {}

void App::open_prompt(PromptKind kind, std::string input) {
  overlays_.open(Prompt{kind, std::move(input)});
}

void App::open_picker(const std::filesystem::path& directory) {
  overlays_.open(FilePicker::create(directory));
}

void App::handle_key(const KeyEvent& key) {
  // Checked before any overlay sees the key, so Ctrl+C quits even while a text prompt would
  // otherwise take it as input.
  if (key.is_ctrl('c')) {
    session_.quit();
    return;
  }
  // The visitor picks the overload by the open overlay's type; std::monostate means none is open
  // and the table gets the key.
  overlays_.visit([&](auto& open) { overlay_key(open, key); });
}

void App::overlay_key(std::monostate, const KeyEvent& key) { table_key(key); }

void App::overlay_key(HelpOverlay& help, const KeyEvent& key) {
  if (key.code == KeyCode::kDown || key.is_char('j')) {
    // No upper bound here: render clamps the scroll and writes it back.
    ++help.scroll;
  } else if (key.code == KeyCode::kUp || key.is_char('k')) {
    if (help.scroll > 0) --help.scroll;
  } else if (key.code == KeyCode::kEsc || key.is_char('q') || key.is_char('?') ||
             (key.code == KeyCode::kF && key.f == 1)) {
    overlays_.close_help();
  }
}

void App::overlay_key(FilePicker& picker, const KeyEvent& key) {
  PickerOutcome outcome = file_picker_key(picker, key);
  switch (outcome.kind) {
    case PickerOutcome::Kind::kStay:
      return;
    case PickerOutcome::Kind::kHelp:
      overlays_.open_help();
      return;
    case PickerOutcome::Kind::kLeave:
      // With no viewer the picker is the whole screen, so leaving it ends the run instead of
      // revealing a table.
      if (viewer_) {
        overlays_.close();
      } else {
        session_.quit();
      }
      return;
    case PickerOutcome::Kind::kOpen:
      break;
  }
  // In a pick-only run the path is handed back and the session quits; the file is never opened
  // here.
  if (session_.pick_only()) {
    session_.choose(std::move(outcome.path));
    return;
  }
  auto source = open_path_source(outcome.path);
  if (!source) {
    // On failure the picker stays open and shows why.
    picker.message = source.error().message();
    return;
  }
  open_viewer(std::move(*source));
}

void App::overlay_key(Prompt& prompt, const KeyEvent& key) {
  switch (prompt.kind) {
    case PromptKind::kConfirmClear:
      // Any key closes the question; only y or Y clears the selection.
      overlays_.close();
      if (is_yes(key) && viewer_) viewer_->clear_selection();
      return;
    case PromptKind::kConfirmOverwrite: {
      overlays_.close();
      // Taken whatever the answer, so a declined export does not stay parked for a later prompt.
      std::optional<PendingExport> pending = jobs_.take_pending();
      if (is_yes(key) && pending) {
        start_export(std::move(pending->request), std::move(pending->target), true);
      } else if (viewer_) {
        viewer_->set_status("export cancelled");
      }
      return;
    }
    default:
      text_prompt_key(prompt, key);
  }
}

void App::text_prompt_key(Prompt& p, const KeyEvent& key) {
  switch (key.code) {
    case KeyCode::kBackspace:
      pop_utf8(p.input);
      return;
    case KeyCode::kEnter: {
      // The prompt leaves the stack as a copy before it is acted on, so submit_prompt runs with no
      // prompt open.
      const Prompt done = *overlays_.take<Prompt>();
      history_.stop_browsing();
      submit_prompt(done.kind, done.input);
      return;
    }
    case KeyCode::kEsc:
      overlays_.close();
      history_.stop_browsing();
      return;
    case KeyCode::kUp:
    case KeyCode::kDown: {
      // Only the search prompt has history; a null entry (nothing older or newer) leaves the input
      // as it is.
      if (p.kind != PromptKind::kSearch) return;
      const std::string* shown = key.code == KeyCode::kUp ? history_.older() : history_.newer();
      if (shown) p.input = *shown;
      return;
    }
    case KeyCode::kChar:
      break;
    default:
      return;
  }
  // Control chords are never inserted; only Ctrl+U does anything, clearing the whole input.
  if (key.mods.control) {
    if (key.ch == 'u') p.input.clear();
    return;
  }
  // Counts bytes and is checked before appending, so once reached every further character is
  // dropped.
  if (p.input.size() >= PROMPT_INPUT_LIMIT) return;
  // The go-to-line prompt takes only ASCII digits.
  if (p.kind == PromptKind::kGoToLine && (key.ch < '0' || key.ch > '9')) return;
  append_utf8(p.input, key.ch);
}

void App::overlay_key(ExportDialog& open, const KeyEvent& key) {
  switch (export_dialog_key(open, key)) {
    case ExportDialogOutcome::kStay:
      return;
    case ExportDialogOutcome::kCancel:
      overlays_.close();
      return;
    case ExportDialogOutcome::kConfirm:
      break;
  }
  ExportDialog dialog = *overlays_.take<ExportDialog>();
  if (!viewer_) return;
  std::filesystem::path target = export_dialog_target(dialog);
  // The dialog was taken off the stack, so it is reopened with the user's entries kept.
  if (target.empty()) {
    viewer_->set_error("enter an output path");
    overlays_.open(std::move(dialog));
    return;
  }
  JobRequest request =
      viewer_->job_request(dialog.use_selection(), dialog.all_columns(), dialog.format);
  // The request waits in the job slot until the overwrite prompt is answered in the Prompt
  // overload.
  if (path_exists(target)) {
    jobs_.wait_for_overwrite(std::move(request), std::move(target));
    open_prompt(PromptKind::kConfirmOverwrite);
    return;
  }
  start_export(std::move(request), std::move(target), false);
}

void App::overlay_key(ColumnChooser& chooser, const KeyEvent& key) {
  switch (column_chooser_key(chooser, key)) {
    case ColumnChooserOutcome::kStay:
      return;
    case ColumnChooserOutcome::kCancel:
      overlays_.close();
      return;
    case ColumnChooserOutcome::kApply:
      break;
  }
  // The chooser is read before it is closed, since closing drops it.
  std::vector<Column> columns = chooser.apply();
  overlays_.close();
  if (viewer_) viewer_->set_columns(std::move(columns));
}

void App::overlay_key(LevelChooser& chooser, const KeyEvent& key) {
  if (key.code == KeyCode::kUp || key.is_char('k')) {
    if (chooser.cursor > 0) --chooser.cursor;
  } else if (key.code == KeyCode::kDown || key.is_char('j')) {
    // Eight rows: row 0 removes the filter, row n filters on Level n - 1.
    if (chooser.cursor < 7) ++chooser.cursor;
  } else if (key.code == KeyCode::kEnter) {
    const std::uint8_t cursor = chooser.cursor;
    overlays_.close();
    if (!viewer_) return;
    if (cursor == 0) {
      viewer_->set_level_filter(std::nullopt);
      return;
    }
    // A new level keeps the current mode (exactly or at least); '=' switches the mode instead.
    const bool exact = viewer_->spec().level && viewer_->spec().level->mode == LevelMode::kExactly;
    viewer_->set_level_filter(LevelFilter{static_cast<Level>(cursor - 1),
                                          exact ? LevelMode::kExactly : LevelMode::kAtLeast});
  } else if (key.is_char('=')) {
    if (viewer_) viewer_->toggle_level_mode();
  } else if (key.code == KeyCode::kEsc || key.is_char('q')) {
    overlays_.close();
  }
}

void App::overlay_key(RecordDetail& detail, const KeyEvent& key) {
  if (!viewer_) return;
  switch (detail_key(detail, key, viewer_->window().page_rows())) {
    case DetailOutcome::kStay:
      break;
    case DetailOutcome::kHelp:
      overlays_.open_help();
      break;
    case DetailOutcome::kClose:
      overlays_.close();
      break;
  }
}

void App::submit_prompt(PromptKind kind, const std::string& input) {
  if (!viewer_) return;
  switch (kind) {
    case PromptKind::kGoToLine: {
      std::uint64_t line = 0;
      // Rejects an empty input, a sign, trailing text and overflow: "12a" stops at 'a' and fails,
      // "-1" fails with invalid_argument.
      const auto [end, ec] = std::from_chars(input.data(), input.data() + input.size(), line);
      if (input.empty() || ec != std::errc() || end != input.data() + input.size()) {
        viewer_->set_error("enter a line number");
        return;
      }
      viewer_->go_to_line(line);
      return;
    }
    case PromptKind::kSearch: {
      auto search = parse_search(input);
      if (!search) {
        viewer_->set_error(search.error().text);
        return;
      }
      // Only input that parses is recorded.
      history_.record(input);
      ViewSpec next = viewer_->spec().clone();
      next.search = std::move(*search);
      // A parse that yields no search, such as an empty input, clears the search.
      const bool cleared = !next.search;
      viewer_->apply_view(std::move(next));
      if (cleared) {
        viewer_->set_status("search cleared");
      } else {
        viewer_->find_match(false);
      }
      return;
    }
    case PromptKind::kFieldFilter: {
      auto filter = parse_field_filter(input);
      if (!filter) {
        viewer_->set_error(filter.error().text);
        return;
      }
      ViewSpec next = viewer_->spec().clone();
      next.field_filter = std::move(*filter);
      const bool cleared = !next.field_filter;
      viewer_->apply_view(std::move(next));
      if (cleared) viewer_->set_status("field filter cleared");
      return;
    }
    // These prompts are answered in overlay_key and never submitted.
    case PromptKind::kConfirmClear:
    case PromptKind::kConfirmOverwrite:
      return;
  }
}

void App::frame_drawn() {
  if (viewer_) viewer_->start_workers();
}

void App::tick() {
  if (viewer_) viewer_->tick();
  // A job is reported only once it has finished; the terminal output carries an OSC 52 copy.
  if (!jobs_.finished()) return;
  std::optional<JobReport> report =
      jobs_.finish(session_.terminal_output(), ClipboardEnv::from_process());
  // Without a viewer the report is dropped.
  if (!report || !viewer_) return;
  if (report->is_error) {
    viewer_->set_error_owned(std::move(report->text));
  } else {
    viewer_->set_status_owned(std::move(report->text));
  }
}

void App::open_viewer(SourceHandle source) {
  // The old viewer is destroyed before the new one is built, so at most one is alive.
  viewer_.reset();
  viewer_.emplace(Viewer::create(std::move(source), start_options_));
  overlays_.close();
}

}  // namespace kesa::tui
