/*
 * Classifies raw lines into ParsedRecord values, and fetches records and line numbers by identity
 * against a source generation. parse_record decides the status once, from the line's bytes without
 * a leading byte order mark at offset 0. json, object and tree later reopen those same kept bytes
 * instead of storing anything parsed. The fetching functions refuse a generation other than the
 * caller's before they touch the source, and the two line-number functions check it again after
 * work during which the source may have changed.
 */
#include "core/record/record.hpp"

#include <thread>

#include "core/source/line_index.hpp"
#include "core/source/lines.hpp"

namespace kesa {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr auto kIndexPoll = std::chrono::milliseconds(2);

// JSON's own white space set. An empty line also counts, since nothing in it is outside the set.
bool only_white_space(std::string_view bytes) {
  return bytes.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

}  // namespace

std::optional<json::FieldRef> ParsedRecord::json() const {
  if (status.kind != ParseStatus::kValidObject && status.kind != ParseStatus::kNonObject) {
    return std::nullopt;
  }
  // The offset is passed so the byte order mark is skipped again, exactly as when the status was
  // decided.
  return json::FieldRef::of_text(json_bytes_of_line(raw, offset));
}

std::optional<json::ObjectRef> ParsedRecord::object() const {
  if (status.kind != ParseStatus::kValidObject) return std::nullopt;
  return json::FieldRef::of_text(json_bytes_of_line(raw, offset)).as_object();
}

std::optional<json::Value> ParsedRecord::tree() const {
  if (status.kind != ParseStatus::kValidObject && status.kind != ParseStatus::kNonObject) {
    return std::nullopt;
  }
  auto value = json::parse(json_bytes_of_line(raw, offset));
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string_view ParseStatus::name() const {
  switch (kind) {
    case kValidObject:
      return "valid_object";
    case kNonObject:
      return "non_object";
    case kInvalidJson:
      return "invalid_json";
    case kOversized:
      return "oversized";
  }
  // Reached only for a kind value outside the enum.
  return "invalid_json";
}

const std::string& RecordError::message() const {
  // A static string lets both kinds return a reference that outlives the call.
  static const std::string stale_text(kStaleRecordText);
  return kind == Kind::kStale ? stale_text : source.message();
}

std::string_view json_bytes_of_line(std::string_view bytes, std::uint64_t offset) {
  if (offset == 0 && bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  return bytes;
}

ParsedRecord parse_record(std::uint64_t generation, RawLine line) {
  ParsedRecord record;
  // An oversized line is never parsed; its status comes from truncation alone.
  if (line.truncated) {
    record.status = {ParseStatus::kOversized, {}};
  } else {
    const std::string_view text = json_bytes_of_line(line.bytes, line.span.start);
    if (only_white_space(text)) {
      record.status = {ParseStatus::kInvalidJson, std::string(kEmptyLineText)};
    } else if (auto valid = json::validate_line(text); !valid) {
      record.status = {ParseStatus::kInvalidJson, valid.error().message()};
    } else {
      // find_first_not_of cannot return npos here, because only_white_space has already ruled out
      // a line without other bytes.
      const bool object = text[text.find_first_not_of(" \t\n\r")] == '{';
      record.status = {object ? ParseStatus::kValidObject : ParseStatus::kNonObject, {}};
    }
  }
  // Moved only after classifying, because `text` views the bytes of `line`.
  record.raw = std::move(line.bytes);
  record.span = line.span;
  record.generation = generation;
  record.offset = line.span.start;
  record.raw_truncated = line.truncated;
  return record;
}

std::expected<std::optional<ParsedRecord>, RecordError> record_at(const Source& source,
                                                                  std::uint64_t expected_generation,
                                                                  std::uint64_t offset) {
  const std::uint64_t generation = source.generation();
  if (generation != expected_generation) return std::unexpected(RecordError::stale());
  auto line = read_line_capped(source, offset, RECORD_BYTE_CAP);
  if (!line) return std::unexpected(RecordError::source_failed(std::move(line.error())));
  // An offset at or past the source's end gives no record, not an error.
  if (!*line) return std::nullopt;
  return parse_record(generation, std::move(**line));
}

std::expected<std::optional<std::uint64_t>, RecordError> line_of_offset_wait(
    const IndexedSource& indexed, std::uint64_t expected_generation, std::uint64_t offset,
    std::chrono::nanoseconds timeout) {
  // The deadline is taken before the first lookup, so a zero timeout still allows one lookup and
  // then gives none.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (indexed.source->generation() != expected_generation) {
    return std::unexpected(RecordError::stale());
  }
  for (;;) {
    auto line = indexed.index->line_of_offset(offset);
    if (!line) return std::unexpected(RecordError::source_failed(std::move(line.error())));
    if (*line) return *line;
    if (indexed.index->progress().error || std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(kIndexPoll);
    // The source may have been replaced while sleeping, so staleness is checked again before the
    // next lookup.
    if (indexed.source->generation() != expected_generation) {
      return std::unexpected(RecordError::stale());
    }
  }
}

std::expected<std::optional<std::uint64_t>, RecordError> line_of_offset_from(
    const IndexedSource& indexed, std::uint64_t expected_generation, std::uint64_t offset,
    std::pair<std::uint64_t, std::uint64_t> known) {
  const Source& source = *indexed.source;
  if (source.generation() != expected_generation) return std::unexpected(RecordError::stale());
  if (indexed.index->progress().error) return std::nullopt;
  if (known.second > offset) known = {1, 0};
  auto line = indexed.index->line_of_offset(offset, known);
  if (!line) return std::unexpected(RecordError::source_failed(std::move(line.error())));
  if (*line) return *line;
  auto count = count_newlines(source, known.second, offset);
  if (!count) return std::unexpected(RecordError::source_failed(std::move(count.error())));
  if (source.generation() != expected_generation) return std::unexpected(RecordError::stale());
  return known.first + *count;
}

}  // namespace kesa
