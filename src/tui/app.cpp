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
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

}  // namespace

std::string_view prompt_label(PromptKind kind) {
  switch (kind) {
    case PromptKind::kGoToLine:
      return "go to line: ";
    case PromptKind::kSearch:
      return "/";
    case PromptKind::kFieldFilter:
      return "filter field:text (empty clears): ";
    case PromptKind::kConfirmClear:
      return "clear the whole selection? (y/n)";
    case PromptKind::kConfirmOverwrite:
      return "the file exists; overwrite it? (y/n)";
  }
  return {};
}

App::App(cli::StartOptions options, bool colour_on)
    : start_options(std::move(options)), colour(colour_on) {}

void App::open_prompt(PromptKind kind, std::string input) {
  overlay = Prompt{kind, std::move(input)};
}

void App::open_help() {
  HelpOverlay help;
  if (auto* picker = std::get_if<FilePicker>(&overlay)) {
    help.beneath = std::move(*picker);
  } else if (auto* detail = std::get_if<RecordDetail>(&overlay)) {
    help.beneath = std::move(*detail);
  }
  overlay = std::move(help);
}

bool App::picker_visible() const {
  if (std::holds_alternative<FilePicker>(overlay)) return true;
  const auto* help = std::get_if<HelpOverlay>(&overlay);
  return help && std::holds_alternative<FilePicker>(help->beneath);
}

void App::handle_key(const KeyEvent& key) {
  if (key.is_ctrl('c')) {
    quit = true;
    return;
  }
  std::visit([&](auto& open) { overlay_key(open, key); }, overlay);
}

void App::overlay_key(std::monostate, const KeyEvent& key) { table_key(key); }

void App::overlay_key(HelpOverlay& help, const KeyEvent& key) {
  if (key.code == KeyCode::kDown || key.is_char('j')) {
    ++help.scroll;
  } else if (key.code == KeyCode::kUp || key.is_char('k')) {
    if (help.scroll > 0) --help.scroll;
  } else if (key.code == KeyCode::kEsc || key.is_char('q') || key.is_char('?') ||
             (key.code == KeyCode::kF && key.f == 1)) {
    auto beneath = std::move(help.beneath);
    std::visit([&](auto& under) { overlay = std::move(under); }, beneath);
  }
}

void App::overlay_key(FilePicker& picker, const KeyEvent& key) {
  PickerOutcome outcome = file_picker_key(picker, key);
  switch (outcome.kind) {
    case PickerOutcome::Kind::kStay:
      return;
    case PickerOutcome::Kind::kHelp:
      open_help();
      return;
    case PickerOutcome::Kind::kLeave:
      if (viewer) {
        overlay = std::monostate{};
      } else {
        quit = true;
      }
      return;
    case PickerOutcome::Kind::kOpen:
      break;
  }
  if (pick_only) {
    chosen_path = std::move(outcome.path);
    quit = true;
    return;
  }
  auto source = open_path_source(outcome.path);
  if (!source) {
    picker.message = source.error().message();
    return;
  }
  open_viewer(std::move(*source));
}

void App::overlay_key(Prompt& prompt, const KeyEvent& key) {
  switch (prompt.kind) {
    case PromptKind::kConfirmClear:
      overlay = std::monostate{};
      if (is_yes(key) && viewer) viewer->clear_selection();
      return;
    case PromptKind::kConfirmOverwrite: {
      overlay = std::monostate{};
      auto pending = std::exchange(pending_export, std::nullopt);
      if (is_yes(key) && pending) {
        start_export(std::move(pending->first), std::move(pending->second), true);
      } else if (viewer) {
        viewer->set_status("export cancelled");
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
      Prompt done = std::move(p);
      overlay = std::monostate{};
      history_browsing = false;
      submit_prompt(done.kind, done.input);
      return;
    }
    case KeyCode::kEsc:
      overlay = std::monostate{};
      history_browsing = false;
      return;
    case KeyCode::kUp:
      if (p.kind != PromptKind::kSearch || history.empty()) return;
      if (history_browsing) {
        if (history_index > 0) --history_index;
      } else {
        history_index = history.size() - 1;
      }
      history_browsing = true;
      p.input = history[history_index];
      return;
    case KeyCode::kDown:
      if (p.kind != PromptKind::kSearch || !history_browsing || history.empty()) return;
      history_index = std::min<std::uint64_t>(history_index + 1, history.size() - 1);
      p.input = history[history_index];
      return;
    case KeyCode::kChar:
      break;
    default:
      return;
  }
  if (key.mods.control) {
    if (key.ch == 'u') p.input.clear();
    return;
  }
  if (p.input.size() >= PROMPT_INPUT_LIMIT) return;
  if (p.kind == PromptKind::kGoToLine && (key.ch < '0' || key.ch > '9')) return;
  append_utf8(p.input, key.ch);
}

void App::overlay_key(ExportDialog& open, const KeyEvent& key) {
  switch (export_dialog_key(open, key)) {
    case ExportDialogOutcome::kStay:
      return;
    case ExportDialogOutcome::kCancel:
      overlay = std::monostate{};
      return;
    case ExportDialogOutcome::kConfirm:
      break;
  }
  ExportDialog dialog = std::move(open);
  overlay = std::monostate{};
  if (!viewer) return;
  std::filesystem::path target = export_dialog_target(dialog);
  if (target.empty()) {
    viewer->set_error("enter an output path");
    overlay = std::move(dialog);
    return;
  }
  JobRequest request =
      viewer->job_request(dialog.use_selection(), dialog.all_columns(), dialog.format);
  if (path_exists(target)) {
    pending_export.emplace(std::move(request), std::move(target));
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
      overlay = std::monostate{};
      return;
    case ColumnChooserOutcome::kApply:
      break;
  }
  std::vector<Column> columns = chooser.apply();
  overlay = std::monostate{};
  if (viewer) viewer->set_columns(std::move(columns));
}

void App::overlay_key(LevelChooser& chooser, const KeyEvent& key) {
  if (key.code == KeyCode::kUp || key.is_char('k')) {
    if (chooser.cursor > 0) --chooser.cursor;
  } else if (key.code == KeyCode::kDown || key.is_char('j')) {
    if (chooser.cursor < 7) ++chooser.cursor;
  } else if (key.code == KeyCode::kEnter) {
    const std::uint8_t cursor = chooser.cursor;
    overlay = std::monostate{};
    if (!viewer) return;
    if (cursor == 0) {
      viewer->set_level_filter(std::nullopt);
      return;
    }
    const bool exact = viewer->spec().level && viewer->spec().level->mode == LevelMode::kExactly;
    viewer->set_level_filter(LevelFilter{static_cast<Level>(cursor - 1),
                                         exact ? LevelMode::kExactly : LevelMode::kAtLeast});
  } else if (key.is_char('=')) {
    if (viewer) viewer->toggle_level_mode();
  } else if (key.code == KeyCode::kEsc || key.is_char('q')) {
    overlay = std::monostate{};
  }
}

void App::overlay_key(RecordDetail& detail, const KeyEvent& key) {
  if (!viewer) return;
  switch (detail_key(detail, key, viewer->window().page_rows())) {
    case DetailOutcome::kStay:
      break;
    case DetailOutcome::kHelp:
      open_help();
      break;
    case DetailOutcome::kClose:
      overlay = std::monostate{};
      break;
  }
}

void App::submit_prompt(PromptKind kind, const std::string& input) {
  if (!viewer) return;
  switch (kind) {
    case PromptKind::kGoToLine: {
      std::uint64_t line = 0;
      const auto [end, ec] = std::from_chars(input.data(), input.data() + input.size(), line);
      if (input.empty() || ec != std::errc() || end != input.data() + input.size()) {
        viewer->set_error("enter a line number");
        return;
      }
      viewer->go_to_line(line);
      return;
    }
    case PromptKind::kSearch: {
      auto search = parse_search(input);
      if (!search) {
        viewer->set_error(search.error().text);
        return;
      }
      if (!input.empty() && (history.empty() || history.back() != input)) history.push_back(input);
      ViewSpec next = viewer->spec().clone();
      next.search = std::move(*search);
      const bool cleared = !next.search;
      viewer->apply_view(std::move(next));
      if (cleared) {
        viewer->set_status("search cleared");
      } else {
        viewer->find_match(false);
      }
      return;
    }
    case PromptKind::kFieldFilter: {
      auto filter = parse_field_filter(input);
      if (!filter) {
        viewer->set_error(filter.error().text);
        return;
      }
      ViewSpec next = viewer->spec().clone();
      next.field_filter = std::move(*filter);
      const bool cleared = !next.field_filter;
      viewer->apply_view(std::move(next));
      if (cleared) viewer->set_status("field filter cleared");
      return;
    }
    case PromptKind::kConfirmClear:
    case PromptKind::kConfirmOverwrite:
      return;
  }
}

void App::frame_drawn() {
  if (viewer) viewer->start_workers();
}

void App::tick() {
  if (viewer) viewer->tick();
  if (!job || !job->finished()) return;
  std::optional<JobReport> report =
      finish_job(job, clipboard, terminal_output, ClipboardEnv::from_process());
  if (!report || !viewer) return;
  if (report->is_error) {
    viewer->set_error_owned(std::move(report->text));
  } else {
    viewer->set_status_owned(std::move(report->text));
  }
}

void App::open_viewer(SourceHandle source) {
  viewer.reset();
  viewer.emplace(Viewer::create(std::move(source), start_options));
  overlay = std::monostate{};
}

}  // namespace kesa::tui
