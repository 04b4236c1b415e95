// The row window: a bounded, ascending list of line offsets around the focus, refilled in
// batches. An unfiltered view is filled here on the calling thread (every line is a row, so a
// batch is a short read); a filtering view is filled by "kesa-scan", whose replies `tick`
// passes to `apply_scan_reply`. A reset cancels every outstanding request and bumps the request
// id, so late replies are recognised and dropped.
#include <algorithm>
#include <iterator>

#include "core/scan/scan.hpp"
#include "core/source/lines.hpp"
#include "tui/viewer.hpp"

namespace kesa::tui {

namespace {

std::uint64_t at_least_one(std::uint64_t n) { return n == 0 ? 1 : n; }

// Index of `offset` in `rows`, when it is there.
std::optional<std::size_t> index_of(const std::deque<std::uint64_t>& rows, std::uint64_t offset) {
  auto it = std::lower_bound(rows.begin(), rows.end(), offset);
  if (it == rows.end() || *it != offset) return std::nullopt;
  return static_cast<std::size_t>(it - rows.begin());
}

}  // namespace

std::uint64_t Viewer::fetch_batch() const {
  return std::max<std::uint64_t>(64, 4 * at_least_one(page_rows));
}
std::uint64_t Viewer::window_cap() const {
  return std::max<std::uint64_t>(4000, 40 * at_least_one(page_rows));
}

void Viewer::reset_window(WindowAnchor where) {
  scan.cancel_all();
  ++request_id;
  rows.clear();
  top.reset();
  focus.reset();
  anchor = where;
  fetching_forward = false;
  fetching_backward = false;
  scanned_bytes = 0;
  pending_search.reset();
  centre_pending_ = false;
  forward_resume_.reset();
  const std::uint64_t batch = fetch_batch();
  if (where.kind == WindowAnchor::Kind::kEnd) {
    at_start = false;
    at_end = true;
    forward_done = true;
    const std::uint64_t len = source->source->len();
    // The backward scan examines every line between its last row and `len`.
    if (!source->source->is_complete()) forward_resume_ = len;
    fetch_rows(true, ScanStart::at(len), batch);
    return;
  }
  at_start = where.offset == 0;
  at_end = false;
  forward_done = false;
  centre_pending_ = where.offset != 0;
  fetch_rows(false, ScanStart::at(where.offset), batch);
  if (where.offset != 0) fetch_rows(true, ScanStart::at(where.offset), batch);
}

void Viewer::fetch_rows(bool backward, ScanStart start, std::uint64_t wanted) {
  (backward ? fetching_backward : fetching_forward) = true;
  if (!backward) forward_sent_len_ = source->source->len();
  if (!filters_rows()) {
    fetch_immediately(backward, start, wanted);
    return;
  }
  scan.send(ScanRequest{.start = start,
                        .view = view,
                        .id = request_id,
                        .wanted = wanted,
                        .hits_only = false,
                        .backward = backward,
                        .cancel = {}});
}

void Viewer::fetch_immediately(bool backward, ScanStart start, std::uint64_t wanted) {
  const Source& src = *source->source;
  ScanReply reply;
  reply.id = request_id;
  reply.backward = backward;
  reply.done = true;
  std::uint64_t position = start.offset;
  if (!backward && start.kind == ScanStart::Kind::kAfter) {
    auto newline = find_newline(src, start.offset);
    if (!newline) {
      reply.error = newline.error().message();
      apply_scan_reply(reply);
      return;
    }
    if (!*newline || **newline + 1 >= src.len()) {
      reply.reached_end = true;
      apply_scan_reply(reply);
      return;
    }
    position = **newline + 1;
  }
  AcceptAll every_line;
  ScanLimits limits;
  auto step = backward ? scan_backward(src, position, wanted, limits, every_line)
                       : scan_forward(src, position, wanted, limits, every_line);
  if (!step) {
    reply.error = step.error().message();
  } else {
    reply.hits = std::move(step->hits);
    reply.bytes_scanned = step->bytes_scanned;
    reply.reached_end = !step->more;
  }
  apply_scan_reply(reply);
}

void Viewer::apply_scan_reply(const ScanReply& reply) {
  if (reply.id != request_id) return;
  if (reply.error) set_error(*reply.error);
  if (reply.hits_only) {
    apply_search_reply(reply);
  } else {
    apply_window_reply(reply);
  }
}

void Viewer::apply_window_reply(const ScanReply& reply) {
  scanned_bytes = std::max(scanned_bytes, reply.bytes_scanned);
  if (reply.backward) {
    for (std::uint64_t hit : reply.hits) {
      if (rows.empty() || hit < rows.front()) rows.push_front(hit);
    }
    if (reply.done) fetching_backward = false;
    if (reply.reached_end) at_start = true;
  } else {
    for (std::uint64_t hit : reply.hits) {
      if (rows.empty() || hit > rows.back()) rows.push_back(hit);
    }
    if (reply.done) {
      fetching_forward = false;
      forward_done = true;
    }
    if (reply.reached_end) {
      at_end = true;
      // Only a growing input has more to read later, and its length is always a line start.
      if (!source->source->is_complete()) forward_resume_ = forward_sent_len_;
    }
  }
  // The focus of a reset lands before the rows above it arrive; once they do, the page is
  // centred on it (unless the user has moved since).
  if (reply.backward && centre_pending_ && focus && !reply.hits.empty()) top.reset();
  if (reply.backward && reply.done) centre_pending_ = false;
  place_focus_after_reply();
}

void Viewer::place_focus_after_reply() {
  if (!rows.empty() && !focus) {
    if (anchor.kind == WindowAnchor::Kind::kEnd) {
      focus = rows.back();
    } else {
      auto it = std::lower_bound(rows.begin(), rows.end(), anchor.offset);
      if (it != rows.end()) {
        focus = *it;
      } else if (forward_done && !fetching_forward) {
        focus = rows.back();
      }
    }
  }
  if (focus) clamp_scroll();
}

void Viewer::clamp_scroll() {
  if (!focus) return;
  const auto f_index = index_of(rows, *focus);
  if (!f_index) return;
  const std::uint64_t p = at_least_one(page_rows);
  const std::uint64_t f = *f_index;
  std::optional<std::size_t> top_index = top ? index_of(rows, *top) : std::nullopt;
  std::uint64_t t = top_index ? *top_index : (f > p / 2 ? f - p / 2 : 0);
  if (f < t) {
    t = f;
  } else if (f >= t + p) {
    t = f - p + 1;
  }
  if (at_end && rows.size() - t < p) t = rows.size() > p ? rows.size() - p : 0;
  if (t < rows.size()) {
    top = rows[t];
  } else {
    top.reset();
  }
}

void Viewer::move_focus(std::int64_t delta, bool page) {
  if (!focus) return;
  const auto f_index = index_of(rows, *focus);
  if (!f_index) return;
  centre_pending_ = false;
  const std::int64_t last = static_cast<std::int64_t>(rows.size()) - 1;
  const std::int64_t f = static_cast<std::int64_t>(*f_index);
  const std::int64_t m = std::clamp(f + delta, std::int64_t{0}, last);
  focus = rows[m];
  if (page && top) {
    if (auto t = index_of(rows, *top)) {
      top = rows[std::clamp(static_cast<std::int64_t>(*t) + (m - f), std::int64_t{0}, last)];
    }
  }
  clamp_scroll();
  keep_window();
}

void Viewer::keep_window() {
  if (!focus) return;
  const auto f_index = index_of(rows, *focus);
  if (!f_index) return;
  const std::uint64_t p = at_least_one(page_rows);
  const std::uint64_t f = *f_index;
  const std::uint64_t n = rows.size();
  if (!at_end && !fetching_forward && n > 0 && n - 1 - f < 3 * p) {
    const bool resume = forward_resume_ && *forward_resume_ > rows.back();
    fetch_rows(false, resume ? ScanStart::at(*forward_resume_) : ScanStart::after(rows.back()),
               fetch_batch());
  }
  if (!fetching_backward && !at_start && f < 3 * p && !rows.empty()) {
    fetch_rows(true, ScanStart::at(rows.front()), fetch_batch());
  }
  trim_window();
}

void Viewer::trim_window() {
  const std::uint64_t cap = window_cap();
  if (rows.size() <= cap || fetching()) return;
  if (!focus) return;
  const auto f_index = index_of(rows, *focus);
  if (!f_index) return;
  if (*f_index > cap / 4) {
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(*f_index - cap / 4));
    at_start = false;
  }
  if (rows.size() > cap / 2) {
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(cap / 2), rows.end());
    at_end = false;
    forward_done = false;
    forward_resume_.reset();
  }
}

}  // namespace kesa::tui
