// What the viewer shows of each row and which rows its view holds: the view spec and its
// compiled form, the matcher that marks search hits on screen, the sampled schema, the columns
// (the schema's defaults until the user chooses), the first column shown, the time format, and
// the cache of formatted rows (at most kRowCacheLimit, emptied whenever what a row shows
// changes).
//
// Owned by the `Viewer`, which decides when to compile, sample or choose; this part keeps the
// pieces consistent with one another. Interface thread only; the compiled view is shared
// read-only with the workers.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/table/cells.hpp"
#include "core/table/columns.hpp"
#include "core/table/schema_setup.hpp"
#include "core/time/timefmt.hpp"
#include "core/view/needle.hpp"
#include "core/view/view.hpp"

namespace kesa::tui {

namespace test {
struct ViewerPeer;
}

// Cached rows before the cache is emptied.
inline constexpr std::size_t kRowCacheLimit = 2000;

// What the row cache keeps of one record, so that redrawing a page reads nothing twice.
struct CachedRow {
  std::optional<std::uint64_t> line;
  std::shared_ptr<const RowCells> cells;
  bool hit = false;
  bool selected = false;
};

class ViewState {
 public:
  // The empty view over `schema` (which it compiles against), no columns until a sample or
  // the user gives them.
  static ViewState create(TimeFormat time_format, SampledSchema schema);

  const ViewSpec& spec() const { return spec_; }
  const CompiledViewHandle& view() const { return view_; }
  // The full-line search's matcher, else one for the field search's needle; none without a
  // search. Follows the compiled view.
  const std::optional<NeedleMatcher>& search_matcher() const { return search_matcher_; }
  const SampledSchema& schema() const { return schema_; }
  const std::vector<Column>& columns() const { return columns_; }
  bool user_columns() const { return user_columns_; }
  std::uint64_t first_column() const { return first_column_; }
  const TimeFormat& time_format() const { return time_format_; }
  // Whether the view hides lines (a level filter, a field filter, or matches-only with a search).
  bool filters_rows() const { return view_->spec().hides_rows(); }

  // Compiles `spec` against the schema's role keys.
  std::expected<CompiledViewHandle, ViewError> compile(const ViewSpec& spec) const;
  // Makes `spec`, compiled as `compiled`, the view; forgets the cached rows.
  void use_view(ViewSpec spec, CompiledViewHandle compiled);
  // What a re-sample keeps of this state: the user's columns, if chosen, and the first column.
  Resample resample_state() const;
  // A setup made against `spec()` (at start, or on a re-sample from `resample_state`): its
  // schema, columns and first column replace these, its columns are the user's when they are
  // named, and its view replaces the compiled view when it compiled (otherwise that stays).
  void adopt(SchemaSetup setup);
  // A new sample's schema, set up as a re-sample: the view is compiled again against its role
  // keys (kept as it was when that fails) and, unless the user chose the columns, its defaults
  // replace them.
  void adopt_schema(SampledSchema schema);
  // The user's columns (not empty): kept across samples from now on.
  void choose_columns(std::vector<Column> columns);
  // One column left or right, within the columns.
  void scroll_left();
  void scroll_right();

  // The cached row at `offset`, or null.
  CachedRow* cached_row(std::uint64_t offset);
  // Caches `row` at `offset`, emptying a full cache first.
  CachedRow& cache_row(std::uint64_t offset, CachedRow row);
  void forget_rows() { row_cache_.clear(); }
  std::size_t cached_rows() const { return row_cache_.size(); }

 private:
  friend struct test::ViewerPeer;  // drops single rows from the cache

  ViewState(TimeFormat time_format, SampledSchema schema, CompiledViewHandle view);
  void install(CompiledViewHandle compiled);
  void clamp_first_column();

  TimeFormat time_format_;
  SampledSchema schema_;
  ViewSpec spec_;
  CompiledViewHandle view_;
  std::optional<NeedleMatcher> search_matcher_;
  std::vector<Column> columns_;
  bool user_columns_ = false;
  std::uint64_t first_column_ = 0;
  std::unordered_map<std::uint64_t, CachedRow> row_cache_;
};

}  // namespace kesa::tui
