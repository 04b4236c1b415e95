// Record detail: GET .../records/{id} gives what the browser's detail panel shows of one
// physical line: its id and line number, where it lies and how long it is, how it parsed, its
// value written again in compact JSON (straight from the line's text, with no value built), and
// the line's own text made safe for display. The record is read (at most the 8 MiB record cap)
// by a blocking job, without a scan permit; the line is held once and the answer, reserved
// once, is written from it member by member, so a record costs its bytes about three times.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/record/record.hpp"
#include "core/source/line_index.hpp"
#include "web/http/api_error.hpp"

namespace kesa::web {

class WebState;

struct RecordDetail {
  std::string id;
  std::optional<std::uint64_t> physical_line;  // none until the index has counted that far
  std::uint64_t byte_offset = 0;
  std::uint64_t bytes = 0;  // the line without its LF and a CR before it
  std::string parse_status;
  std::optional<std::string> error;  // only for "invalid_json"
  // The bytes read, held once for both members made of them: "raw" is their sanitised text,
  // cut after the last whole character when `raw_truncated`, and "value" (only for
  // "valid_object" and "non_object") the JSON text the reader accepted, from `value_from`
  // (after a byte order mark), written again.
  std::string raw;
  bool raw_truncated = false;
  std::optional<std::size_t> value_from;
};

// Never fails: a line number that cannot be counted is left out. Takes the record's bytes over.
RecordDetail describe_record(const Source& source, const LineIndex& index, ParsedRecord record);

// Compact, keys in field order; "physical_line" null when absent, "error" and "value" left out.
std::string record_detail_json(const RecordDetail& detail);

// Reads and describes the record at `offset` (404 NOT_FOUND past the end, 500 IO on a read
// failure or a stale generation).
std::expected<RecordDetail, ApiError> record_job(const WebState& state, std::uint64_t generation,
                                                 std::uint64_t offset);

}  // namespace kesa::web
