/*
 * Implements the four export formats the driver uses: a JSONL writer that copies lines, a JSON
 * array writer, a CSV writer and a standalone HTML page writer. The driver calls begin once, then
 * for each record either write_line on the unparsed scanned line or write_record on a parsed
 * record, then finish. Writers keep state across these calls (a separator flag, a row plan, reused
 * buffers), and make_export_writer builds a fresh one for each export. Malformed records are never
 * dropped: JSON wraps them in a _kesa object, CSV fills its raw and status cells, and HTML marks
 * the row and shows the raw bytes. Every write goes through put, which turns an I/O failure into
 * kWrite.
 */
#include "core/export/export_formats.hpp"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>

#include "core/json/json.hpp"
#include "core/platform/version.hpp"
#include "core/record/level.hpp"
#include "core/record/record.hpp"
#include "core/table/cells.hpp"
#include "core/table/value_text.hpp"
#include "core/text/display.hpp"
#include "core/text/utf8.hpp"
#include "core/view/view.hpp"

namespace kesa {

// Embedded in the head of every HTML export. The classes it styles are the ones the writer emits:
// bad on malformed rows and lvl-<level> on level cells, with a dark palette under
// prefers-color-scheme.
const std::string_view kHtmlExportStyle =
    "body{font:13px/1.4 system-ui,sans-serif;margin:16px;color:#1d1d1f;background:#fff}"
    "table{border-collapse:collapse;width:100%}"
    "th,td{border-bottom:1px solid #ddd;padding:3px 6px;text-align:left;vertical-align:top}"
    "th{position:sticky;top:0;background:#f2f2f2}"
    "td{font-family:ui-monospace,monospace;white-space:pre-wrap;word-break:break-word}"
    "tr.bad td{background:#fff4f4}"
    "details pre{margin:4px 0;white-space:pre-wrap;word-break:break-all}"
    ".lvl-error,.lvl-fatal,.lvl-panic{color:#b00020;font-weight:600}"
    ".lvl-warn{color:#8a5a00}"
    "@media (prefers-color-scheme:dark){body{background:#121212;color:#e6e6e6}"
    "th{background:#222}th,td{border-color:#333}tr.bad td{background:#2a1515}}";

namespace {

// Any failure of write_all becomes kWrite, keeping the writer's IoError.
std::expected<void, ExportError> put(ByteWriter& out, std::string_view bytes) {
  if (auto written = out.write_all(bytes); !written) {
    return std::unexpected(ExportError::write_failed(std::move(written.error())));
  }
  return {};
}

bool is_malformed(const ParsedRecord& record) {
  return record.status.kind == ParseStatus::kInvalidJson ||
         record.status.kind == ParseStatus::kOversized;
}

// The raw bytes shown for a malformed or non-object line: all of them, or of a truncated record
// the first 4096 bytes up to the last whole character.
std::string_view preview_bytes(const ParsedRecord& record) {
  const std::string_view raw = record.raw;
  if (!record.raw_truncated) return raw;
  return raw.substr(0, utf8_preview_cut(raw, PREVIEW_BYTES, true));
}

// Only the four JSON whitespace characters are trimmed, so a line's value loses leading spaces and
// a trailing CR: " {\"a\":1}\r" becomes "{\"a\":1}".
std::string_view trim_json_space(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Escapes text as a JSON string literal by serialising a json::Value string.
void append_json_string(std::string& out, std::string text) {
  json::append_json(out, json::Value(std::move(text)));
}

// A CSV cell of a value a column reads: nothing for none or null, a string's own text and an
// array's or object's JSON guarded against formulas, a number's or boolean's JSON text.
void append_csv_value(const std::optional<json::FieldRef>& value, std::string& out,
                      std::string& scratch) {
  if (!value) return;
  switch (value->kind()) {
    case json::FieldKind::kNull:
      return;
    case json::FieldKind::kString: {
      const std::string_view text = value->as_string();
      append_csv_field(text, csv_needs_guard(text), out);
      return;
    }
    case json::FieldKind::kArray:
    case json::FieldKind::kObject:
      scratch.clear();
      value->append_json(scratch);
      append_csv_field(scratch, csv_needs_guard(scratch), out);
      return;
    case json::FieldKind::kBool:
    case json::FieldKind::kNumber:
      // A negative number such as -5 goes out as is: only strings and nested JSON are checked
      // against formula guards.
      value->append_json(out);  // nothing to quote
      return;
  }
}

// The rows' plan of a writer; without a schema no role has keys (these, for the program).
RowCellsPlan plan_of(const JobRequest& request) {
  static const RoleKeys kNoKeys;
  const SampledSchema* schema = request.schema.get();
  return schema ? RowCellsPlan(schema->time, schema->level, schema->message, request.columns)
                : RowCellsPlan(kNoKeys, kNoKeys, kNoKeys, request.columns);
}

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // gmtime_r fills tm on this thread's own struct; tm counts years from 1900 and months from 0,
  // hence +1900 and +1.
  gmtime_r(&now, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The class attribute of a level cell: " class=\"lvl-error\"".
std::string_view level_class_attribute(Level level) {
  // Built once on first use, as a function-local static with thread-safe initialisation: one entry
  // per level in Level's numeric order, each with the level name lowercased.
  static const auto kAttributes = [] {
    std::array<std::string, kLevelCount> attributes;
    for (int i = 0; i < kLevelCount; ++i) {
      std::string name(level_name(static_cast<Level>(i)));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      attributes[static_cast<std::size_t>(i)] = " class=\"lvl-" + name + "\"";
    }
    return attributes;
  }();
  // The index relies on level lying within 0 to kLevelCount - 1.
  return kAttributes[static_cast<std::size_t>(level)];
}

}  // namespace

std::unique_ptr<ExportWriter> make_export_writer(ExportFormat format) {
  switch (format) {
    case ExportFormat::kJsonl:
      return std::make_unique<JsonlWriter>();
    case ExportFormat::kJson:
      return std::make_unique<JsonArrayWriter>();
    case ExportFormat::kCsv:
      return std::make_unique<CsvWriter>();
    case ExportFormat::kHtml:
      return std::make_unique<HtmlWriter>();
  }
  // A value outside the four enumerators falls back to the JSONL writer, as export_format_info
  // falls back to entry 0.
  return std::make_unique<JsonlWriter>();
}

std::expected<void, ExportError> JsonlWriter::write_record(ByteWriter& out, const JobRequest&,
                                                           const IndexedSource& source,
                                                           const ParsedRecord& record) {
  // A whole line is written as held; only a truncated record goes back to the source.
  if (!record.raw_truncated) {
    if (auto r = put(out, record.raw); !r) return r;
    return put(out, "\n");
  }
  // An oversized line is copied from the source in pieces, never held whole.
  std::string chunk;
  std::uint64_t position = record.span.start;
  // The span is read in chunks of at most EXPORT_COPY_CHUNK_BYTES, and only the bytes each read
  // returned are written. A read of 0 before the span's end means the source ended early: it fails
  // as unexpected EOF instead of looping.
  while (position < record.span.end) {
    chunk.resize(std::min<std::uint64_t>(EXPORT_COPY_CHUNK_BYTES, record.span.end - position));
    auto read = source.source->read_at(position, chunk);
    if (!read) return std::unexpected(ExportError::source_failed(std::move(read.error())));
    if (*read == 0) return std::unexpected(ExportError::write_failed(IoError::unexpected_eof()));
    if (auto r = put(out, std::string_view(chunk).substr(0, *read)); !r) return r;
    position += *read;
  }
  return put(out, "\n");
}

std::string malformed_record_json(const ParsedRecord& record, std::optional<std::uint64_t> line) {
  const bool oversized = record.status.kind == ParseStatus::kOversized;
  std::string out = R"({"_kesa":{"status":)";
  out += oversized ? R"("oversized")" : R"("invalid_json")";
  if (line) out += fmt::format(R"(,"line":{})", *line);
  out += fmt::format(R"(,"byte_offset":{})", record.offset);
  if (oversized) {
    // In fmt's format string }} is a literal brace, so this closes only the _kesa object; the
    // final '}' closes the outer one.
    out +=
        fmt::format(R"(,"bytes":{},"raw_unavailable":true}})", record.span.end - record.span.start);
    out += R"(,"preview":)";
    append_json_string(out, lossy_utf8(preview_bytes(record)));
  } else {
    out += R"(},"raw":)";
    append_json_string(out, lossy_utf8(record.raw));
    // The "raw" string holds ill-formed bytes only as U+FFFD, so the exact bytes are kept in
    // base64 as well.
    if (!is_valid_utf8(record.raw)) {
      out += R"(,"raw_base64":")";
      out += base64_encode(record.raw);
      out += '"';
    }
  }
  out += '}';
  return out;
}

std::expected<void, ExportError> JsonArrayWriter::begin(ByteWriter& out, const JobRequest&) {
  return put(out, "[");
}

std::expected<void, ExportError> JsonArrayWriter::write_record(ByteWriter& out, const JobRequest&,
                                                               const IndexedSource& source,
                                                               const ParsedRecord& record) {
  // Separators go before each element: records A and B come out as "[", newline, A, comma,
  // newline, B, then finish's newline, "]" and newline; with no records the output is "[]" and a
  // newline.
  if (auto r = put(out, first_pending_ ? "\n" : ",\n"); !r) return r;
  first_pending_ = false;
  if (!is_malformed(record)) {
    // A record that parsed, even to a value that is not an object, is copied from its line's text
    // rather than re-serialised.
    return put(out, trim_json_space(json_bytes_of_line(record.raw, record.offset)));
  }
  // A line number the index cannot give (it failed) is simply left out. Records come in file
  // order: each lookup counts on from the last line number found.
  std::optional<std::uint64_t> line;
  // last_line_ moves only on a successful lookup, so after a failed one the next lookup still
  // counts on from the last line number found.
  auto found = line_of_offset_from(source, record.generation, record.offset, last_line_);
  if (found) line = *found;
  if (line) last_line_ = {*line, record.offset};
  element_ = malformed_record_json(record, line);
  return put(out, element_);
}

std::expected<bool, ExportError> JsonArrayWriter::write_line(ByteWriter& out, const JobRequest&,
                                                             const ScanLine& line) {
  const std::string_view bytes = json_bytes_of_line(line.bytes, line.offset);
  // The separator is written only after validation: a line the validator cannot prove valid
  // returns false with nothing written, and the parsed path then decides between copying and
  // wrapping it.
  if (!validator_.proves_valid(bytes)) return false;
  if (auto r = put(out, first_pending_ ? "\n" : ",\n"); !r) return std::unexpected(r.error());
  first_pending_ = false;
  if (auto r = put(out, trim_json_space(bytes)); !r) return std::unexpected(r.error());
  return true;
}

std::expected<void, ExportError> JsonArrayWriter::finish(ByteWriter& out, const JobRequest&,
                                                         const ExportProgress&) {
  return put(out, first_pending_ ? "]\n" : "\n]\n");
}

std::expected<void, ExportError> write_csv_row(ByteWriter& out,
                                               const std::vector<std::string>& cells) {
  std::string rendered;
  render_csv_row(cells, rendered);
  return put(out, rendered);
}

std::expected<void, ExportError> CsvWriter::begin(ByteWriter& out, const JobRequest& request) {
  row_.clear();
  // Header labels are guarded like cell values; raw and status are always the last two columns.
  for (const Column& column : request.columns) row_.push_back(csv_guard_formula(column.label));
  row_.emplace_back("raw");
  row_.emplace_back("status");
  plan_ = plan_of(request);
  return write_csv_row(out, row_);
}

std::expected<void, ExportError> CsvWriter::write_object(ByteWriter& out, json::ObjectRef object) {
  rendered_.clear();
  plan_.object_values(object, values_);
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (i > 0) rendered_.push_back(',');
    append_csv_value(values_[i], rendered_, scratch_);
  }
  // The empty raw and status cells.
  rendered_ += values_.empty() ? ",\r\n" : ",,\r\n";
  return put(out, rendered_);
}

std::expected<bool, ExportError> CsvWriter::write_line(ByteWriter& out, const JobRequest&,
                                                       const ScanLine& line) {
  const json::ObjectRef* object = line.object();
  // Without an object on the scanned line nothing is written; the driver then parses the record
  // and calls write_record.
  if (object == nullptr) return false;
  if (auto r = write_object(out, *object); !r) return std::unexpected(r.error());
  return true;
}

std::expected<void, ExportError> CsvWriter::write_record(ByteWriter& out, const JobRequest& request,
                                                         const IndexedSource&,
                                                         const ParsedRecord& record) {
  // Objects share write_object with the fast path, so both paths give the same row. Any other
  // record gets empty column cells, its guarded preview as raw and its status name.
  if (const auto object = record.object()) return write_object(out, *object);
  row_.clear();
  row_.resize(request.columns.size());
  row_.push_back(csv_guard_formula(lossy_utf8(preview_bytes(record))));
  row_.emplace_back(record.status.name());
  rendered_.clear();
  render_csv_row(row_, rendered_);
  return put(out, rendered_);
}

std::expected<void, ExportError> HtmlWriter::begin(ByteWriter& out, const JobRequest& request) {
  // The source name is escaped once and used in both the title and the heading.
  const std::string name = html_escape(request.source_name);
  std::string head =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  head += fmt::format("<title>kesa export: {}</title>\n", name);
  head += fmt::format("<style>{}</style>\n</head>\n<body>\n", kHtmlExportStyle);
  head += fmt::format("<h1>kesa export: {}</h1>\n", name);
  // The stamp is taken when begin runs, so the page shows when the export started.
  head += fmt::format("<p>Exported {} by kesa {}.</p>\n", utc_stamp(), program_version());
  head += "<table>\n<thead><tr>";
  for (const Column& column : request.columns) {
    head += "<th>";
    append_html_escaped(column.label, head);
    head += "</th>";
  }
  head += "<th>event</th></tr></thead>\n<tbody>\n";
  plan_ = plan_of(request);
  return put(out, head);
}

std::expected<bool, ExportError> HtmlWriter::write_line(ByteWriter& out, const JobRequest& request,
                                                        const ScanLine& line) {
  const json::ObjectRef* object = line.object();
  if (object == nullptr) return false;
  // row_ is reused across rows: object_cells refills it and append_cells writes it into line_.
  plan_.object_cells(*object, line.bytes, request.time_format, row_);
  line_.assign("<tr>");
  append_cells(request);
  line_ += "<td><details><summary>Raw event</summary><pre>";
  // A line with an object is valid JSON, so well-formed UTF-8.
  append_html_sanitized_well_formed(line.bytes, line_);
  line_ += "</pre></details></td></tr>\n";
  if (auto r = put(out, line_); !r) return std::unexpected(r.error());
  return true;
}

std::expected<void, ExportError> HtmlWriter::write_record(ByteWriter& out,
                                                          const JobRequest& request,
                                                          const IndexedSource&,
                                                          const ParsedRecord& record) {
  plan_.record_cells(record, request.time_format, row_);
  // Malformed rows get class bad, which the style tints; other records, objects or not, use a
  // plain row.
  line_.assign(is_malformed(record) ? "<tr class=\"bad\">" : "<tr>");
  append_cells(request);
  line_ += "<td><details><summary>Raw event";
  if (record.status.kind == ParseStatus::kInvalidJson) line_ += " (INVALID JSON)";
  if (record.status.kind == ParseStatus::kOversized) line_ += " (OVERSIZED)";
  line_ += "</summary><pre>";
  // Ill-formed UTF-8 is replaced as the text is sanitised, so the raw bytes go in as they are.
  if (record.raw_truncated) {
    // A truncated record shows its cut preview followed by the full span length, such as " …
    // [20000000 bytes total]".
    std::string text(preview_bytes(record));
    text += fmt::format(" \u2026 [{} bytes total]", record.span.end - record.span.start);
    append_html_sanitized(text, line_);
  } else {
    append_html_sanitized(record.raw, line_);
  }
  line_ += "</pre></details></td></tr>\n";
  return put(out, line_);
}

void HtmlWriter::append_cells(const JobRequest& request) {
  // Only as many cells as both the columns and the row provide are written; the event cell is
  // appended separately by the caller.
  const std::size_t count = std::min(request.columns.size(), row_.cells.size());
  // The whole row in one piece: room for each cell's markup and escaping (cells are capped at
  // kCellTextCap characters, so the room stays small).
  constexpr std::size_t kMarkup = 64;  // "<td", the longest class attribute, ">", "</td>"
  std::size_t room = 0;
  // room is an upper bound: every write in the lambda must stay within it. kMarkup covers the
  // fixed tags and a level class attribute, and html_escaped_room covers the escaped text.
  for (std::size_t i = 0; i < count; ++i) room += kMarkup + html_escaped_room(row_.cells[i].size());
  const std::size_t start = line_.size();
  line_.resize_and_overwrite(start + room, [&](char* buffer, std::size_t) {
    char* w = buffer + start;
    for (std::size_t i = 0; i < count; ++i) {
      std::memcpy(w, "<td", 3);
      w += 3;
      const ColumnSource& source = request.columns[i].source;
      // Only a semantic level column of a row with a known level gets the class; an unknown level
      // renders plain.
      if (source.kind == ColumnSource::Kind::kSemantic && source.role == Role::kLevel &&
          row_.level) {
        const std::string_view attribute = level_class_attribute(*row_.level);
        std::memcpy(w, attribute.data(), attribute.size());
        w += attribute.size();
      }
      *w++ = '>';
      w = write_html_escaped(row_.cells[i], w);
      std::memcpy(w, "</td>", 5);
      w += 5;
    }
    // The returned length keeps the earlier content plus what was written and drops the unused
    // room.
    return static_cast<std::size_t>(w - buffer);
  });
}

std::expected<void, ExportError> HtmlWriter::finish(ByteWriter& out, const JobRequest&,
                                                    const ExportProgress& progress) {
  // records_written is read after the driver has counted the last record, so the footer's count
  // covers every row the export wrote.
  return put(out, fmt::format("</tbody>\n</table>\n<p>{} events.</p>\n</body>\n</html>\n",
                              progress.records_written.load(std::memory_order_relaxed)));
}

}  // namespace kesa
