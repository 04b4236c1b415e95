// App::table_key: the key map of the table, when a viewer is open and no overlay took the key.
#include <algorithm>
#include <system_error>

#include "core/record/record.hpp"
#include "tui/app.hpp"
#include "tui/table_layout.hpp"

namespace kesa::tui {
namespace {

// Rows a page move goes: one less than the body, at least one.
std::int64_t page_step(const Viewer& viewer) {
  // page_rows may be zero. Clamping it to one and then flooring the step at one keeps the step at
  // least 1: 30 body rows give 29, and 1 or 0 rows give 1.
  const std::uint64_t rows = std::max<std::uint64_t>(viewer.window().page_rows(), 1);
  return std::max<std::int64_t>(static_cast<std::int64_t>(rows) - 1, 1);
}

// The parent of the source's path when it has one, else the current directory, else ".".
std::filesystem::path picker_directory(const Source& source) {
  // A bare file name has an empty parent path, so it falls through to the current directory.
  if (auto path = source.path(); path && !path->parent_path().empty()) {
    return path->parent_path();
  }
  // current_path can fail, for example when the working directory was removed. The error_code
  // overload reports that in ec instead of throwing, and "." is used.
  std::error_code ec;
  auto current = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : current;
}

}  // namespace

void App::table_key(const KeyEvent& key) {
  // Keys that arrive while no viewer is open are ignored.
  if (!viewer_) return;
  Viewer& v = *viewer_;
  switch (key.code) {
    case KeyCode::kUp:
    case KeyCode::kDown:
      // With Shift, anchor_range is called before the one-row move; plain arrows move without it.
      if (key.mods.shift) v.anchor_range();
      v.move_focus(key.code == KeyCode::kUp ? -1 : 1, false);
      return;
    case KeyCode::kPageUp:
      v.move_focus(-page_step(v), true);
      return;
    case KeyCode::kPageDown:
      v.move_focus(page_step(v), true);
      return;
    case KeyCode::kHome:
      v.reset_window(WindowAnchor::at(0));
      return;
    case KeyCode::kEnd:
      v.reset_window(WindowAnchor::end());
      return;
    case KeyCode::kLeft:
      v.column_left();
      return;
    case KeyCode::kRight:
      v.column_right();
      return;
    case KeyCode::kEnter:
      open_detail();
      return;
    case KeyCode::kEsc:
      cancel_chain();
      return;
    case KeyCode::kF:
      // F1 opens help. F3 passes the Shift flag to find_match. F15 calls find_match(true), the
      // same as Shift+F3 and N.
      if (key.f == 1) {
        overlays_.open_help();
      } else if (key.f == 3) {
        v.find_match(key.mods.shift);
      } else if (key.f == 15) {
        v.find_match(true);
      }
      return;
    case KeyCode::kChar:
      table_char_key(key);
      return;
    default:
      return;
  }
}

void App::table_char_key(const KeyEvent& key) {
  // Reached only through table_key, which has already returned when no viewer is open.
  Viewer& v = *viewer_;
  const bool control = key.mods.control;
  // Control combinations are tried first. An unmapped one falls through to the plain table below,
  // so Ctrl with 'j' still moves down like j.
  if (control) {
    switch (key.ch) {
      case 'b':
        v.move_focus(-page_step(v), true);
        return;
      case 'g':
        open_prompt(PromptKind::kGoToLine);
        return;
      case 'f':
        open_prompt(PromptKind::kSearch);
        return;
      case 'a':
        v.select_all();
        return;
      default:
        break;
    }
  }
  switch (key.ch) {
    case 'k':
      v.move_focus(-1, false);
      return;
    case 'j':
      v.move_focus(1, false);
      return;
    case 'g':
      v.reset_window(WindowAnchor::at(0));
      return;
    case 'G':
      v.reset_window(WindowAnchor::end());
      return;
    case 'h':
      // h and l forward as synthetic arrow keys, so they share the Left/Right handling.
      return table_key(KeyEvent::key(KeyCode::kLeft));
    case 'l':
      return table_key(KeyEvent::key(KeyCode::kRight));
    case 'n':
      v.find_match(false);
      return;
    case 'N':
      v.find_match(true);
      return;
    case '/':
      open_prompt(PromptKind::kSearch);
      return;
    case ':':
      open_prompt(PromptKind::kGoToLine);
      return;
    case 'f':
      // Pre-fills the prompt with the current field filter in the escaped form that parses back to
      // it, or leaves it empty when no filter is set.
      open_prompt(PromptKind::kFieldFilter,
                  v.spec().field_filter ? field_query_text(*v.spec().field_filter) : std::string());
      return;
    case '1':
      // 1 clears the level filter; 2 and 3 keep rows at or above warn or error.
      v.set_level_filter(std::nullopt);
      return;
    case '2':
      v.set_level_filter(LevelFilter{Level::kWarn, LevelMode::kAtLeast});
      return;
    case '3':
      v.set_level_filter(LevelFilter{Level::kError, LevelMode::kAtLeast});
      return;
    case '=':
      v.toggle_level_mode();
      return;
    case 'L':
      // The chooser starts at the level's enum value plus one, leaving 0 for "no level filter". A
      // filter whose level has value 3 therefore opens the chooser at 4.
      overlays_.open(LevelChooser{static_cast<std::uint8_t>(
          v.spec().level ? static_cast<int>(v.spec().level->level) + 1 : 0)});
      return;
    case 'M':
      toggle_matches_only();
      return;
    case ' ':
      v.toggle_mark();
      return;
    case 'v':
      v.range_key();
      return;
    case 'u':
      // clear_key either acts itself or answers kAsk, in which case a confirmation prompt opens
      // instead.
      if (v.clear_key() == ClearAnswer::kAsk) open_prompt(PromptKind::kConfirmClear);
      return;
    case 'y':
      start_copy();
      return;
    case 'e':
      // Export is refused while a job runs. Otherwise the dialog receives whether a selection
      // exists and the source's path.
      if (jobs_.busy()) {
        v.set_status(kBusyText);
      } else {
        overlays_.open(open_export_dialog(!v.selection().empty(), v.source()->source->path()));
      }
      return;
    case 'c':
      overlays_.open(ColumnChooser::create(v.view_state().columns(),
                                           all_field_columns(v.view_state().schema())));
      return;
    case 'R':
      // The status is set only when resample answers true.
      if (v.resample()) v.set_status("schema refreshed from a new sample");
      return;
    case 'o':
      open_picker(picker_directory(*v.source()->source));
      return;
    case 'q':
      session_.quit();
      return;
    case '?':
      overlays_.open_help();
      return;
    default:
      return;
  }
}

void App::toggle_matches_only() {
  Viewer& v = *viewer_;
  // Turning matches-only on needs a search, but turning it off is allowed even with no search
  // left.
  if (!v.spec().matches_only && !v.spec().search) {
    v.set_status("no active search (press / first)");
    return;
  }
  // The toggle works on a clone that apply_view takes whole. `on` is read before the clone is
  // moved away.
  ViewSpec next = v.spec().clone();
  next.matches_only = !next.matches_only;
  const bool on = next.matches_only;
  v.apply_view(std::move(next));
  v.set_status(on ? "showing matching rows only" : "showing all rows");
}

void App::open_detail() {
  Viewer& v = *viewer_;
  if (!v.window().focus()) return;
  const std::uint64_t offset = *v.window().focus();
  const std::optional<std::uint64_t> line = v.line_of_offset(offset);
  auto record = v.record(offset);
  // A failed read shows its message as an error. A successful read that yields no record returns
  // without opening anything.
  if (!record) {
    v.set_error_owned(record.error().message());
    return;
  }
  if (!*record) return;
  overlays_.open(detail_text(**record, line));
}

void App::cancel_chain() {
  Viewer& v = *viewer_;
  // Each Esc cancels one thing, in this order: a running job, then a range, then anything pending.
  // The status message is dismissed only when none of these was active.
  if (jobs_.cancel()) return;
  if (v.cancel_range()) return;
  if (v.cancel_pending()) return;
  v.dismiss_status();
}

}  // namespace kesa::tui
