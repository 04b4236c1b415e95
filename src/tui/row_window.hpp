// The row window: a bounded, ascending list of the line offsets around the focus, with the top
// of the page, the focus and where the window was last reset, whether it holds either end of
// the view, and which fetches are under way.
//
// Pure arithmetic over offsets: the window never reads the source or talks to a worker. It
// answers the fetches it wants (`FetchOrder`), the `Viewer` sends them to "kesa-scan" or reads
// them at once and hands each reply back. The window keeps about three pages beyond the focus
// either way and, once it holds more than `window_cap()` rows, drops those far from the focus.
// Interface thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "core/workers/search_worker.hpp"

namespace kesa::tui {

// Where the row window was last reset: the rows from an offset on (and those before it), or
// the last rows of the view.
struct WindowAnchor {
  enum class Kind : std::uint8_t { kAt, kEnd };
  Kind kind = Kind::kAt;
  std::uint64_t offset = 0;  // kAt only

  static WindowAnchor at(std::uint64_t offset) { return {Kind::kAt, offset}; }
  static WindowAnchor end() { return {Kind::kEnd, 0}; }
  bool operator==(const WindowAnchor&) const = default;
};

// One fetch the window wants: up to `wanted` rows from `start` in one direction.
struct FetchOrder {
  bool backward = false;
  ScanStart start;
  std::uint64_t wanted = 0;
  bool operator==(const FetchOrder&) const = default;
};

class RowWindow {
 public:
  std::optional<std::uint64_t> top() const { return top_; }
  std::optional<std::uint64_t> focus() const { return focus_; }
  const WindowAnchor& anchor() const { return anchor_; }
  const std::deque<std::uint64_t>& rows() const { return rows_; }
  // Whether the window holds the first, or the last, row of the view.
  bool at_start() const { return at_start_; }
  bool at_end() const { return at_end_; }
  bool fetching() const { return fetching_forward_ || fetching_backward_; }

  // The body's height; the arithmetic counts 0 as one row.
  std::uint64_t page_rows() const { return page_rows_; }
  void set_page_rows(std::uint64_t rows) { page_rows_ = rows; }
  // FETCH_BATCH and WINDOW_CAP for the page size.
  std::uint64_t fetch_batch() const;
  std::uint64_t window_cap() const;
  // The offsets of the page being drawn: up to `page_rows` rows from the top.
  std::vector<std::uint64_t> page() const;

  // Forgets every row and answers the fetches that fill the window again at `where`, in the
  // order they are to run. `len` is the source's length; `complete` whether it stopped growing.
  std::vector<FetchOrder> reset(WindowAnchor where, std::uint64_t len, bool complete);
  // A fetch is under way in that direction; `len` is the source's length when it was sent.
  void fetch_sent(bool backward, std::uint64_t len);
  // Merges the rows of a fetch's reply, places the focus once the anchor's row is there, and
  // centres the page on it once the rows above it arrive. `complete` as for `reset`.
  void apply_reply(const ScanReply& reply, bool complete);
  // The fetches that keep three pages of rows beyond the focus either way; none in a direction
  // whose end the window holds or whose fetch is under way.
  std::vector<FetchOrder> wanted_fetches() const;
  // Once the window holds more than `window_cap()` rows and no fetch runs: keeps a quarter of
  // the cap above the focus and half the cap from there on.
  void trim();

  // Moves the focus `delta` rows, stopping at the first and last row held; a page move moves
  // the top as far. False when there is no focus in the window.
  bool move_focus(std::int64_t delta, bool page);
  // Focuses `offset` when the window holds it.
  bool focus_on(std::uint64_t offset);
  // Puts `offset` in the middle of the page when the window holds it (a jump to a line).
  void centre_on(std::uint64_t offset);
  // Keeps the focus on the page: the top moves as little as it can, and at the end of the view
  // the page stays full.
  void clamp_scroll();
  // The source's length changed: its last row held is no longer known to be the end.
  void forget_end() { at_end_ = false; }

 private:
  void place_focus();

  std::optional<std::uint64_t> top_;
  std::optional<std::uint64_t> focus_;
  WindowAnchor anchor_;
  std::deque<std::uint64_t> rows_;
  std::uint64_t page_rows_ = 20;
  bool at_start_ = false;
  bool at_end_ = false;
  bool fetching_forward_ = false;
  bool fetching_backward_ = false;
  bool forward_done_ = false;
  // The focus of the last reset was placed before the rows above it arrived; centre the page on
  // it when they do (cleared once the backward fill is done or the user moves).
  bool centre_pending_ = false;
  // Where the next forward fetch may start once the window reached the end of the data: every
  // line below the source length at the time the last forward fetch was sent has been
  // examined. A growing input then costs a scan of what arrived, not of everything after the
  // last row (which, under a rare filter, may be most of the file). Forgotten by a reset and
  // when the end of the window is trimmed.
  std::optional<std::uint64_t> forward_resume_;
  std::uint64_t forward_sent_len_ = 0;
};

}  // namespace kesa::tui
