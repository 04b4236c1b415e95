#include "web/api/api_records.hpp"

#include "core/json/json_object_writer.hpp"
#include "core/json/json_text_writer.hpp"
#include "core/text/sanitized_quote.hpp"
#include "core/text/utf8.hpp"
#include "web/api/handlers.hpp"
#include "web/session/state.hpp"
#include "web/session/text_forms.hpp"

namespace kesa::web {

RecordDetail describe_record(const Source& source, const LineIndex& index, ParsedRecord record) {
  RecordDetail detail;
  detail.id = format_record_id(record.offset);
  if (record.generation == source.generation()) {
    if (auto line = index.line_of_offset(record.offset); line && *line) {
      detail.physical_line = **line;
    }
  }
  detail.byte_offset = record.offset;
  detail.bytes = record.span.end - record.span.start;
  detail.parse_status = std::string(record.status.name());
  if (record.status.kind == ParseStatus::kInvalidJson) detail.error = record.status.message;
  if (record.status.kind == ParseStatus::kValidObject ||
      record.status.kind == ParseStatus::kNonObject) {
    // The value's text is the line's bytes without a byte order mark the reader skipped.
    detail.value_from = record.raw.size() - json_bytes_of_line(record.raw, record.offset).size();
  }
  detail.raw = std::move(record.raw);
  detail.raw_truncated = record.raw_truncated;
  return detail;
}

std::string record_detail_json(const RecordDetail& detail) {
  const std::string_view bytes = detail.raw;
  // The raw bytes of an oversized line end at the record cap, maybe inside a character; those
  // of a line with a value are JSON the reader accepted, well-formed UTF-8.
  const SanitizedQuote raw(
      bytes.substr(0, utf8_preview_cut(bytes, bytes.size(), detail.raw_truncated)),
      detail.value_from.has_value());
  const std::string_view value =
      detail.value_from ? bytes.substr(*detail.value_from) : std::string_view();
  // What the answer takes, the value's compact text being at most its own text but for rare
  // number forms: one reservation instead of copies of a growing text of a record's size,
  // each into fresh pages.
  std::string out;
  out.reserve(256 + (detail.error ? detail.error->size() : 0) + value.size() + raw.size());
  json::ObjectWriter w(out);
  w.field("id", detail.id);
  w.field("physical_line", detail.physical_line);
  w.field("byte_offset", detail.byte_offset);
  w.field("bytes", detail.bytes);
  w.field("parse_status", detail.parse_status);
  if (detail.error) w.field("error", *detail.error);
  if (detail.value_from) json::append_json_from_text(w.key("value").value_slot(), value);
  raw.append_to(w.key("raw").value_slot());
  w.field("raw_truncated", detail.raw_truncated);
  w.finish();
  return out;
}

std::expected<RecordDetail, ApiError> record_job(const WebState& state, std::uint64_t generation,
                                                 std::uint64_t offset) {
  const Source& source = *state.log().source()->source;
  auto record = record_at(source, generation, offset);
  if (!record) return std::unexpected(api_error_from_record_error(record.error()));
  if (!*record) return std::unexpected(ApiError{404, "NOT_FOUND", "no such record"});
  return describe_record(source, *state.log().source()->index, std::move(**record));
}

void get_record(const StateHandle& state, HttpRequest request, Respond respond) {
  const std::string_view id =
      request.params.empty() ? std::string_view() : std::string_view(request.params[0]);
  auto ref = parse_record_id(*state->log().source()->source, id);
  if (!ref) {
    respond_error(respond, ref.error());
    return;
  }
  run_blocking(*state, request.client_gone, std::move(respond),
               [state, ref = *ref, gone = request.client_gone] {
                 auto detail = record_job(*state, ref.generation, ref.offset);
                 if (!detail) return error_response(detail.error());
                 if (gone->load()) return HttpResponse{};  // nobody to write the record for
                 return json_response(record_detail_json(*detail));
               });
}

}  // namespace kesa::web
