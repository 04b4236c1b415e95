// The viewer's construction, messages, view and column changes, line numbers, re-sampling and
// the requests that copy and export act on. The fetches of the row window and the page of rows
// are in viewer_rows.cpp, navigation and the tick in viewer_navigation.cpp, the selection keys
// in selection_actions.cpp.
#include "tui/viewer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "core/table/sample.hpp"
#include "core/table/schema_setup.hpp"
#include "tui/table_layout.hpp"

namespace kesa::tui {
namespace {

// A source this small is indexed before the first screen, on the calling thread: a read of at
// most 64 pages.
constexpr std::uint64_t kIndexAtOnceBytes = 256 * 1024;

// The viewer reads --columns more kindly than the other modes: blank names are skipped, the last
// column takes the spare width, and what the others drop silently is shown.
constexpr StartRules kViewerStart{.settle = {},
                                  .names = {.skip_blank_names = true, .flex_last = true}};

}  // namespace

Viewer Viewer::create(SourceHandle opened, const cli::StartOptions& options) {
  // Sampled before the index and scan threads start, which would compete for the same reads;
  // they start once the first screen is drawn (start_workers). A complete source that the
  // index reads in one pass is the exception, as the first screen shows its line count when it
  // is known: a small one is indexed here, a larger one while the first screen is made.
  auto setup = set_up_start(std::cref(*opened), options.time_format, options.view, options.columns,
                            kViewerStart);
  const bool complete = opened->is_complete();
  const std::uint64_t len = opened->len();
  Viewer v(IndexedSource::create_unstarted(std::move(opened)),
           ViewState::create(options.time_format, empty_schema()));
  if (complete && len <= kIndexAtOnceBytes) {
    v.index_started_ = true;
    index_now(*v.source_->index);
  } else if (complete && len <= kIndexPassBytes) {
    v.start_indexing();
  }
  v.selection_ = Selection(v.source_->source->generation());
  v.watch_ = SourceWatch(v.now(), 0);
  if (setup) {
    v.watch_.sampled(setup->final);
  } else {
    // The table starts on the empty schema; the next re-sample tries again.
    v.set_error_owned(setup.error().message());
    setup = set_up_start(v.view_.schema(), options.time_format, options.view, options.columns,
                         kViewerStart);
  }
  v.start_with(std::move(*setup), options.view);
  // A start view that does not compile leaves its error shown and all rows in the window.
  if (v.request_id_ == 0) v.reset_window(WindowAnchor::at(0));
  v.watch_.length_changed(v.source_->source->len());
  return v;
}

void Viewer::start_workers() {
  start_indexing();
  (void)scan();
}

void Viewer::start_indexing() {
  if (index_started_) return;
  index_started_ = true;
  start_index(source_->index);
}

ScanHandle& Viewer::scan() {
  if (!scan_started_) {
    scan_started_ = true;
    scan_ = spawn_scan(source_);
  }
  return scan_;
}

void Viewer::start_with(SchemaSetup setup, const ViewSpec& start) {
  // The state takes the schema and the columns under the view it has, the empty one; the start
  // view is used below once it compiled.
  auto start_view = std::exchange(setup.view, compile_for_schema(view_.spec(), setup.schema));
  const std::vector<ColumnWarning> warnings = std::move(setup.warnings);
  view_.adopt(std::move(setup));
  std::vector<std::string_view> unseen;
  for (const ColumnWarning& warning : warnings) {
    if (warning.kind == ColumnWarning::kUnseen) {
      unseen.push_back(warning.name);
    } else if (warning.error) {
      set_error(warning.error->text);
    }
  }
  if (!unseen.empty()) {
    set_status_owned(fmt::format("not seen in sample (shown empty): {}", fmt::join(unseen, ", ")));
  }
  if (!start_view) {
    set_error(start_view.error().message());
    return;
  }
  use_view(start.clone(), std::move(*start_view));
}

void Viewer::set_status(std::string_view text) { set_status_owned(std::string(text)); }
void Viewer::set_error(std::string_view text) { set_error_owned(std::string(text)); }
void Viewer::set_status_owned(std::string text) { status_.set_info(std::move(text), now()); }
void Viewer::set_error_owned(std::string text) { status_.set_error(std::move(text), now()); }
bool Viewer::dismiss_status() { return status_.dismiss(); }

void Viewer::set_clock(std::function<ViewerClock::time_point()> clock) {
  clock_ = std::move(clock);
  watch_.restart(now());
}

std::optional<CompiledViewHandle> Viewer::compile(const ViewSpec& wanted, bool report) {
  auto compiled = view_.compile(wanted);
  if (compiled) return std::move(*compiled);
  if (report) set_error(compiled.error().message());
  return std::nullopt;
}

void Viewer::apply_view(ViewSpec wanted) {
  auto compiled = compile(wanted, true);
  if (!compiled) return;
  use_view(std::move(wanted), std::move(*compiled));
}

void Viewer::use_view(ViewSpec wanted, CompiledViewHandle compiled) {
  const bool rows_change =
      request_id_ == 0 || view_filter_key(view_.spec()) != view_filter_key(wanted);
  view_.use_view(std::move(wanted), std::move(compiled));
  if (!rows_change) return;
  view_count_.reset();
  if (filters_rows()) {
    view_count_.emplace(start_owned_count(source_, std::make_shared<ViewFilter>(view_.view())));
  }
  reset_window(WindowAnchor::at(window_.focus().value_or(0)));
}

std::optional<CountProgress> Viewer::view_count() const {
  if (!view_count_) return std::nullopt;
  return view_count_->read();
}

void Viewer::set_level_filter(std::optional<LevelFilter> filter) {
  ViewSpec next = view_.spec().clone();
  next.level = filter;
  apply_view(std::move(next));
  if (!filter) {
    set_status("all levels");
  } else {
    set_status_owned(fmt::format("level filter {}", level_filter_text(*filter)));
  }
}

void Viewer::toggle_level_mode() {
  if (!view_.spec().level) {
    set_status("no level filter (press 2, 3 or L)");
    return;
  }
  LevelFilter other = *view_.spec().level;
  other.mode = other.mode == LevelMode::kAtLeast ? LevelMode::kExactly : LevelMode::kAtLeast;
  set_level_filter(other);
}

void Viewer::set_columns(std::vector<Column> chosen) {
  if (chosen.empty()) {
    set_error("at least one column must stay visible");
    return;
  }
  view_.choose_columns(std::move(chosen));
}

std::optional<std::uint64_t> Viewer::line_of_offset(std::uint64_t offset) {
  CachedRow* cached = view_.cached_row(offset);
  if (cached && cached->line) return cached->line;
  auto line = source_->index->line_of_offset(offset);
  if (!line || !*line) return std::nullopt;
  if (cached) cached->line = **line;
  return **line;
}

bool Viewer::resample() {
  watch_.sampling(now());
  Resample current = view_.resample_state();
  current.final = watch_.sample_final();
  auto setup = set_up_start(std::cref(*source_->source), view_.time_format(), view_.spec(),
                            std::nullopt, kViewerStart, std::move(current));
  if (!setup) {
    set_error_owned(setup.error().message());
    return false;
  }
  watch_.sampled(setup->final);
  view_.adopt(std::move(*setup));
  return true;
}

JobRequest Viewer::job_request(bool use_selection, bool all_columns, ExportFormat format) const {
  const SampledSchema& schema = view_.schema();
  JobRequest request{
      .columns = all_columns ? all_field_columns(schema) : view_.columns(),
      .time_format = view_.time_format(),
      .source_name = source_->source->display_name(),
      .scope = use_selection ? JobScope::of_selection(selection_.clone())
                             : JobScope::of_view(view_.view(), source_->source->len()),
      .schema = std::make_shared<const SampledSchema>(schema),
      .format = format,
  };
  return request;
}

std::optional<JobRequest> Viewer::copy_request() const {
  JobRequest request = job_request(true, false, ExportFormat::kJsonl);
  if (!selection_.empty()) return request;
  const std::optional<std::uint64_t> focus = window_.focus();
  if (!focus) return std::nullopt;
  // A mark needs only the record's identity; an empty selection never looks at the bytes.
  const std::uint64_t generation = source_->source->generation();
  Selection single(generation);
  if (!single.toggle_mark(generation, ScanLine(std::string_view{}, *focus))) return std::nullopt;
  request.scope = JobScope::of_selection(std::move(single));
  return request;
}

}  // namespace kesa::tui
