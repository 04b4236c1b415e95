#include "web/api/api_records.hpp"

#include "core/json/json_object_writer.hpp"
#include "core/json/json_text_writer.hpp"
#include "core/text/display.hpp"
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
  // The raw bytes of an oversized line end at the record cap, maybe inside a character.
  const std::string_view raw = record.raw;
  detail.raw =
      sanitize_bytes(raw.substr(0, utf8_preview_cut(raw, raw.size(), record.raw_truncated)));
  detail.raw_truncated = record.raw_truncated;
  if (record.status.kind == ParseStatus::kValidObject ||
      record.status.kind == ParseStatus::kNonObject) {
    // The line's bytes become the value's text: without a byte order mark the reader skipped.
    const std::size_t mark = raw.size() - json_bytes_of_line(raw, record.offset).size();
    detail.value_text = std::move(record.raw);
    detail.value_text->erase(0, mark);
  }
  return detail;
}

std::string record_detail_json(const RecordDetail& detail) {
  // About what the answer takes: one reservation instead of copies of a growing text of a
  // record's size, each into fresh pages.
  std::string out;
  out.reserve(256 + (detail.value_text ? detail.value_text->size() : 0) + detail.raw.size() +
              detail.raw.size() / 8);
  json::ObjectWriter w(out);
  w.field("id", detail.id);
  w.field("physical_line", detail.physical_line);
  w.field("byte_offset", detail.byte_offset);
  w.field("bytes", detail.bytes);
  w.field("parse_status", detail.parse_status);
  if (detail.error) w.field("error", *detail.error);
  if (detail.value_text)
    json::append_json_from_text(w.key("value").value_slot(), *detail.value_text);
  w.field("raw", detail.raw);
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
