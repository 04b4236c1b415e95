// Records: one physical line of the input, classified by our JSON reader's verdict, and
// identified by the offset of its first byte plus the generation of the source it came from.
// A record keeps its bytes and nothing built from them: its fields are read from that text
// (`json`, `object`: text handles, json_access.hpp), so a record costs about its own size
// whatever its shape, and checking it is one pass over its bytes.
//
// `record_at` is the one way to fetch a record by identity; it refuses a stale generation before
// reading. Malformed lines are never dropped: they become records with a status saying what is
// wrong. Everything here is a plain value or a function safe on any thread; scans and counts use
// the lighter `ScanLine` path (core/scan/scan.hpp) and call `record_at` only for what they show.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/json.hpp"
#include "core/json/json_access.hpp"
#include "core/source/lines.hpp"
#include "core/source/source.hpp"

namespace kesa {

class IndexedSource;

// The longest line content that is parsed; a longer line is kOversized.
inline constexpr std::uint64_t RECORD_BYTE_CAP = 8 * 1024 * 1024;

inline constexpr std::string_view kStaleRecordText =
    "record belongs to a previous version of the source; reload the view";
inline constexpr std::string_view kEmptyLineText = "empty line";

struct ParseStatus {
  enum Kind {
    kValidObject,  // a JSON object
    kNonObject,    // a valid JSON value that is not an object
    kInvalidJson,  // `message`: "empty line" or the JSON reader's "{} at line {} column {}"
    kOversized,    // longer than the read's cap; not parsed
  };
  Kind kind = kInvalidJson;
  std::string message;  // only for kInvalidJson

  bool operator==(const ParseStatus&) const = default;
  // Browser-mode names: "valid_object", "non_object", "invalid_json", "oversized".
  std::string_view name() const;
};

struct ParsedRecord {
  std::string raw;  // content as read (<= cap); a BOM at offset 0 stays here
  ParseStatus status;
  LineSpan span;
  std::uint64_t generation = 0;
  std::uint64_t offset = 0;    // = span.start: the record's identity
  bool raw_truncated = false;  // exactly when status is kOversized

  // The value of a kValidObject or kNonObject record, read from `raw` (valid while `raw` is
  // neither changed nor moved; see FieldRef::of_text for strings with escapes). Each call opens
  // the text anew.
  std::optional<json::FieldRef> json() const;
  // The object of a kValidObject record, the same way.
  std::optional<json::ObjectRef> object() const;
  // The whole value built as a tree, parsing `raw` again: the reference the tests hold the text
  // handles to; no mode needs one.
  std::optional<json::Value> tree() const;
};

struct RecordError {
  enum class Kind : std::uint8_t {
    kStale,         // kStaleRecordText
    kSourceFailed,  // `source`'s text
  };
  Kind kind = Kind::kStale;
  SourceError source;  // only for kSourceFailed

  static RecordError stale() { return {Kind::kStale, {}}; }
  static RecordError source_failed(SourceError error) {
    return {Kind::kSourceFailed, std::move(error)};
  }
  const std::string& message() const;
  bool operator==(const RecordError&) const = default;
};

// Classifies `line` (taken over). Never fails: every content problem is a status.
ParsedRecord parse_record(std::uint64_t generation, RawLine line);

// The record whose line starts at `offset` (callers pass record identities), read under
// RECORD_BYTE_CAP. kStale when the source's generation is not `expected_generation`, checked
// before reading; none when offset >= len; read failures are kSourceFailed.
std::expected<std::optional<ParsedRecord>, RecordError> record_at(const Source& source,
                                                                  std::uint64_t expected_generation,
                                                                  std::uint64_t offset);

// The 1-based line number of `offset`, polling the index every 2 ms until it knows or `timeout`
// passes. None (not an error) when the index failed or time ran out. Blocks: worker threads
// only, never a user-facing loop.
std::expected<std::optional<std::uint64_t>, RecordError> line_of_offset_wait(
    const IndexedSource& source, std::uint64_t expected_generation, std::uint64_t offset,
    std::chrono::nanoseconds timeout);

// The 1-based line number of `offset` without waiting for the index, for walks through a file
// in order (exports): counted from `known` (a line's number and start at or before `offset`:
// (1, 0), or an earlier answer) or from the index's nearest checkpoint when that is nearer,
// reading the source itself where the index has not read yet. None when the index failed.
std::expected<std::optional<std::uint64_t>, RecordError> line_of_offset_from(
    const IndexedSource& source, std::uint64_t expected_generation, std::uint64_t offset,
    std::pair<std::uint64_t, std::uint64_t> known);

// The bytes of a line that the JSON reader sees: without a UTF-8 byte order mark when the line
// starts at offset 0.
std::string_view json_bytes_of_line(std::string_view bytes, std::uint64_t offset);

}  // namespace kesa
