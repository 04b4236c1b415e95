/*
 * Keeps the viewer's spec, compiled view, search matcher, schema, columns and row cache
 * consistent. use_view, adopt, choose_columns and forget_rows each empty the row cache. install is
 * the one place that derives the search matcher from the compiled view, so the two always change
 * together.
 */
#include "tui/view_state.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/table/schema_setup.hpp"

namespace kesa::tui {

ViewState ViewState::create(TimeFormat time_format, SampledSchema schema) {
  auto empty = compile_for_schema(ViewSpec{}, schema);
  // The empty view has no needle, so the engine has nothing to refuse: "empty view compiles".
  if (!empty) std::terminate();
  return ViewState(std::move(time_format), std::move(schema), std::move(*empty));
}

ViewState::ViewState(TimeFormat time_format, SampledSchema schema, CompiledViewHandle view)
    : time_format_(std::move(time_format)), schema_(std::move(schema)) {
  install(std::move(view));
}

std::expected<CompiledViewHandle, ViewError> ViewState::compile(const ViewSpec& spec) const {
  return compile_for_schema(spec, schema_);
}

void ViewState::install(CompiledViewHandle compiled) {
  view_ = std::move(compiled);
  // The old matcher is dropped first, so a view without a search shows no hits.
  search_matcher_.reset();
  // The raw search's matcher wins; the field needle is compiled only without one.
  if (view_->raw_search()) {
    search_matcher_ = *view_->raw_search();
  } else if (const auto& search = view_->spec().search) {
    // The view compiled this needle already, so the engine accepts it.
    if (auto matcher = compile_needle(search->needle, search->case_sensitive)) {
      search_matcher_ = std::move(*matcher);
    }
  }
}

void ViewState::use_view(ViewSpec spec, CompiledViewHandle compiled) {
  spec_ = std::move(spec);
  install(std::move(compiled));
  row_cache_.clear();
}

Resample ViewState::resample_state() const {
  Resample state;
  if (user_columns_) state.user_columns = columns_;
  state.first_column = first_column_;
  return state;
}

void ViewState::adopt(SchemaSetup setup) {
  schema_ = std::move(setup.schema);
  columns_ = std::move(setup.columns);
  user_columns_ = setup.named;
  first_column_ = setup.first_column;
  row_cache_.clear();
  // Without a view in the setup, the current view and its matcher stay.
  if (setup.view) install(std::move(*setup.view));
}

void ViewState::adopt_schema(SampledSchema schema) {
  // Only sampling a source can fail.
  adopt(std::move(
      *set_up_start(std::move(schema), time_format_, spec_, std::nullopt, {}, resample_state())));
}

void ViewState::choose_columns(std::vector<Column> columns) {
  columns_ = std::move(columns);
  user_columns_ = true;
  clamp_first_column();
  row_cache_.clear();
}

void ViewState::clamp_first_column() {
  // With 3 columns and first_column_ 5 it becomes 2; with none, 0, so size() - 1 is never taken on
  // an empty vector.
  first_column_ =
      columns_.empty() ? 0 : std::min<std::uint64_t>(first_column_, columns_.size() - 1);
}

void ViewState::scroll_left() {
  if (first_column_ > 0) --first_column_;
  clamp_first_column();
}

void ViewState::scroll_right() {
  // At column 2 of 3 this steps to 3, and the clamp brings it back to 2.
  ++first_column_;
  clamp_first_column();
}

CachedRow* ViewState::cached_row(std::uint64_t offset) {
  auto it = row_cache_.find(offset);
  return it == row_cache_.end() ? nullptr : &it->second;
}

CachedRow& ViewState::cache_row(std::uint64_t offset, CachedRow row) {
  // A full cache is dropped whole, even when `offset` is already cached.
  if (row_cache_.size() >= kRowCacheLimit) row_cache_.clear();
  return row_cache_.insert_or_assign(offset, std::move(row)).first->second;
}

}  // namespace kesa::tui
