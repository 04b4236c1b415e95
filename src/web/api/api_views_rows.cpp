/*
 * Serves one page of rows of a view. On the I/O worker, the query string is decoded into
 * RowsQuery, then checked and resolved into a RowsRequest: view, limit, direction, start offset,
 * columns and optional selection. build_rows_page then runs as a scan job, bounded by bytes, time
 * and the client's end of input. Each hit offset found by the scan is turned into one row object
 * with its line number, cells, search hit and selection flag. The page closes with cursors, more
 * flags and scan figures. LineNumbers carries the last known line from row to row, so nearby rows
 * need only a short newline count.
 */
#include "web/api/api_views_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "core/json/json_object_writer.hpp"
#include "core/record/record.hpp"
#include "core/scan/scan.hpp"
#include "core/source/lines.hpp"
#include "core/table/cells.hpp"
#include "web/api/api_match.hpp"
#include "web/api/api_views.hpp"
#include "web/api/handlers.hpp"
#include "web/api/view_spec_json.hpp"
#include "web/session/scan_permit.hpp"
#include "web/session/state.hpp"
#include "web/session/text_forms.hpp"

namespace kesa::web {
namespace {

// The only keys decode_query is given for a rows page; each maps to one member of RowsQuery.
constexpr std::array<std::string_view, 6> kRowsQueryKeys = {"cursor", "at",           "direction",
                                                            "limit",  "selection_id", "columns"};

// Beyond this gap between two rows, a row's line number is taken from the index's nearest
// checkpoint instead of counting line feeds from the row before.
constexpr std::uint64_t kLineCountGap = 1024 * 1024;

// Indexed by the level's numeric value, so the names must follow the order of Level's enumerators;
// kLevelCount sizes the array to match.
std::string_view severity_name(Level level) {
  static constexpr std::array<std::string_view, kLevelCount> kNames = {
      "trace", "debug", "info", "warn", "error", "fatal", "panic"};
  return kNames[static_cast<std::size_t>(level)];
}

// Physical line numbers of ascending offsets: the first from the index, each later one by
// counting the line feeds since the end of the previous row when that is near, else from the
// index again.
// None beyond what the index has examined, or when a lookup fails.
class LineNumbers {
 public:
  explicit LineNumbers(const IndexedSource& source)
      : source_(source), indexed_(source.index->progress().bytes_indexed) {}

  std::optional<std::uint64_t> at(std::uint64_t offset) {
    // Offsets past what the index had covered when this page began get no number, even when a
    // count from the previous row could reach them.
    if (offset > indexed_) return std::nullopt;
    std::optional<std::uint64_t> line;
    if (has_last_ && offset >= last_offset_ && offset - last_offset_ <= kLineCountGap) {
      auto count = count_newlines(*source_.source, last_offset_, offset);
      if (count) line = last_line_ + *count;
    } else {
      auto found = source_.index->line_of_offset(offset);
      if (found && *found) line = **found;
    }
    if (line) {
      has_last_ = true;
      last_line_ = *line;
      last_offset_ = offset;
    }
    return line;
  }

  // The row at `offset`, whose number `at` just gave, spans `span`: the line after it is known
  // without counting the row's bytes again (which may be megabytes).
  void passed(std::uint64_t offset, const LineSpan& span) {
    // Only a row that `at` just numbered and whose line ends in a line feed moves the remembered
    // point to the following line. In any other case it stays, and the next row counts from the
    // older point or asks the index.
    if (!has_last_ || last_offset_ != offset || !span.terminated) return;
    ++last_line_;
    last_offset_ = span.next;
  }

 private:
  const IndexedSource& source_;
  std::uint64_t indexed_;
  // The last line number found and its offset (plain members: g++ 12 at -O3 misreads an
  // optional pair here as maybe uninitialised).
  bool has_last_ = false;
  std::uint64_t last_line_ = 0;
  std::uint64_t last_offset_ = 0;
};

// One member of "cells": a column id given twice yields one member.
struct CellKey {
  std::size_t column = 0;  // index into the page's columns
  std::string quoted;      // the id as a JSON string
};

std::vector<CellKey> cell_keys(const std::vector<Column>& columns) {
  std::vector<CellKey> keys;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string& id = columns[i].id;
    // Keeps the first position of each id: "a,b,a" yields keys for positions 0 and 1, and the
    // second "a" is never written. This keeps the object's keys unique. The search is quadratic,
    // bounded by MAX_PAGE_COLUMNS.
    if (std::ranges::any_of(keys, [&](const CellKey& k) { return columns[k.column].id == id; })) {
      continue;
    }
    CellKey key{i, {}};
    // Ids hold keys as given (a --columns name may carry any bytes).
    append_json_text(key.quoted, id);
    keys.push_back(std::move(key));
  }
  return keys;
}

// One row object as the next element of the open "rows" array. `cells` is scratch space kept
// from row to row.
void write_row(json::ObjectWriter& w, const WebState& state, const RowCellsPlan& plan,
               RowCells& cells, const RowsRequest& request, const std::vector<CellKey>& keys,
               std::uint64_t generation, const ParsedRecord& record,
               std::optional<std::uint64_t> physical_line) {
  // Fills `cells` for this row before any of it is written. The cell list is indexed by column
  // position, matching CellKey::column.
  plan.record_cells(record, state.log().time_format(), cells);
  w.begin_object();
  w.field("id", format_record_id(record.offset));
  w.field("cursor", format_cursor(generation, record.offset));
  w.field("physical_line", physical_line);
  w.field("parse_status", record.status.name());
  // An absent level stays absent through transform; a present one becomes its lowercase name.
  w.field("severity", cells.level.transform(severity_name));
  w.begin_object("cells");
  for (const CellKey& key : keys) w.quoted_key(key.quoted).value(cells.cells[key.column]);
  w.end_object();
  // "hit" and "selected" judge the line as read. For an oversized line that is its bytes up to the
  // record cap, flagged as truncated.
  const ScanLine line(record.raw, record.offset, record.raw_truncated);
  w.field("hit", request.view->search_hits(line));
  // "selected" appears only when the request named a selection.
  if (request.selection) w.field("selected", request.selection->contains(line));
  w.end_object();
}

}  // namespace

// Each kind has one fixed message. A kind outside the switch falls through to the invalid-digit
// answer.
QueryNumberError QueryNumberError::of(Kind kind) {
  switch (kind) {
    case Kind::kEmpty:
      return {kind, "cannot parse integer from empty string"};
    case Kind::kInvalidDigit:
      return {kind, "invalid digit found in string"};
    case Kind::kTooLarge:
      return {kind, "number too large to fit in target type"};
  }
  return {Kind::kInvalidDigit, "invalid digit found in string"};
}

std::expected<std::uint64_t, QueryNumberError> parse_query_u64(std::string_view text) {
  using Error = QueryNumberError;
  using Kind = Error::Kind;
  // A lone "+" is an invalid digit rather than empty. A sign of "-", spaces and any other
  // non-digit are invalid digits too.
  if (text.empty()) return std::unexpected(Error::of(Kind::kEmpty));
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected(Error::of(Kind::kInvalidDigit));
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(Error::of(Kind::kInvalidDigit));
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Overflow is noted while the loop goes on, so a later non-digit still wins.
    // "99999999999999999999x" is an invalid digit, while "99999999999999999999" is too large.
    if (value > (UINT64_MAX - digit) / 10) overflow = true;
    value = value * 10 + digit;
  }
  if (overflow) return std::unexpected(Error::of(Kind::kTooLarge));
  return value;
}

std::expected<RowsQuery, QueryStringError> read_rows_query(std::string_view query) {
  auto pairs = decode_query(query, kRowsQueryKeys);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  RowsQuery out;
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    auto it = pairs->find(std::string(key));
    if (it == pairs->end()) return std::nullopt;
    return it->second;
  };
  // Fields are decoded in the order of the record, so the first bad one names itself.
  out.cursor = text("cursor");
  // "at" and "limit" share one parser, and the error names the key that failed. For example,
  // limit=abc gives bad_number("limit", "invalid digit found in string").
  for (auto [key, field] : {std::pair{"at", &out.at}, std::pair{"limit", &out.limit}}) {
    if (auto value = text(key)) {
      auto number = parse_query_u64(*value);
      if (!number)
        return std::unexpected(QueryStringError::bad_number(key, number.error().message()));
      *field = *number;
    }
  }
  out.direction = text("direction");
  out.selection_id = text("selection_id");
  out.columns = text("columns");
  return out;
}

std::expected<std::vector<Column>, ApiError> parse_view_columns(
    const WebState& state, const std::optional<std::string>& text) {
  // No columns parameter, or an empty one, means the log's default columns.
  if (!text || text->empty()) return state.log().columns();
  std::vector<std::string> ids;
  std::string_view rest = *text;
  // Splits on every comma and keeps empty pieces, so "a,,b" gives three ids for resolve_column_id
  // to judge. The count is checked as each piece is added, so a parameter with many commas stops
  // after MAX_PAGE_COLUMNS + 1 pieces.
  while (true) {
    const std::size_t comma = rest.find(',');
    ids.emplace_back(rest.substr(0, comma));
    if (ids.size() > MAX_PAGE_COLUMNS) {
      return std::unexpected(
          bad_request("TOO_MANY_COLUMNS", fmt::format("at most {} columns", MAX_PAGE_COLUMNS)));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  const SchemaHandle schema = state.log().schema();
  return resolve_column_id(*schema, ids);
}

std::expected<RowsRequest, ApiError> prepare_rows_request(WebState& state, std::string_view view_id,
                                                          const RowsQuery& query) {
  RowsRequest out;
  out.view_id = std::string(view_id);
  auto view = lookup_view(state, view_id);
  if (!view) return std::unexpected(std::move(view.error()));
  out.view = std::move(*view);
  out.limit = query.limit.value_or(DEFAULT_PAGE_ROWS);
  // limit=0 is refused as well as one above MAX_PAGE_ROWS; with no limit given, DEFAULT_PAGE_ROWS
  // applies.
  if (out.limit < 1 || out.limit > MAX_PAGE_ROWS) {
    return std::unexpected(bad_request("BAD_LIMIT", "limit must be between 1 and 200"));
  }
  const std::string direction = query.direction.value_or("next");
  if (direction != "next" && direction != "prev") {
    return std::unexpected(bad_request("BAD_DIRECTION", "direction must be next or prev"));
  }
  out.backward = direction == "prev";
  const Source& source = *state.log().source()->source;
  const std::uint64_t len = source.len();
  // A cursor takes precedence over `at`, and `at` over the default: the source's start going
  // forward, its end going backward. `at` is clamped to the length and moved to a line start. When
  // no line start is found there, the page starts at the length.
  if (query.cursor) {
    auto offset = parse_cursor(source, *query.cursor);
    if (!offset) return std::unexpected(std::move(offset.error()));
    out.start = *offset;
  } else if (query.at) {
    auto aligned = align_to_line_start(source, std::min(*query.at, len));
    if (!aligned) return std::unexpected(api_error_from_source_error(aligned.error()));
    out.start = aligned->value_or(len);
  } else {
    out.start = out.backward ? len : 0;
  }
  auto columns = parse_view_columns(state, query.columns);
  if (!columns) return std::unexpected(std::move(columns.error()));
  out.columns = std::move(*columns);
  // The selection is looked up only when named; rows then carry "selected".
  if (query.selection_id) {
    auto selection = lookup_selection(state, *query.selection_id);
    if (!selection) return std::unexpected(std::move(selection.error()));
    out.selection = std::move(*selection);
  }
  return out;
}

std::expected<std::string, ApiError> build_rows_page(const WebState& state,
                                                     const RowsRequest& request,
                                                     const std::atomic<bool>* cancel) {
  const IndexedSource& indexed = *state.log().source();
  const Source& source = *indexed.source;
  const std::uint64_t generation = source.generation();
  ScanLimits limits;
  limits.max_bytes = PAGE_SCAN_BYTES;
  limits.time_budget = PAGE_SCAN_TIME;
  limits.cancel = cancel;
  limits.started = std::chrono::steady_clock::now();
  // Only the forward scan is told to keep long lines' records. Backward hits are reversed so rows,
  // and LineNumbers, always see ascending offsets.
  PageRowFilter filter = page_row_filter(*request.view);
  auto step = request.backward ? scan_backward(source, request.start, request.limit, limits, filter)
                               : scan_forward(source, request.start, request.limit, limits, filter,
                                              LongLines::kKeepRecords);
  if (!step) return std::unexpected(api_error_from_source_error(step.error()));
  std::vector<std::uint64_t>& hits = step->hits;
  if (request.backward) std::reverse(hits.begin(), hits.end());
  const std::uint64_t len = source.len();
  const bool complete = source.is_complete();

  // Going forward, the page runs from the request's start to where the scan stopped, or to the
  // length when no more remains. Going backward, it ends at the start and begins where the scan
  // stopped, or at 0. Example: forward from 0 over 10 MB, stopping at 4 MB with more set, gives
  // end_cursor 4 MB, more_before false and more_after true.
  std::uint64_t page_start = request.start;
  std::uint64_t page_end = request.start;
  bool more_before = false;
  bool more_after = false;
  if (request.backward) {
    page_start = step->more ? step->position : 0;
    more_before = step->more;
    more_after = request.start < len;
  } else {
    page_end = step->more ? step->position : len;
    more_before = request.start != 0;
    more_after = step->more;
  }
  // While the source is incomplete, more may always follow, whatever the scan found.
  if (!complete) more_after = true;

  const SchemaHandle schema = state.log().schema();
  LineNumbers lines(indexed);
  const std::vector<CellKey> keys = cell_keys(request.columns);
  const RowCellsPlan plan(schema->time, schema->level, schema->message, request.columns);
  RowCells cells;
  std::string out;
  // A first guess of 256 bytes per row; the string still grows for wider rows.
  out.reserve(256 + hits.size() * 256);
  json::ObjectWriter w(out);
  w.field("generation", format_generation(generation));
  w.field("view_id", request.view_id);
  w.begin_array("rows");
  for (const std::uint64_t offset : hits) {
    auto record = kept_or_read(source, generation, offset, step->kept);
    if (!record) return std::unexpected(api_error_from_record_error(record.error()));
    if (!*record) continue;  // the line is gone (the source shrank)
    // `at` must be asked before `passed` for the same offset, because `passed` moves the
    // remembered line past this row.
    write_row(w, state, plan, cells, request, keys, generation, **record, lines.at(offset));
    lines.passed(offset, (*record)->span);
  }
  w.end_array();
  w.field("start_cursor", format_cursor(generation, page_start));
  w.field("end_cursor", format_cursor(generation, page_end));
  w.field("more_before", more_before);
  w.field("more_after", more_after);
  w.begin_object("scan");
  w.field("scanned_bytes", step->bytes_scanned);
  // The budget counts as exhausted only when the scan stopped early with fewer rows than asked. A
  // full page with more remaining is simply a full page.
  w.field("budget_exhausted", step->more && hits.size() < request.limit);
  w.field("snapshot_complete", complete);
  w.end_object();
  w.finish();
  return out;
}

namespace {

// Query-string errors are answered with text_response and the decoder's text. Errors from
// preparing the request go through respond_error instead.
void serve_rows_page(const StateHandle& state, std::string_view view_id, const HttpRequest& request,
                     Respond respond) {
  auto query = read_rows_query(request.query);
  if (!query) {
    respond(text_response(400, std::move(query.error().text)));
    return;
  }
  auto prepared = prepare_rows_request(*state, view_id, *query);
  if (!prepared) {
    respond_error(respond, prepared.error());
    return;
  }
  // Held by a shared pointer to const, so the scan job, which may run after this handler returns,
  // keeps the prepared request alive.
  auto job_request = std::make_shared<const RowsRequest>(std::move(*prepared));
  run_scan(state, request.client_gone, std::move(respond),
           [state, job_request, ended = request.input_ended]() -> HttpResponse {
             // Cut short at the client's end of input, as at the scan budget.
             auto page = build_rows_page(*state, *job_request, ended.get());
             if (!page) return error_response(page.error());
             return json_response(std::move(*page));
           });
}

}  // namespace

void get_rows(const StateHandle& state, HttpRequest request, Respond respond) {
  // The unfiltered view under the name "all", resolved by lookup_view like any stored id.
  serve_rows_page(state, "all", request, std::move(respond));
}

void get_view_rows(const StateHandle& state, HttpRequest request, Respond respond) {
  // A missing path parameter gives an empty id, passed to lookup_view like any other.
  const std::string id = request.params.empty() ? std::string() : request.params[0];
  serve_rows_page(state, id, request, std::move(respond));
}

}  // namespace kesa::web
