// The selection model: a set of records of one opened source, held as record identities (line
// start offsets), never as copies of rows. Built from individual marks, ranges between two
// records (optionally restricted to the rows of a view), snapshots of a whole view up to a frozen
// length (select all), and exclusions that take single records out of ranges and snapshots.
//
// A `Selection` has no lock. Its owner (the terminal viewer's thread, or browser mode under the
// lock of its selection store) changes it on one thread; work on other threads gets a `clone`,
// owned by the job or shared read-only (`SelectionFilter`). The compiled views inside are
// immutable and shared. The selection never reads the source: callers hand it generations,
// offsets and scanned lines.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/scan/scan.hpp"
#include "core/view/view.hpp"

namespace kesa {

inline constexpr std::size_t MAX_MARKS = 100000;
inline constexpr std::size_t MAX_SNAPSHOTS = 32;

// Why a selection refused a change; every caller shows the text as it is.
struct SelectionError {
  std::string text;

  // "at most 100000 individual marks; use a range (v) or Ctrl+A"
  static SelectionError too_many_marks();
  // "at most 32 filter selections"
  static SelectionError too_many_snapshots();
  // "the source changed; reselect"
  static SelectionError source_changed() { return {"the source changed; reselect"}; }

  const std::string& message() const { return text; }
  bool operator==(const SelectionError&) const = default;
};

// The records whose lines start in [start, end], both line starts; with a filter only those that
// pass it.
struct SelectionRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  CompiledViewHandle filter;  // null: unfiltered
};

// Every record whose line starts below `upto` and that passes `view`.
struct ViewSnapshot {
  CompiledViewHandle view;
  std::uint64_t upto = 0;
};

class Selection {
 public:
  explicit Selection(std::uint64_t generation) : generation_(generation) {}

  // Copies are explicit (`clone`); moves are free.
  Selection(Selection&&) = default;
  Selection& operator=(Selection&&) = default;

  std::uint64_t generation() const { return generation_; }
  const std::vector<SelectionRange>& ranges() const { return ranges_; }
  const std::vector<ViewSnapshot>& snapshots() const { return snapshots_; }
  const std::set<std::uint64_t>& marks() const { return marks_; }
  const std::set<std::uint64_t>& excluded() const { return excluded_; }

  // Whether the record of `line` is selected. Does not check the generation. Evaluates a view
  // only for ranges and snapshots whose byte bounds hold the offset.
  bool contains(const ScanLine& line) const;

  // Marks or unmarks the record of `line`; answers whether it is selected afterwards.
  std::expected<bool, SelectionError> toggle_mark(std::uint64_t generation, const ScanLine& line);
  // Adds a snapshot of `view` over the first `upto` bytes (the source's current length).
  std::expected<void, SelectionError> select_view(std::uint64_t generation, CompiledViewHandle view,
                                                  std::uint64_t upto);
  // Adds the range between the records at `first` and `last` (either order); `filter` is the
  // view active when the range was made, kept only when it hides rows.
  std::expected<void, SelectionError> add_range(std::uint64_t generation, std::uint64_t first,
                                                std::uint64_t last, CompiledViewHandle filter);

  // The exact number of selected records when there are only marks; none otherwise.
  std::optional<std::uint64_t> marked_only_count() const;
  // Removes marks, ranges, snapshots and exclusions; keeps the generation.
  void clear();
  // A half-open byte interval holding the line start of every selected record; (0, 0) when
  // the selection is empty.
  std::pair<std::uint64_t, std::uint64_t> scan_bounds() const;
  // An independent copy: lists and sets copied, compiled views shared.
  Selection clone() const;

  bool empty() const { return marks_.empty() && ranges_.empty() && snapshots_.empty(); }

 private:
  Selection(const Selection&) = default;

  std::vector<SelectionRange> ranges_;
  std::vector<ViewSnapshot> snapshots_;
  std::uint64_t generation_;
  std::set<std::uint64_t> marks_;
  std::set<std::uint64_t> excluded_;
};

// Whether two compiled views were compiled from equal view specs.
bool same_view(const CompiledView& a, const CompiledView& b);

// The predicate of a selection: answers `Selection::contains` for each line. Holds a shared,
// read-only clone, so counting threads may test it while the owner edits its own selection.
class SelectionFilter final : public RecordPredicate {
 public:
  explicit SelectionFilter(std::shared_ptr<const Selection> selection)
      : selection_(std::move(selection)) {}
  bool test(const ScanLine& line) override { return call(line); }
  bool call(const ScanLine& line) const { return selection_ && selection_->contains(line); }
  // Answers like `call`, then releases the shared selection.
  bool call_once(const ScanLine& line) {
    bool answer = call(line);
    selection_.reset();
    return answer;
  }

 private:
  std::shared_ptr<const Selection> selection_;
};

}  // namespace kesa
