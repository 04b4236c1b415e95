/*
 * Implements the `Selection` edits and queries over record offsets. `contains` decides in a fixed
 * order: an exclusion always wins, then a mark, then any range whose bounds hold the offset (and
 * whose filter passes), then any snapshot below its `upto`. Every edit first compares the caller's
 * generation with the selection's and refuses on a mismatch. The edits also adjust `excluded_`, so
 * that later `contains` answers follow the edit. `scan_bounds` turns the marks, ranges and
 * snapshots into one byte window for a scan.
 */
#include "core/export/selection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace kesa {

SelectionError SelectionError::too_many_marks() {
  // The limit is formatted in from `MAX_MARKS`, so the text follows the constant.
  return {fmt::format("at most {} individual marks; use a range (v) or Ctrl+A", MAX_MARKS)};
}

SelectionError SelectionError::too_many_snapshots() {
  return {fmt::format("at most {} filter selections", MAX_SNAPSHOTS)};
}

// Compares specs, not handles, so two views compiled separately from equal specs count as the
// same.
bool same_view(const CompiledView& a, const CompiledView& b) { return a.spec() == b.spec(); }

bool Selection::contains(const ScanLine& line) const {
  const std::uint64_t offset = line.offset;
  if (excluded_.contains(offset)) return false;
  if (marks_.contains(offset)) return true;
  for (const SelectionRange& range : ranges_) {
    if (range.start <= offset && offset <= range.end) {
      // The filter view is evaluated only after the cheap byte-bound test passes.
      if (!range.filter || range.filter->matches(line)) return true;
    }
  }
  for (const ViewSnapshot& snapshot : snapshots_) {
    // `upto` is exclusive: a line starting exactly at `upto` is outside the snapshot.
    if (offset < snapshot.upto && snapshot.view->matches(line)) return true;
  }
  return false;
}

std::expected<bool, SelectionError> Selection::toggle_mark(std::uint64_t generation,
                                                           const ScanLine& line) {
  if (generation != generation_) return std::unexpected(SelectionError::source_changed());
  const std::uint64_t offset = line.offset;
  // Unmarking drops the mark. If a range or snapshot still covers the record, it is excluded so
  // that it really leaves the selection.
  if (contains(line)) {
    marks_.erase(offset);
    if (contains(line)) excluded_.insert(offset);
    return false;
  }
  // Any exclusion is lifted first. If a range or snapshot then covers the record, that is enough,
  // and no mark is spent against `MAX_MARKS`.
  excluded_.erase(offset);
  if (contains(line)) return true;
  if (marks_.size() >= MAX_MARKS) {
    return std::unexpected(SelectionError::too_many_marks());
  }
  marks_.insert(offset);
  return true;
}

std::expected<void, SelectionError> Selection::select_view(std::uint64_t generation,
                                                           CompiledViewHandle view,
                                                           std::uint64_t upto) {
  if (generation != generation_) {
    return std::unexpected(SelectionError::source_changed());
  }
  for (const ViewSnapshot& snapshot : snapshots_) {
    // Selecting the same view up to the same length again changes nothing, not even the
    // exclusions.
    if (snapshot.upto == upto && same_view(*snapshot.view, *view)) return {};
  }
  if (snapshots_.size() >= MAX_SNAPSHOTS) {
    return std::unexpected(SelectionError::too_many_snapshots());
  }
  // A new snapshot lifts every exclusion, including ones outside its own bounds.
  excluded_.clear();
  snapshots_.push_back({std::move(view), upto});
  return {};
}

std::expected<void, SelectionError> Selection::add_range(std::uint64_t generation,
                                                         std::uint64_t first, std::uint64_t last,
                                                         CompiledViewHandle filter) {
  if (generation != generation_) {
    return std::unexpected(SelectionError::source_changed());
  }
  std::uint64_t lo = std::min(first, last);
  std::uint64_t hi = std::max(first, last);
  // Exclusions inside [lo, hi] are lifted, so the new range selects those records again.
  excluded_.erase(excluded_.lower_bound(lo), excluded_.upper_bound(hi));
  // A filter that hides no rows selects the same records as no filter, so it is dropped; the range
  // can then merge with other unfiltered ranges.
  if (filter && !filter->spec().hides_rows()) filter.reset();
  // Filtered ranges are appended as they are and never merged.
  if (filter) {
    ranges_.push_back({lo, hi, std::move(filter)});
    return {};
  }

  auto overlaps = [&](const SelectionRange& r) {
    // Bounds are inclusive, and `lo`/`hi` are captured by reference, so later tests use the
    // widened interval. Ranges [10,20] and [21,30] do not overlap and are not merged.
    return !r.filter && r.start <= hi && lo <= r.end;
  };
  auto first_overlap = std::find_if(ranges_.begin(), ranges_.end(), overlaps);
  if (first_overlap != ranges_.end()) {
    // Absorb the first overlapping range, then every later one that overlaps the widened
    // interval; the others keep their order.
    std::vector<SelectionRange> kept(ranges_.begin(), first_overlap);
    lo = std::min(lo, first_overlap->start);
    hi = std::max(hi, first_overlap->end);
    // Example: ranges [0,5], [10,20], [30,40] and a new [15,35]. [10,20] widens the interval to
    // [10,35], [30,40] then widens it to [10,40], and the result is [0,5], [10,40].
    for (auto it = std::next(first_overlap); it != ranges_.end(); ++it) {
      if (overlaps(*it)) {
        lo = std::min(lo, it->start);
        hi = std::max(hi, it->end);
      } else {
        kept.push_back(std::move(*it));
      }
    }
    ranges_ = std::move(kept);
  }
  ranges_.push_back({lo, hi, nullptr});
  return {};
}

std::optional<std::uint64_t> Selection::marked_only_count() const {
  // With ranges or snapshots present, the count would need a scan of the source.
  if (!ranges_.empty() || !snapshots_.empty()) return std::nullopt;
  if (excluded_.empty()) return marks_.size();
  return static_cast<std::uint64_t>(std::count_if(
      marks_.begin(), marks_.end(), [&](std::uint64_t m) { return !excluded_.contains(m); }));
}

void Selection::clear() {
  ranges_.clear();
  snapshots_.clear();
  marks_.clear();
  excluded_.clear();
}

std::pair<std::uint64_t, std::uint64_t> Selection::scan_bounds() const {
  // Starts from an inverted window, so that whatever is present can only shrink `start` and grow
  // `end`.
  std::uint64_t start = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t end = 0;
  if (!marks_.empty()) {
    start = std::min(start, *marks_.begin());
    // Marks and range ends are line starts, so one is added to make the end exclusive.
    end = std::max(end, *marks_.rbegin() + 1);
  }
  for (const SelectionRange& range : ranges_) {
    start = std::min(start, range.start);
    end = std::max(end, range.end + 1);
  }
  for (const ViewSnapshot& snapshot : snapshots_) end = std::max(end, snapshot.upto);
  if (!snapshots_.empty()) {
    // A snapshot covers lines from the source's beginning, so the window must start at 0.
    start = 0;
  } else {
    // With nothing selected, `start` is still the maximum, and this clamps it to `end` (0), giving
    // (0, 0). Example: marks {5, 9} and range [20, 30] give [5, 31).
    start = std::min(start, end);
  }
  return {start, end};
}

// Uses the private copy constructor, so copying happens only through `clone`.
Selection Selection::clone() const { return Selection(*this); }

}  // namespace kesa
