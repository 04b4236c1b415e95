// The short texts by which browser mode names an opening of the source, a record and a position
// between lines: "g-" + 16 hex digits (the generation), "r:" + 16 hex digits (a record's line
// start) and "c:" + 16 hex digits + ":" + 16 hex digits (a generation and a boundary). The server
// writes them zero-padded in lower case; it reads them back leniently (either case, leading zeros
// dropped, one "+" before a field of at most 15 digits) and checks them against the source now
// served, so a position from another opening of the log never reaches a scan.
//
// Stateless; any thread. The checks read at most one byte of the source (the line-start test).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/source/source.hpp"
#include "web/http/api_error.hpp"

namespace kesa::web {

std::string format_generation(std::uint64_t generation);
std::string format_record_id(std::uint64_t offset);
std::string format_cursor(std::uint64_t generation, std::uint64_t offset);

// One number field of a cursor or record id: 1 to 16 bytes counting an optional leading "+",
// then only hexadecimal digits (either case). None for anything else.
std::optional<std::uint64_t> parse_hex_field(std::string_view field);

// A cursor's offset, checked in this order: syntax (400 BAD_CURSOR "malformed cursor"), the
// generation (409 STALE_GENERATION), the offset against the length (malformed again), then
// `require_line_start`. The end of the data is a valid boundary.
std::expected<std::uint64_t, ApiError> parse_cursor(const Source& source, std::string_view text);

// What a record id names: the source's current generation (the id carries none) and the offset.
struct RecordRef {
  std::uint64_t generation = 0;
  std::uint64_t offset = 0;
};

// A record id: syntax (400 BAD_ID), an offset at or past the end (404 NOT_FOUND "no such record"),
// then `require_line_start` (400 BAD_CURSOR "not a line start").
std::expected<RecordRef, ApiError> parse_record_id(const Source& source, std::string_view text);

// Offset 0, the end of the data, or just after a line feed. The byte before the offset is read
// first, so a read failure is 500 IO even at the end of the data.
std::expected<void, ApiError> require_line_start(const Source& source, std::uint64_t offset);

}  // namespace kesa::web
