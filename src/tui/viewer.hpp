// The viewer: the terminal viewer's state for one opened source. It owns the columns and time
// format of the table, the view in use and its compiled form, the selection, the workers that
// serve it ("kesa-scan" for filtered rows and match search, "kesa-count" for row and selection
// counts), the status message, and the row window: a bounded, sorted list of the line offsets
// around the focus. Rows are read and formatted only for the page being drawn (`visible_rows`),
// through a row cache of at most 2000 entries.
//
// Threads: everything here runs on the interface thread and nothing is shared except through the
// workers' own handles. Worker replies are only polled (`tick`), never waited for; an unfiltered
// view is filled on the calling thread in batches of at most FETCH_BATCH lines. Dropping the
// viewer stops its counts and releases its scan worker and its index.
//
// The App owns at most one `Viewer` (made with `Viewer::create`), forwards table keys to the
// operations below, calls `tick` after every batch of input events and draws it with
// `draw_viewer_screen` (viewer_screen.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/export/export.hpp"
#include "core/export/selection.hpp"
#include "core/source/line_index.hpp"
#include "core/source/source.hpp"
#include "core/table/cells.hpp"
#include "core/table/columns.hpp"
#include "core/time/timefmt.hpp"
#include "core/view/needle.hpp"
#include "core/view/view.hpp"
#include "core/workers/count_worker.hpp"
#include "core/workers/search_worker.hpp"
#include "modes.hpp"
#include "tui/row_window.hpp"
#include "tui/source_watch.hpp"
#include "tui/status_line.hpp"

namespace kesa::tui {

// Cached rows before the cache is emptied.
inline constexpr std::size_t kRowCacheLimit = 2000;
// A selection this large, or one still being counted, is cleared by u only after a question.
inline constexpr std::uint64_t SELECTION_CONFIRM_ROWS = 1000;

// Fixed status texts the App and the tests refer to.
inline constexpr std::string_view kNoActiveSearchText = "no active search (press / to search)";
inline constexpr std::string_view kHiddenLineText =
    "line {} is hidden by the current filter (1 shows all levels, f clears the field filter, M "
    "shows all rows)";

enum class SearchDirection : std::uint8_t { kForward, kBackward };

// What the row cache keeps of one record, so that redrawing a page reads nothing twice.
struct CachedRow {
  std::optional<std::uint64_t> line;
  std::shared_ptr<const RowCells> cells;
  bool hit = false;
  bool selected = false;
};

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

// A count thread owned by the viewer: stopped when replaced or dropped.
class OwnedCount {
 public:
  OwnedCount() = default;
  explicit OwnedCount(CountHandle handle) : handle_(std::move(handle)) {}
  OwnedCount(OwnedCount&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  OwnedCount& operator=(OwnedCount&& other) noexcept;
  OwnedCount(const OwnedCount&) = delete;
  OwnedCount& operator=(const OwnedCount&) = delete;
  ~OwnedCount() { stop(); }

  // The progress so far; a lock held only for the copy.
  CountProgress read() const {
    return handle_.progress ? handle_.progress->get() : CountProgress{};
  }

 private:
  void stop();
  CountHandle handle_;
};

namespace test {
struct ViewerPeer;
}

class Viewer {
 public:
  // Opens the viewer on `source`: starts the index and the scan worker, samples the source,
  // applies --columns and the start view, and fills the first window at offset 0.
  static Viewer create(SourceHandle source, const cli::StartOptions& options);

  Viewer(Viewer&&) noexcept = default;
  Viewer& operator=(Viewer&&) noexcept = default;
  ~Viewer() = default;

  // ---- status messages (the only way anyone shows a message) ----
  void set_status(std::string_view text);
  void set_error(std::string_view text);
  void set_status_owned(std::string text);
  void set_error_owned(std::string text);
  const StatusLine& status_line() const { return status_; }

  // ---- row window ----
  const RowWindow& window() const { return window_; }
  // Empties the window and fills it again at `anchor` (Home, End, a far match, a jump).
  void reset_window(WindowAnchor anchor);
  // Moves the focus `delta` rows (a page move moves the page too) and keeps the window filled.
  void move_focus(std::int64_t delta, bool page);
  // The body's height, written by whoever draws the rows; `clamp_scroll` keeps the focus on
  // the page after a change.
  void set_page_rows(std::uint64_t rows) { window_.set_page_rows(rows); }
  void clamp_scroll() { window_.clamp_scroll(); }
  // Whether the view hides lines (a level filter, a field filter, or matches-only with a search).
  bool filters_rows() const { return view->spec().hides_rows(); }
  bool fetching() const { return window_.fetching(); }

  // ---- views and columns ----
  void apply_view(ViewSpec spec);
  void set_level_filter(std::optional<LevelFilter> filter);
  void toggle_level_mode();
  void set_columns(std::vector<Column> columns);
  std::optional<std::uint64_t> line_of_offset(std::uint64_t offset);
  // Samples again; replaces the schema and, unless the user chose them, the columns.
  bool resample();

  // ---- navigation ----
  void tick();
  void find_match(bool backward);
  void go_to_line(std::uint64_t line);
  std::vector<VisibleRow> visible_rows();

  // ---- selection actions ----
  void toggle_mark();
  void range_key();
  void select_all();
  ClearAnswer clear_key();
  void clear_selection();
  SelectedCount selected_count() const;
  void restart_selection_count();
  bool cancel_pending();
  bool dismiss_status();

  // ---- what copy and export act on ----
  JobRequest job_request(bool use_selection, bool all_columns, ExportFormat format) const;
  std::optional<JobRequest> copy_request() const;

  // The viewer's idea of now: message times and the source watch's timers.
  ViewerClock::time_point now() const { return clock_(); }
  // Replaces the clock (tests age messages and timers with it); the watch's timers restart at
  // the new clock's now.
  void set_clock(std::function<ViewerClock::time_point()> clock);
  // The source's length last seen, its known problem, the sample's state.
  const SourceWatch& source_watch() const { return watch_; }

  // ---- position ----
  std::uint64_t request_id = 0;
  std::optional<std::uint64_t> range_anchor;
  std::optional<std::uint64_t> pending_goto;
  std::optional<SearchDirection> pending_search;
  std::uint64_t scanned_bytes = 0;
  std::uint64_t first_column = 0;

  // ---- content ----
  std::shared_ptr<IndexedSource> source;
  SampledSchema schema;
  std::vector<Column> columns;
  TimeFormat time_format;
  Selection selection{0};
  ViewSpec spec;
  CompiledViewHandle view;
  // What the screen marks in rows the search hits: the full-line search's matcher, else one
  // for the field search's needle; none without a search. Follows `view`.
  std::optional<NeedleMatcher> search_matcher;
  std::unordered_map<std::uint64_t, CachedRow> row_cache;
  bool user_columns = false;

  // ---- workers and housekeeping ----
  ScanHandle scan;
  std::optional<OwnedCount> view_count;
  std::optional<OwnedCount> selection_count;

 private:
  // Tests reach the parts through it to set up states no key reaches quickly.
  friend struct test::ViewerPeer;

  Viewer() = default;
  void run_fetches(const std::vector<FetchOrder>& orders);
  void fetch_rows(const FetchOrder& order);
  void fetch_immediately(const FetchOrder& order);
  void apply_scan_reply(const ScanReply& reply);
  void apply_search_reply(const ScanReply& reply);
  void keep_window();
  void abandon_search();
  void apply_columns_option(const std::vector<std::string>& names);
  std::optional<CompiledViewHandle> compile(const ViewSpec& spec, bool report);
  void install_view(CompiledViewHandle compiled);

  RowWindow window_;
  std::function<ViewerClock::time_point()> clock_ = [] { return ViewerClock::now(); };
  StatusLine status_;
  SourceWatch watch_;
};

}  // namespace kesa::tui
