// The viewer: the terminal viewer's state for one opened source, in owned parts: the row window
// (row_window.hpp: the sorted line offsets around the focus), the view state (view_state.hpp:
// the view, the schema, the columns and the row cache), the source watch (source_watch.hpp) and
// the status line (status_line.hpp); beside them the selection and the workers that serve it
// ("kesa-scan" for filtered rows and match search, "kesa-count" for row and selection counts).
// Rows are read and formatted only for the page being drawn (`visible_rows`).
//
// Threads: everything here runs on the interface thread and nothing is shared except through the
// workers' own handles. Worker replies are only polled (`tick`), never waited for; an unfiltered
// view is filled on the calling thread in batches of at most FETCH_BATCH lines. Dropping the
// viewer stops its counts and releases its scan worker and its index.
//
// The App owns at most one `Viewer` (made with `Viewer::create`), asks it through the operations
// below (the keys, the prompts' answers, what copy and export act on), calls `tick` after every
// batch of input events and draws it with `draw_viewer_screen` (viewer_screen.hpp), which reads
// the parts through their const views.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/export/export.hpp"
#include "core/export/selection.hpp"
#include "core/record/record.hpp"
#include "core/source/line_index.hpp"
#include "core/source/source.hpp"
#include "core/table/cells.hpp"
#include "core/table/columns.hpp"
#include "core/table/sample.hpp"
#include "core/table/schema_setup.hpp"
#include "core/time/timefmt.hpp"
#include "core/view/needle.hpp"
#include "core/view/view.hpp"
#include "core/workers/count_worker.hpp"
#include "core/workers/search_worker.hpp"
#include "mode_inputs.hpp"
#include "tui/row_window.hpp"
#include "tui/source_watch.hpp"
#include "tui/status_line.hpp"
#include "tui/view_state.hpp"

namespace kesa::tui {

// A selection this large, or one still being counted, is cleared by u only after a question.
inline constexpr std::uint64_t SELECTION_CONFIRM_ROWS = 1000;

// Fixed status texts the App and the tests refer to.
inline constexpr std::string_view kNoActiveSearchText = "no active search (press / to search)";
inline constexpr std::string_view kHiddenLineText =
    "line {} is hidden by the current filter (1 shows all levels, f clears the field filter, M "
    "shows all rows)";

enum class SearchDirection : std::uint8_t { kForward, kBackward };

// One row of the page being drawn.
struct VisibleRow {
  std::optional<std::uint64_t> line;  // physical line number, once the index knows it
  std::shared_ptr<const RowCells> cells;
  std::uint64_t offset = 0;
  bool hit = false;       // the view's search hits this record
  bool selected = false;  // the record is in the selection
  bool in_range = false;  // between the range anchor and the focus while a range is made
};

struct SelectedCount {
  std::uint64_t count = 0;
  bool final = false;  // false: a lower bound while the count runs
  bool operator==(const SelectedCount&) const = default;
};

// What the u key does, decided by the viewer; the App opens the question for kAsk.
enum class ClearAnswer : std::uint8_t { kNothingSelected, kCleared, kAsk };

namespace test {
struct ViewerPeer;
}

class Viewer {
 public:
  // Opens the viewer on `source`: samples the source, applies --columns and the start view,
  // and fills the first window at offset 0. The index and the scan worker start with
  // `start_workers`, or with the first request for a scan (a filtering start view); a complete
  // source the index reads in one pass is indexed here when small, else its index starts here.
  static Viewer create(SourceHandle source, const cli::StartOptions& options);
  // Starts the index and the scan worker unless they run already. The App calls it once the
  // first screen is written, so neither competes with drawing it for the CPU and fresh memory;
  // `tick` calls it too.
  void start_workers();

  Viewer(Viewer&&) noexcept = default;
  Viewer& operator=(Viewer&&) noexcept = default;
  ~Viewer() = default;

  // ---- the parts, read-only ----
  const RowWindow& window() const { return window_; }
  const ViewState& view_state() const { return view_; }
  const StatusLine& status_line() const { return status_; }
  // The source's length last seen, its known problem, the sample's state.
  const SourceWatch& source_watch() const { return watch_; }
  const std::shared_ptr<IndexedSource>& source() const { return source_; }
  const Selection& selection() const { return selection_; }
  const ViewSpec& spec() const { return view_.spec(); }

  // ---- status messages (the only way anyone shows a message) ----
  void set_status(std::string_view text);
  void set_error(std::string_view text);
  void set_status_owned(std::string text);
  void set_error_owned(std::string text);
  // Esc's last step: answers whether there was a message.
  bool dismiss_status();

  // The viewer's idea of now: message times and the source watch's timers.
  ViewerClock::time_point now() const { return clock_(); }
  // Replaces the clock (tests age messages and timers with it); the watch's timers restart at
  // the new clock's now.
  void set_clock(std::function<ViewerClock::time_point()> clock);

  // ---- row window ----
  // Empties the window and fills it again at `anchor` (Home, End, a far match, a jump).
  void reset_window(WindowAnchor anchor);
  // Moves the focus `delta` rows (a page move moves the page too) and keeps the window filled.
  void move_focus(std::int64_t delta, bool page);
  // The body's height, written by whoever draws the rows; `clamp_scroll` keeps the focus on
  // the page after a change.
  void set_page_rows(std::uint64_t rows) { window_.set_page_rows(rows); }
  void clamp_scroll() { window_.clamp_scroll(); }
  // Whether the view hides lines (a level filter, a field filter, or matches-only with a search).
  bool filters_rows() const { return view_.filters_rows(); }
  bool fetching() const { return window_.fetching(); }
  // Bytes examined by the fetch or search under way.
  std::uint64_t scanned_bytes() const { return scanned_bytes_; }
  std::vector<VisibleRow> visible_rows();
  std::optional<std::uint64_t> line_of_offset(std::uint64_t offset);
  // The record at `offset` as `record_at` reads it (null past the end). The focused row's
  // record, once read for the page or for this, is kept until another takes its place, so that
  // opening it after the page was drawn reads and checks its line no second time; a line
  // without its LF yet is read again, since it may still grow.
  std::expected<std::shared_ptr<const ParsedRecord>, RecordError> record(std::uint64_t offset);

  // ---- views and columns ----
  void apply_view(ViewSpec spec);
  void set_level_filter(std::optional<LevelFilter> filter);
  void toggle_level_mode();
  void set_columns(std::vector<Column> columns);
  void column_left() { view_.scroll_left(); }
  void column_right() { view_.scroll_right(); }
  // Samples again; replaces the schema and, unless the user chose them, the columns.
  bool resample();
  // The rows the view holds while it filters: a lower bound until done; none for every line.
  std::optional<CountProgress> view_count() const;

  // ---- navigation ----
  void tick();
  void find_match(bool backward);
  void go_to_line(std::uint64_t line);
  std::optional<SearchDirection> pending_search() const { return pending_search_; }
  std::optional<std::uint64_t> pending_goto() const { return pending_goto_; }
  // Esc: stops a pending go-to-line or search; answers whether there was one.
  bool cancel_pending();

  // ---- selection actions ----
  void toggle_mark();
  void range_key();
  // Shift with an arrow: the range starts at the focus unless one is being made already.
  void anchor_range();
  // Esc: drops the range being made; answers whether there was one.
  bool cancel_range();
  std::optional<std::uint64_t> range_anchor() const { return range_anchor_; }
  void select_all();
  ClearAnswer clear_key();
  void clear_selection();
  SelectedCount selected_count() const;

  // ---- what copy and export act on ----
  JobRequest job_request(bool use_selection, bool all_columns, ExportFormat format) const;
  std::optional<JobRequest> copy_request() const;

 private:
  // Tests reach the parts through it to set up states no key reaches quickly.
  friend struct test::ViewerPeer;

  Viewer(std::shared_ptr<IndexedSource> source, ViewState view)
      : source_(std::move(source)), view_(std::move(view)) {}
  void run_fetches(const std::vector<FetchOrder>& orders);
  void fetch_rows(const FetchOrder& order);
  void fetch_immediately(const FetchOrder& order);
  void apply_scan_reply(const ScanReply& reply);
  void apply_search_reply(const ScanReply& reply);
  void keep_window();
  void abandon_search();
  void restart_selection_count();
  // Installs the start set-up: schema, columns (their warnings shown), then the start view.
  void start_with(SchemaSetup setup, const ViewSpec& start);
  void use_view(ViewSpec spec, CompiledViewHandle compiled);
  // The scan worker, started on first use.
  ScanHandle& scan();
  // The index thread, started once.
  void start_indexing();
  std::optional<CompiledViewHandle> compile(const ViewSpec& spec, bool report);

  std::shared_ptr<IndexedSource> source_;
  RowWindow window_;
  ViewState view_;
  StatusLine status_;
  SourceWatch watch_;
  std::function<ViewerClock::time_point()> clock_ = [] { return ViewerClock::now(); };

  Selection selection_{0};
  std::optional<std::uint64_t> range_anchor_;
  std::optional<std::uint64_t> pending_goto_;
  std::optional<SearchDirection> pending_search_;
  std::uint64_t scanned_bytes_ = 0;
  std::shared_ptr<const ParsedRecord> kept_record_;  // see record()
  // The records of long lines the last unfiltered fetch read whole, for the page drawn next,
  // which takes them instead of reading their lines again; the draw drops what it did not use.
  std::vector<ParsedRecord> fetched_records_;

  // The scan worker and the id of the window's requests: a reset or an abandoned search bumps
  // it, so late replies are recognised and dropped.
  ScanHandle scan_;
  bool scan_started_ = false;
  bool index_started_ = false;
  std::uint64_t request_id_ = 0;
  std::optional<OwnedCount> view_count_;
  std::optional<OwnedCount> selection_count_;
};

}  // namespace kesa::tui
