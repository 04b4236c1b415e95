// The selection keys (Space, v, Ctrl+A, u) on the viewer's `Selection`, the background count of
// what is selected, and the last steps of the Esc chain. No key scans the source here: a
// selection of marks alone is counted exactly at once, anything else by a "kesa-count" thread.
#include <memory>

#include "core/record/record.hpp"
#include "tui/viewer.hpp"

namespace kesa::tui {

void Viewer::toggle_mark() {
  const std::optional<std::uint64_t> focus = window_.focus();
  if (!focus) return;
  const Source& src = *source_->source;
  auto record = record_at(src, src.generation(), *focus);
  if (!record || !*record) return;
  const ParsedRecord& parsed = **record;
  // A range's filter may need the record's fields to decide whether it is inside.
  auto toggled = selection_.toggle_mark(src.generation(),
                                        ScanLine(parsed.raw, parsed.offset, parsed.raw_truncated));
  if (!toggled) {
    set_error_owned(toggled.error().message());
    return;
  }
  restart_selection_count();
}

void Viewer::range_key() {
  const std::optional<std::uint64_t> focus = window_.focus();
  if (!focus) return;
  if (!range_anchor_) {
    range_anchor_ = focus;
    set_status("range started: move, then v to select it (Esc cancels)");
    return;
  }
  const std::uint64_t first = *range_anchor_;
  range_anchor_.reset();
  auto added = selection_.add_range(source_->source->generation(), first, *focus,
                                    filters_rows() ? view_.view() : CompiledViewHandle{});
  if (!added) {
    set_error_owned(added.error().message());
    return;
  }
  restart_selection_count();
  set_status("range selected");
}

void Viewer::select_all() {
  const Source& src = *source_->source;
  const std::uint64_t upto = src.len();
  auto added = selection_.select_view(src.generation(), view_.view(), upto);
  if (!added) {
    set_error_owned(added.error().message());
    return;
  }
  restart_selection_count();
  set_status(filters_rows() ? "selected all rows matching the current filter (snapshot)"
                            : "selected all rows");
}

ClearAnswer Viewer::clear_key() {
  if (selection_.empty()) {
    set_status("nothing is selected");
    return ClearAnswer::kNothingSelected;
  }
  const SelectedCount selected = selected_count();
  if (selected.final && selected.count <= SELECTION_CONFIRM_ROWS) {
    clear_selection();
    return ClearAnswer::kCleared;
  }
  return ClearAnswer::kAsk;
}

void Viewer::clear_selection() {
  selection_.clear();
  range_anchor_.reset();
  restart_selection_count();
  set_status("selection cleared");
}

SelectedCount Viewer::selected_count() const {
  if (auto marked = selection_.marked_only_count()) return {*marked, true};
  if (!selection_count_) return {0, false};
  const CountProgress progress = selection_count_->read();
  return {progress.count, progress.done};
}

void Viewer::restart_selection_count() {
  view_.forget_rows();
  std::optional<OwnedCount> next;
  if (!selection_.ranges().empty() || !selection_.snapshots().empty()) {
    auto shared = std::make_shared<const Selection>(selection_.clone());
    next.emplace(start_owned_count(source_, std::make_shared<SelectionFilter>(std::move(shared))));
  }
  selection_count_ = std::move(next);
}

bool Viewer::cancel_pending() {
  if (pending_goto_) {
    pending_goto_.reset();
    set_status("cancelled");
    return true;
  }
  if (pending_search_) {
    pending_search_.reset();
    // Stop the worker too, so a long search does not keep scanning for nobody.
    abandon_search();
    set_status("cancelled");
    return true;
  }
  return false;
}

void Viewer::anchor_range() {
  if (!range_anchor_) range_anchor_ = window_.focus();
}

bool Viewer::cancel_range() {
  if (!range_anchor_) return false;
  range_anchor_.reset();
  return true;
}

}  // namespace kesa::tui
