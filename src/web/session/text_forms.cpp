/*
 * Writes each form as a fixed prefix followed by zero-padded lower-case hex. Reads it back by
 * splitting at the prefix and colon, parsing each field with parse_hex_field, then checking the
 * numbers against the source in a fixed order. A cursor may name the end of the data; a record id
 * may not.
 */
#include "web/session/text_forms.hpp"

#include <array>

namespace kesa::web {
namespace {

// Writes exactly 16 digits, the least significant nibble last, so leading zeros stay: 0x1a gives
// "000000000000001a".
void append_hex16(std::string& out, std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::array<char, 16> digits;
  for (int i = 15; i >= 0; --i) {
    digits[static_cast<std::size_t>(i)] = kDigits[value & 0xf];
    value >>= 4;
  }
  out.append(digits.data(), digits.size());
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

ApiError malformed_cursor() { return bad_request("BAD_CURSOR", "malformed cursor"); }

}  // namespace

std::string format_generation(std::uint64_t generation) {
  std::string out = "g-";
  append_hex16(out, generation);
  return out;
}

std::string format_record_id(std::uint64_t offset) {
  std::string out = "r:";
  append_hex16(out, offset);
  return out;
}

std::string format_cursor(std::uint64_t generation, std::uint64_t offset) {
  std::string out = "c:";
  append_hex16(out, generation);
  out += ':';
  append_hex16(out, offset);
  return out;
}

std::optional<std::uint64_t> parse_hex_field(std::string_view field) {
  // The length is checked before the "+" is dropped, so "+" plus 15 digits is the widest form, and
  // 16 digits can never overflow 64 bits.
  if (field.empty() || field.size() > 16) return std::nullopt;
  if (field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : field) {
    const int digit = hex_value(c);
    if (digit < 0) return std::nullopt;
    // Each digit shifts in 4 bits: "1F" gives 1, then 0x1f.
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return value;
}

std::expected<std::uint64_t, ApiError> parse_cursor(const Source& source, std::string_view text) {
  if (!text.starts_with("c:")) return std::unexpected(malformed_cursor());
  const std::string_view rest = text.substr(2);
  // Only the first colon splits; a second colon lands in the offset field and fails there as a
  // non-hex character.
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::unexpected(malformed_cursor());
  const auto generation = parse_hex_field(rest.substr(0, colon));
  const auto offset = parse_hex_field(rest.substr(colon + 1));
  if (!generation || !offset) return std::unexpected(malformed_cursor());
  if (*generation != source.generation()) {
    return std::unexpected(ApiError{409, "STALE_GENERATION", "the log changed; reload the view"});
  }
  if (*offset > source.len()) return std::unexpected(malformed_cursor());
  if (auto ok = require_line_start(source, *offset); !ok) return std::unexpected(ok.error());
  return *offset;
}

std::expected<RecordRef, ApiError> parse_record_id(const Source& source, std::string_view text) {
  // Three to 18 bytes means the prefix plus one to 16 field bytes.
  if (!text.starts_with("r:") || text.size() < 3 || text.size() > 18) {
    return std::unexpected(bad_request("BAD_ID", "malformed record id"));
  }
  const auto offset = parse_hex_field(text.substr(2));
  if (!offset) return std::unexpected(bad_request("BAD_ID", "malformed record id"));
  // Unlike a cursor, the end offset itself names no record.
  if (*offset >= source.len()) {
    return std::unexpected(ApiError{404, "NOT_FOUND", "no such record"});
  }
  if (auto ok = require_line_start(source, *offset); !ok) return std::unexpected(ok.error());
  return RecordRef{source.generation(), *offset};
}

std::expected<void, ApiError> require_line_start(const Source& source, std::uint64_t offset) {
  if (offset == 0) return {};
  char byte = 0;
  auto read = source.read_at(offset - 1, std::span<char>(&byte, 1));
  if (!read) return std::unexpected(api_error_from_source_error(read.error()));
  // Reached only after a successful read, so a last line without a line feed still ends at a valid
  // boundary.
  if (offset == source.len()) return {};
  // A short read of 0 bytes falls through to BAD_CURSOR.
  if (*read == 1 && byte == '\n') return {};
  return std::unexpected(bad_request("BAD_CURSOR", "not a line start"));
}

}  // namespace kesa::web
