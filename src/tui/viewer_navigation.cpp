// Navigation: the viewer's periodic work (`tick`), match search through "kesa-scan" (n and N)
// and go-to-line through the line index. Interface thread only; the reply channel is polled,
// never waited on.
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "core/record/record.hpp"
#include "core/table/cells.hpp"
#include "tui/viewer.hpp"

namespace kesa::tui {

void Viewer::tick() {
  start_workers();
  for (const ScanReply& reply : scan_.take_replies()) apply_scan_reply(reply);
  if (watch_.length_changed(source_->source->len())) {
    if (!window_.focus() && !fetching()) {
      reset_window(window_.anchor());
    } else {
      window_.forget_end();
    }
  }
  keep_window();
  if (pending_goto_) go_to_line(*pending_goto_);
  const auto at = now();
  if (!view_.user_columns() && watch_.resample_due(at)) resample();
  if (auto report = watch_.check(*source_->source, at)) {
    if (report->is_error) {
      set_error_owned(std::move(report->text));
    } else {
      set_status_owned(std::move(report->text));
    }
  }
}

void Viewer::find_match(bool backward) {
  if (!view_.view()->spec().search) {
    set_status(kNoActiveSearchText);
    return;
  }
  const std::optional<std::uint64_t> focus = window_.focus();
  if (!focus) return;
  // A search still running would hold the worker until it ends: the new one replaces it.
  if (pending_search_) abandon_search();
  pending_search_ = backward ? SearchDirection::kBackward : SearchDirection::kForward;
  scan().send(ScanRequest{.start = backward ? ScanStart::at(*focus) : ScanStart::after(*focus),
                          .view = view_.view(),
                          .id = request_id_,
                          .wanted = 1,
                          .hits_only = true,
                          .backward = backward,
                          .cancel = {}});
}

void Viewer::abandon_search() {
  // Only when no fetch shares the cancel flag and the request id: an abandoned fetch is never
  // answered. The new id makes the abandoned search's last reply (done, without a hit) stale,
  // so it cannot end a newer search in the same direction with "no more matches".
  if (fetching()) return;
  scan_.cancel_all();
  ++request_id_;
}

void Viewer::apply_search_reply(const ScanReply& reply) {
  const auto direction = reply.backward ? SearchDirection::kBackward : SearchDirection::kForward;
  if (pending_search_ != direction) return;
  scanned_bytes_ = reply.bytes_scanned;
  if (reply.hits.empty()) {
    if (!reply.done) return;
    pending_search_.reset();
    if (reply.backward) {
      set_status("no more matches above");
    } else if (source_->source->is_complete()) {
      set_status("no more matches below");
    } else {
      set_status("no more matches in the data received so far");
    }
    return;
  }
  const std::uint64_t hit = reply.hits.front();
  pending_search_.reset();
  if (window_.focus_on(hit)) {
    keep_window();
  } else {
    reset_window(WindowAnchor::at(hit));
  }
  const auto line = line_of_offset(hit);
  set_status_owned(line ? fmt::format("match at line {}", *line) : "match at line ?");
}

void Viewer::go_to_line(std::uint64_t n) {
  auto lookup = source_->index->offset_of_line(n);
  if (!lookup) {
    pending_goto_.reset();
    set_error_owned(lookup.error().message());
    return;
  }
  switch (lookup->kind) {
    case LineLookup::kNotIndexedYet:
      if (pending_goto_ == n) return;
      pending_goto_ = n;
      set_status_owned(fmt::format("waiting for the index to reach line {} (Esc cancels)", n));
      return;
    case LineLookup::kOutOfRange:
      pending_goto_.reset();
      set_error_owned(fmt::format("line {} does not exist (last line is {})", n,
                                  source_->index->progress().total_lines.value_or(0)));
      return;
    case LineLookup::kFound:
      break;
  }
  pending_goto_.reset();
  const std::uint64_t offset = lookup->offset;
  if (filters_rows()) {
    const Source& src = *source_->source;
    auto record = record_at(src, src.generation(), offset);
    const bool visible =
        record && *record &&
        view_.view()->matches(ScanLine((*record)->raw, offset, (*record)->raw_truncated));
    if (!visible) {
      set_error_owned(fmt::format(fmt::runtime(kHiddenLineText), n));
      return;
    }
  }
  reset_window(WindowAnchor::at(offset));
  window_.centre_on(offset);
  set_status_owned(fmt::format("line {}", n));
}

}  // namespace kesa::tui
