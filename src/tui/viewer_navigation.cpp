// Navigation: the viewer's periodic work (`tick`), match search through "kesa-scan" (n and N),
// go-to-line through the line index, and the page of rows the screen draws. Interface thread
// only; the reply channel is polled, never waited on.
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "core/record/record.hpp"
#include "core/table/cells.hpp"
#include "tui/viewer.hpp"

namespace kesa::tui {

void Viewer::tick() {
  for (const ScanReply& reply : scan.take_replies()) apply_scan_reply(reply);
  if (watch_.length_changed(source->source->len())) {
    if (!focus && !fetching()) {
      reset_window(anchor);
    } else {
      at_end = false;
    }
  }
  keep_window();
  if (pending_goto) go_to_line(*pending_goto);
  const auto at = now();
  if (!user_columns && watch_.resample_due(at)) resample();
  if (auto report = watch_.check(*source->source, at)) {
    if (report->is_error) {
      set_error_owned(std::move(report->text));
    } else {
      set_status_owned(std::move(report->text));
    }
  }
}

void Viewer::find_match(bool backward) {
  if (!view->spec().search) {
    set_status(kNoActiveSearchText);
    return;
  }
  if (!focus) return;
  // A search still running would hold the worker until it ends: the new one replaces it.
  if (pending_search) abandon_search();
  pending_search = backward ? SearchDirection::kBackward : SearchDirection::kForward;
  scan.send(ScanRequest{.start = backward ? ScanStart::at(*focus) : ScanStart::after(*focus),
                        .view = view,
                        .id = request_id,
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
  scan.cancel_all();
  ++request_id;
}

void Viewer::apply_search_reply(const ScanReply& reply) {
  const auto direction = reply.backward ? SearchDirection::kBackward : SearchDirection::kForward;
  if (pending_search != direction) return;
  scanned_bytes = reply.bytes_scanned;
  if (reply.hits.empty()) {
    if (!reply.done) return;
    pending_search.reset();
    if (reply.backward) {
      set_status("no more matches above");
    } else if (source->source->is_complete()) {
      set_status("no more matches below");
    } else {
      set_status("no more matches in the data received so far");
    }
    return;
  }
  const std::uint64_t hit = reply.hits.front();
  pending_search.reset();
  if (std::binary_search(rows.begin(), rows.end(), hit)) {
    focus = hit;
    centre_pending_ = false;
    clamp_scroll();
    keep_window();
  } else {
    reset_window(WindowAnchor::at(hit));
  }
  const auto line = line_of_offset(hit);
  set_status_owned(line ? fmt::format("match at line {}", *line) : "match at line ?");
}

void Viewer::go_to_line(std::uint64_t n) {
  auto lookup = source->index->offset_of_line(n);
  if (!lookup) {
    pending_goto.reset();
    set_error_owned(lookup.error().message());
    return;
  }
  switch (lookup->kind) {
    case LineLookup::kNotIndexedYet:
      if (pending_goto == n) return;
      pending_goto = n;
      set_status_owned(fmt::format("waiting for the index to reach line {} (Esc cancels)", n));
      return;
    case LineLookup::kOutOfRange:
      pending_goto.reset();
      set_error_owned(fmt::format("line {} does not exist (last line is {})", n,
                                  source->index->progress().total_lines.value_or(0)));
      return;
    case LineLookup::kFound:
      break;
  }
  pending_goto.reset();
  const std::uint64_t offset = lookup->offset;
  if (filters_rows()) {
    const Source& src = *source->source;
    auto record = record_at(src, src.generation(), offset);
    const bool visible = record && *record &&
                         view->matches(ScanLine((*record)->raw, offset, (*record)->raw_truncated));
    if (!visible) {
      set_error_owned(fmt::format(fmt::runtime(kHiddenLineText), n));
      return;
    }
  }
  reset_window(WindowAnchor::at(offset));
  if (std::binary_search(rows.begin(), rows.end(), offset)) {
    auto it = std::lower_bound(rows.begin(), rows.end(), offset);
    const auto index = static_cast<std::uint64_t>(it - rows.begin());
    top = rows[index - std::min(index, page_rows / 2)];
    centre_pending_ = false;
    clamp_scroll();
  }
  set_status_owned(fmt::format("line {}", n));
}

std::vector<VisibleRow> Viewer::visible_rows() {
  std::vector<VisibleRow> page;
  if (!top) return page;
  auto top_it = std::lower_bound(rows.begin(), rows.end(), *top);
  if (top_it == rows.end() || *top_it != *top) return page;
  const auto t = static_cast<std::uint64_t>(top_it - rows.begin());
  const std::uint64_t k = std::min<std::uint64_t>(page_rows, rows.size() - t);
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  if (focus && range_anchor) range = std::minmax(*focus, *range_anchor);
  const Source& src = *source->source;
  // A selection made on another opening of the source names offsets of other records: it
  // marks nothing here rather than the wrong rows.
  const bool any_selected = !selection.empty() && selection.generation() == src.generation();
  // In a view of every line, consecutive rows are consecutive lines, so one known line number
  // gives the next without asking the index.
  const bool consecutive = !filters_rows();
  // Made at the first row the cache lacks, then serves every other one of this fill.
  std::optional<RowCellsPlan> plan;
  for (std::uint64_t i = 0; i < k; ++i) {
    const std::uint64_t offset = rows[t + i];
    auto cached = row_cache.find(offset);
    if (cached == row_cache.end()) {
      auto record = record_at(src, src.generation(), offset);
      if (!record) {
        set_error_owned(record.error().message());
        break;
      }
      if (!*record) break;
      const ParsedRecord& parsed = **record;
      const ScanLine line(parsed.raw, parsed.offset, parsed.raw_truncated);
      if (!plan) plan.emplace(schema.time, schema.level, schema.message, columns);
      auto cells = std::make_shared<RowCells>();
      plan->record_cells(parsed, time_format, *cells);
      CachedRow entry{
          .line = std::nullopt,
          .cells = std::move(cells),
          .hit = view->search_hits(line),
          .selected = any_selected && selection.contains(line),
      };
      if (row_cache.size() >= kRowCacheLimit) row_cache.clear();
      cached = row_cache.emplace(offset, std::move(entry)).first;
    }
    if (consecutive && !cached->second.line && !page.empty() && page.back().line) {
      cached->second.line = *page.back().line + 1;
    }
    VisibleRow row{.line = line_of_offset(offset),
                   .cells = cached->second.cells,
                   .offset = offset,
                   .hit = cached->second.hit,
                   .selected = cached->second.selected,
                   .in_range = range && range->first <= offset && offset <= range->second};
    page.push_back(std::move(row));
  }
  return page;
}

}  // namespace kesa::tui
