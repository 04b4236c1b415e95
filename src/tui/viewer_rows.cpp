// The viewer's side of the row window (row_window.hpp): it runs the fetches the window asks
// for, an unfiltered view's on the calling thread (every line is a row, so a batch is a short
// read), a filtering view's on "kesa-scan", whose replies `tick` passes to `apply_scan_reply`;
// and it reads the page of rows the screen draws. A reset cancels every outstanding request and
// bumps the request id, so late replies are recognised and dropped.
#include <algorithm>
#include <memory>
#include <optional>

#include "core/record/record.hpp"
#include "core/scan/scan.hpp"
#include "core/source/lines.hpp"
#include "core/table/cells.hpp"
#include "tui/viewer.hpp"

namespace kesa::tui {

void Viewer::reset_window(WindowAnchor where) {
  scan_.cancel_all();
  fetched_records_.clear();
  ++request_id_;
  scanned_bytes_ = 0;
  pending_search_.reset();
  const Source& src = *source_->source;
  run_fetches(window_.reset(where, src.len(), src.is_complete()));
}

void Viewer::run_fetches(const std::vector<FetchOrder>& orders) {
  for (const FetchOrder& order : orders) fetch_rows(order);
}

void Viewer::fetch_rows(const FetchOrder& order) {
  window_.fetch_sent(order.backward, source_->source->len());
  if (!filters_rows()) {
    fetch_immediately(order);
    return;
  }
  scan().send(ScanRequest{.start = order.start,
                          .view = view_.view(),
                          .id = request_id_,
                          .wanted = order.wanted,
                          .hits_only = false,
                          .backward = order.backward,
                          .cancel = {}});
}

void Viewer::fetch_immediately(const FetchOrder& order) {
  const Source& src = *source_->source;
  ScanReply reply;
  reply.id = request_id_;
  reply.backward = order.backward;
  reply.done = true;
  std::uint64_t position = order.start.offset;
  if (!order.backward && order.start.kind == ScanStart::Kind::kAfter) {
    auto newline = find_newline(src, order.start.offset);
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
  auto step = order.backward ? scan_backward(src, position, order.wanted, limits, every_line)
                             : scan_forward(src, position, order.wanted, limits, every_line,
                                            LongLines::kKeepRecords);
  if (!step) {
    reply.error = step.error().message();
  } else {
    for (ParsedRecord& kept : step->kept) fetched_records_.push_back(std::move(kept));
    reply.hits = std::move(step->hits);
    reply.bytes_scanned = step->bytes_scanned;
    reply.reached_end = !step->more;
  }
  apply_scan_reply(reply);
}

void Viewer::apply_scan_reply(const ScanReply& reply) {
  if (reply.id != request_id_) return;
  if (reply.error) set_error(*reply.error);
  if (reply.hits_only) {
    apply_search_reply(reply);
  } else {
    scanned_bytes_ = std::max(scanned_bytes_, reply.bytes_scanned);
    window_.apply_reply(reply, source_->source->is_complete());
  }
}

void Viewer::move_focus(std::int64_t delta, bool page) {
  if (window_.move_focus(delta, page)) keep_window();
}

void Viewer::keep_window() {
  run_fetches(window_.wanted_fetches());
  window_.trim();
}

std::vector<VisibleRow> Viewer::visible_rows() {
  std::vector<VisibleRow> page;
  const std::vector<std::uint64_t> offsets = window_.page();
  const std::optional<std::uint64_t> focus = window_.focus();
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  if (focus && range_anchor_) range = std::minmax(*focus, *range_anchor_);
  const Source& src = *source_->source;
  // A selection made on another opening of the source names offsets of other records: it
  // marks nothing here rather than the wrong rows.
  const bool any_selected = !selection_.empty() && selection_.generation() == src.generation();
  // In a view of every line, consecutive rows are consecutive lines, so one known line number
  // gives the next without asking the index.
  const bool consecutive = !filters_rows();
  // Made at the first row the cache lacks, then serves every other one of this fill.
  std::optional<RowCellsPlan> plan;
  for (const std::uint64_t offset : offsets) {
    CachedRow* cached = view_.cached_row(offset);
    if (!cached) {
      auto record = kept_or_read(src, src.generation(), offset, fetched_records_);
      if (!record) {
        set_error_owned(record.error().message());
        break;
      }
      if (!*record) break;
      const ParsedRecord& parsed = **record;
      const ScanLine line(parsed.raw, parsed.offset, parsed.raw_truncated);
      if (!plan) {
        const SampledSchema& schema = view_.schema();
        plan.emplace(schema.time, schema.level, schema.message, view_.columns());
      }
      auto cells = std::make_shared<RowCells>();
      plan->record_cells(parsed, view_.time_format(), *cells);
      CachedRow entry{
          .line = std::nullopt,
          .cells = std::move(cells),
          .hit = view_.view()->search_hits(line),
          .selected = any_selected && selection_.contains(line),
      };
      cached = &view_.cache_row(offset, std::move(entry));
      if (offset == focus) kept_record_ = std::make_shared<const ParsedRecord>(std::move(**record));
    }
    if (consecutive && !cached->line && !page.empty() && page.back().line) {
      cached->line = *page.back().line + 1;
    }
    VisibleRow row{.line = line_of_offset(offset),
                   .cells = cached->cells,
                   .offset = offset,
                   .hit = cached->hit,
                   .selected = cached->selected,
                   .in_range = range && range->first <= offset && offset <= range->second};
    page.push_back(std::move(row));
  }
  fetched_records_.clear();
  return page;
}

std::expected<std::shared_ptr<const ParsedRecord>, RecordError> Viewer::record(
    std::uint64_t offset) {
  const Source& src = *source_->source;
  const std::shared_ptr<const ParsedRecord>& kept = kept_record_;
  if (kept && kept->offset == offset && kept->generation == src.generation() &&
      kept->span.terminated) {
    return kept;
  }
  auto read = record_at(src, src.generation(), offset);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return nullptr;
  auto record = std::make_shared<const ParsedRecord>(std::move(**read));
  if (window_.focus() == offset) kept_record_ = record;
  return record;
}

}  // namespace kesa::tui
