// The viewer's construction, messages, view and column changes, line numbers, re-sampling and
// the requests that copy and export act on. The row window is in row_window.cpp, navigation
// and the tick in viewer_navigation.cpp, the selection keys in selection_actions.cpp.
#include "tui/viewer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "core/table/sample.hpp"
#include "core/table/schema_setup.hpp"
#include "core/text/trim.hpp"
#include "tui/table_layout.hpp"

namespace kesa::tui {

Viewer Viewer::create(SourceHandle opened, const cli::StartOptions& options) {
  Viewer v;
  v.source = IndexedSource::create(std::move(opened));
  v.schema = empty_schema();
  auto empty = compile_for_schema(ViewSpec{}, v.schema);
  // The empty view has no needle, so the engine has nothing to refuse: "empty view compiles".
  if (!empty) std::terminate();
  v.install_view(std::move(*empty));
  v.scan = spawn_scan(v.source);
  v.time_format = options.time_format;
  v.selection = Selection(v.source->source->generation());
  v.watch_ = SourceWatch(v.now(), 0);
  v.resample();
  if (options.columns) v.apply_columns_option(*options.columns);
  v.apply_view(options.view.clone());
  // A start view that does not compile leaves its error shown and all rows in the window.
  if (v.request_id == 0) v.reset_window(WindowAnchor::at(0));
  v.watch_.length_changed(v.source->source->len());
  return v;
}

void Viewer::apply_columns_option(const std::vector<std::string>& names) {
  std::vector<Column> chosen;
  std::vector<std::string_view> unseen;
  for (const std::string& name : names) {
    if (trim_unicode_space(name).empty()) continue;
    auto named = column_from_name(schema, name);
    if (!named) {
      set_error(named.error().message());
      continue;
    }
    if (!named->seen) unseen.push_back(name);
    chosen.push_back(std::move(named->column));
  }
  if (chosen.empty()) return;
  if (std::none_of(chosen.begin(), chosen.end(), [](const Column& c) { return c.flex; })) {
    chosen.back().flex = true;
  }
  columns = std::move(chosen);
  user_columns = true;
  row_cache.clear();
  if (!unseen.empty()) {
    set_status_owned(fmt::format("not seen in sample (shown empty): {}", fmt::join(unseen, ", ")));
  }
}

void Viewer::set_status(std::string_view text) { set_status_owned(std::string(text)); }
void Viewer::set_error(std::string_view text) { set_error_owned(std::string(text)); }
void Viewer::set_status_owned(std::string text) { status_.set_info(std::move(text), now()); }
void Viewer::set_error_owned(std::string text) { status_.set_error(std::move(text), now()); }

void Viewer::set_clock(std::function<ViewerClock::time_point()> clock) {
  clock_ = std::move(clock);
  watch_.restart(now());
}

std::optional<CompiledViewHandle> Viewer::compile(const ViewSpec& wanted, bool report) {
  auto compiled = compile_for_schema(wanted, schema);
  if (compiled) return std::move(*compiled);
  if (report) set_error(compiled.error().message());
  return std::nullopt;
}

void Viewer::install_view(CompiledViewHandle compiled) {
  view = std::move(compiled);
  search_matcher.reset();
  if (view->raw_search()) {
    search_matcher = *view->raw_search();
  } else if (const auto& search = view->spec().search) {
    // The view compiled this needle already, so the engine accepts it.
    if (auto matcher = compile_needle(search->needle, search->case_sensitive)) {
      search_matcher = std::move(*matcher);
    }
  }
}

void Viewer::apply_view(ViewSpec wanted) {
  auto compiled = compile(wanted, true);
  if (!compiled) return;
  const bool rows_change = request_id == 0 || view_filter_key(spec) != view_filter_key(wanted);
  spec = std::move(wanted);
  install_view(std::move(*compiled));
  row_cache.clear();
  if (!rows_change) return;
  view_count.reset();
  if (filters_rows()) {
    view_count.emplace(spawn_count(source, std::make_shared<ViewFilter>(view)));
  }
  reset_window(WindowAnchor::at(window_.focus().value_or(0)));
}

void Viewer::set_level_filter(std::optional<LevelFilter> filter) {
  ViewSpec next = spec.clone();
  next.level = filter;
  apply_view(std::move(next));
  if (!filter) {
    set_status("all levels");
  } else {
    set_status_owned(fmt::format("level filter {}", level_filter_text(*filter)));
  }
}

void Viewer::toggle_level_mode() {
  if (!spec.level) {
    set_status("no level filter (press 2, 3 or L)");
    return;
  }
  LevelFilter other = *spec.level;
  other.mode = other.mode == LevelMode::kAtLeast ? LevelMode::kExactly : LevelMode::kAtLeast;
  set_level_filter(other);
}

void Viewer::set_columns(std::vector<Column> chosen) {
  if (chosen.empty()) {
    set_error("at least one column must stay visible");
    return;
  }
  columns = std::move(chosen);
  user_columns = true;
  first_column = std::min<std::uint64_t>(first_column, columns.size() - 1);
  row_cache.clear();
}

std::optional<std::uint64_t> Viewer::line_of_offset(std::uint64_t offset) {
  auto cached = row_cache.find(offset);
  if (cached != row_cache.end() && cached->second.line) return cached->second.line;
  auto line = source->index->line_of_offset(offset);
  if (!line || !*line) return std::nullopt;
  if (cached != row_cache.end()) cached->second.line = **line;
  return **line;
}

bool Viewer::resample() {
  watch_.sampling(now());
  auto sampled = sample_source(*source->source, time_format);
  if (!sampled) {
    set_error_owned(sampled.error().message());
    return false;
  }
  schema = std::move(sampled->schema);
  watch_.sampled(sampled->final);
  if (!user_columns) {
    columns = schema.default_columns;
    first_column = columns.empty() ? 0 : std::min<std::uint64_t>(first_column, columns.size() - 1);
  }
  row_cache.clear();
  if (auto compiled = compile(spec, false)) install_view(std::move(*compiled));
  return true;
}

JobRequest Viewer::job_request(bool use_selection, bool all_columns, ExportFormat format) const {
  JobRequest request{
      .columns = all_columns ? all_field_columns(schema) : columns,
      .time_format = time_format,
      .source_name = source->source->display_name(),
      .scope = use_selection ? JobScope::of_selection(selection.clone())
                             : JobScope::of_view(view, source->source->len()),
      .schema = std::make_shared<const SampledSchema>(schema),
      .format = format,
  };
  return request;
}

std::optional<JobRequest> Viewer::copy_request() const {
  JobRequest request = job_request(true, false, ExportFormat::kJsonl);
  if (!selection.empty()) return request;
  const std::optional<std::uint64_t> focus = window_.focus();
  if (!focus) return std::nullopt;
  // A mark needs only the record's identity; an empty selection never looks at the bytes.
  const std::uint64_t generation = source->source->generation();
  Selection single(generation);
  if (!single.toggle_mark(generation, ScanLine(std::string_view{}, *focus))) return std::nullopt;
  request.scope = JobScope::of_selection(std::move(single));
  return request;
}

}  // namespace kesa::tui
