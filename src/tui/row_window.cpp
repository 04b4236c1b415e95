/*
 * Keeps an ascending deque of line offsets around a focus and turns scan replies and user moves
 * into a page top, a focus and further fetch orders. `reset` clears all state and returns the
 * first fetches. The caller marks each fetch with `fetch_sent`, then passes its reply to
 * `apply_reply`, which adds hits at the matching end and places the focus. `clamp_scroll` runs
 * after every change to keep the focus on the page. `wanted_fetches` asks for more rows as the
 * focus nears either end, and `trim` cuts far rows only while no fetch runs. Every lookup depends
 * on `rows_` staying strictly ascending.
 */
#include "tui/row_window.hpp"

#include <algorithm>
#include <iterator>

namespace kesa::tui {

namespace {

// Treats a page height of zero as one row, so the half-page and three-page arithmetic never works
// on zero.
std::uint64_t at_least_one(std::uint64_t n) { return n == 0 ? 1 : n; }

// Index of `offset` in `rows`, when it is there.
std::optional<std::size_t> index_of(const std::deque<std::uint64_t>& rows, std::uint64_t offset) {
  // Binary search works because `apply_reply` adds a hit only below the front or above the back,
  // so `rows_` stays strictly ascending.
  auto it = std::lower_bound(rows.begin(), rows.end(), offset);
  if (it == rows.end() || *it != offset) return std::nullopt;
  return static_cast<std::size_t>(it - rows.begin());
}

}  // namespace

// Four pages, never below 64: a page of 20 gives 80, and a page of 10 gives 64.
std::uint64_t RowWindow::fetch_batch() const {
  return std::max<std::uint64_t>(64, 4 * at_least_one(page_rows_));
}
// Forty pages, never below 4000: a page of 120 gives 4800.
std::uint64_t RowWindow::window_cap() const {
  return std::max<std::uint64_t>(4000, 40 * at_least_one(page_rows_));
}

// Empty when the top is unset or no longer held, for example after a trim. `page_rows_` is used
// here without `at_least_one`, so a height of 0 gives an empty page.
std::vector<std::uint64_t> RowWindow::page() const {
  std::vector<std::uint64_t> page;
  if (!top_) return page;
  const auto t = index_of(rows_, *top_);
  if (!t) return page;
  const std::uint64_t k = std::min<std::uint64_t>(page_rows_, rows_.size() - *t);
  const auto first = rows_.begin() + static_cast<std::ptrdiff_t>(*t);
  page.assign(first, first + static_cast<std::ptrdiff_t>(k));
  return page;
}

std::vector<FetchOrder> RowWindow::reset(WindowAnchor where, std::uint64_t len, bool complete) {
  rows_.clear();
  top_.reset();
  focus_.reset();
  anchor_ = where;
  fetching_forward_ = false;
  fetching_backward_ = false;
  centre_pending_ = false;
  forward_resume_.reset();
  const std::uint64_t batch = fetch_batch();
  // An end anchor starts with one backward fetch from `len`, and the window counts as already
  // holding the end.
  if (where.kind == WindowAnchor::Kind::kEnd) {
    at_start_ = false;
    at_end_ = true;
    forward_done_ = true;
    // The backward scan examines every line between its last row and `len`.
    if (!complete) forward_resume_ = len;
    return {FetchOrder{true, ScanStart::at(len), batch}};
  }
  // An anchor at offset 0 already holds the start, so there is no backward fetch and no centring.
  // Any other offset fetches forward, then backward, from the same point.
  at_start_ = where.offset == 0;
  at_end_ = false;
  forward_done_ = false;
  centre_pending_ = where.offset != 0;
  std::vector<FetchOrder> orders{FetchOrder{false, ScanStart::at(where.offset), batch}};
  if (where.offset != 0) orders.push_back(FetchOrder{true, ScanStart::at(where.offset), batch});
  return orders;
}

// Only a forward fetch records the length. `apply_reply` reuses it as the resume point if that
// fetch reaches the end.
void RowWindow::fetch_sent(bool backward, std::uint64_t len) {
  (backward ? fetching_backward_ : fetching_forward_) = true;
  if (!backward) forward_sent_len_ = len;
}

void RowWindow::apply_reply(const ScanReply& reply, bool complete) {
  if (reply.backward) {
    // A backward hit is added only when it lies below the current front, so all hits land only
    // when they arrive in descending order. Overlapping hits are dropped.
    for (std::uint64_t hit : reply.hits) {
      if (rows_.empty() || hit < rows_.front()) rows_.push_front(hit);
    }
    if (reply.done) fetching_backward_ = false;
    // For a backward reply, reaching the end means the first row of the view is now held.
    if (reply.reached_end) at_start_ = true;
  } else {
    for (std::uint64_t hit : reply.hits) {
      if (rows_.empty() || hit > rows_.back()) rows_.push_back(hit);
    }
    if (reply.done) {
      fetching_forward_ = false;
      forward_done_ = true;
    }
    if (reply.reached_end) {
      at_end_ = true;
      // Only a growing input has more to read later, and its length is always a line start.
      if (!complete) forward_resume_ = forward_sent_len_;
    }
  }
  // The focus of a reset lands before the rows above it arrive; once they do, the page is
  // centred on it (unless the user has moved since).
  if (reply.backward && centre_pending_ && focus_ && !reply.hits.empty()) top_.reset();
  // Once the backward fill finishes, later replies no longer re-centre the page, even one that
  // brought no hits.
  if (reply.backward && reply.done) centre_pending_ = false;
  // Runs after every merge, so the first reply that holds the anchor's row sets the focus.
  place_focus();
}

// Sets the focus only while it is unset. An offset anchor takes the first held row at or after it.
// If every held row lies before the offset, the last row is used, but only after the forward scan
// has finished. Example: anchor 500 with rows {100, 300} gives focus 300.
void RowWindow::place_focus() {
  if (!rows_.empty() && !focus_) {
    if (anchor_.kind == WindowAnchor::Kind::kEnd) {
      focus_ = rows_.back();
    } else {
      auto it = std::lower_bound(rows_.begin(), rows_.end(), anchor_.offset);
      if (it != rows_.end()) {
        focus_ = *it;
      } else if (forward_done_ && !fetching_forward_) {
        focus_ = rows_.back();
      }
    }
  }
  if (focus_) clamp_scroll();
}

void RowWindow::clamp_scroll() {
  if (!focus_) return;
  const auto f_index = index_of(rows_, *focus_);
  if (!f_index) return;
  const std::uint64_t p = at_least_one(page_rows_);
  const std::uint64_t f = *f_index;
  std::optional<std::size_t> top_index = top_ ? index_of(rows_, *top_) : std::nullopt;
  // With no held top, the focus starts half a page down: f=30 and p=20 give t=20.
  std::uint64_t t = top_index ? *top_index : (f > p / 2 ? f - p / 2 : 0);
  if (f < t) {
    t = f;
  } else if (f >= t + p) {
    t = f - p + 1;
  }
  // At the end of the view the page stays full: 25 rows with p=20 and t=10 leave only 15 rows, so
  // t becomes 5.
  if (at_end_ && rows_.size() - t < p) t = rows_.size() > p ? rows_.size() - p : 0;
  if (t < rows_.size()) {
    top_ = rows_[t];
  } else {
    top_.reset();
  }
}

bool RowWindow::move_focus(std::int64_t delta, bool page) {
  if (!focus_) return false;
  const auto f_index = index_of(rows_, *focus_);
  if (!f_index) return false;
  centre_pending_ = false;
  const std::int64_t last = static_cast<std::int64_t>(rows_.size()) - 1;
  const std::int64_t f = static_cast<std::int64_t>(*f_index);
  // The move is clamped to the rows held. A page move shifts the top by the distance actually
  // moved: focus index 5 with delta -20 moves both by -5.
  const std::int64_t m = std::clamp(f + delta, std::int64_t{0}, last);
  focus_ = rows_[m];
  if (page && top_) {
    if (auto t = index_of(rows_, *top_)) {
      top_ = rows_[std::clamp(static_cast<std::int64_t>(*t) + (m - f), std::int64_t{0}, last)];
    }
  }
  clamp_scroll();
  return true;
}

bool RowWindow::focus_on(std::uint64_t offset) {
  // Fails without change when the offset is not held. Success cancels any pending centring.
  if (!std::binary_search(rows_.begin(), rows_.end(), offset)) return false;
  focus_ = offset;
  centre_pending_ = false;
  clamp_scroll();
  return true;
}

void RowWindow::centre_on(std::uint64_t offset) {
  const auto index = index_of(rows_, offset);
  if (!index) return;
  // Puts the top half a page above, or at the first row when fewer are held: index 3 on a page of
  // 20 gives top index 0. `clamp_scroll` can still move it so the focus stays on the page.
  top_ = rows_[*index - std::min<std::uint64_t>(*index, page_rows_ / 2)];
  centre_pending_ = false;
  clamp_scroll();
}

std::vector<FetchOrder> RowWindow::wanted_fetches() const {
  std::vector<FetchOrder> orders;
  if (!focus_) return orders;
  const auto f_index = index_of(rows_, *focus_);
  if (!f_index) return orders;
  const std::uint64_t p = at_least_one(page_rows_);
  const std::uint64_t f = *f_index;
  const std::uint64_t n = rows_.size();
  // Fetches forward once fewer than three pages lie below the focus: n=100, f=50 and p=20 leave 49
  // rows, which is below 60. On a growing input that has reached its end, the fetch resumes at the
  // recorded length instead of after the last row.
  if (!at_end_ && !fetching_forward_ && n > 0 && n - 1 - f < 3 * p) {
    const bool resume = forward_resume_ && *forward_resume_ > rows_.back();
    orders.push_back(
        FetchOrder{false, resume ? ScanStart::at(*forward_resume_) : ScanStart::after(rows_.back()),
                   fetch_batch()});
  }
  if (!fetching_backward_ && !at_start_ && f < 3 * p && !rows_.empty()) {
    orders.push_back(FetchOrder{true, ScanStart::at(rows_.front()), fetch_batch()});
  }
  return orders;
}

void RowWindow::trim() {
  const std::uint64_t cap = window_cap();
  // Runs only while idle, so no reply can land in a window that is being cut.
  if (rows_.size() <= cap || fetching()) return;
  if (!focus_) return;
  const auto f_index = index_of(rows_, *focus_);
  if (!f_index) return;
  // With cap 4000 and the focus at index 3500, 2500 rows are dropped, leaving 1000 above the
  // focus. If more than 2000 rows remain, only the first 2000 are kept.
  if (*f_index > cap / 4) {
    rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(*f_index - cap / 4));
    at_start_ = false;
  }
  if (rows_.size() > cap / 2) {
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(cap / 2), rows_.end());
    // The held last row is no longer the end of the view, so the end flags and the resume point
    // are dropped.
    at_end_ = false;
    forward_done_ = false;
    forward_resume_.reset();
  }
}

}  // namespace kesa::tui
