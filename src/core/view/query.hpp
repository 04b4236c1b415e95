// Field paths and the text of the two query prompts (search and field filter).
//
// A FieldPath names a value inside a record object, one unescaped key per segment. Query text
// uses three escapes, the same in paths and needles: `\.` a dot, `\:` a colon, `\\` a backslash;
// a backslash before anything else stays as it is. Parsing is pure: every function here takes its
// text by reference and returns new values owned by the caller; nothing is shared, so any thread
// may call them.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesa {

// Bytes of query text a prompt accepts (4096 is accepted, 4097 refused); browser mode holds
// each needle of a view to the same limit.
inline constexpr std::size_t MAX_QUERY_BYTES = 4096;
// Segments a field path made from text may have.
inline constexpr std::size_t MAX_PATH_DEPTH = 16;

// The one error type of query parsing: a fixed text for the prompt's status line, one of
//   "query is longer than {} bytes"
//   "invalid field path '{}'"
//   "field path '{}' is nested too deeply"
//   "empty pattern after '{}:' (use {}\\: to search the text literally)"
//   "expected field:text, for example service:api"
//   "empty text after '{}:'"
struct QueryError {
  std::string text;

  const std::string& message() const { return text; }
  bool operator==(const QueryError&) const = default;
};

// An ordered list of unescaped keys, outermost first. Paths made by parse_field_path have 1 to
// MAX_PATH_DEPTH non-empty segments; paths received as JSON may be empty, hold empty segments or
// be deeper, and every user of a path accepts them.
struct FieldPath {
  std::vector<std::string> segments;

  FieldPath() = default;
  explicit FieldPath(std::vector<std::string> segs) : segments(std::move(segs)) {}
  FieldPath(std::initializer_list<std::string> segs) : segments(segs) {}

  // Display text: segments joined by ".", with `.`, `:` and `\` inside a segment escaped.
  std::string fmt() const;
  // Structural debugging text: FieldPath(["a", "b"]).
  std::string debug_fmt() const;

  bool operator==(const FieldPath&) const = default;
};

// The flat top-level key that stands in for the level key log -> level.
inline constexpr std::string_view kFlatLogLevelKey = "log.level";
// Whether the key path is log -> level (exactly so spelled): the one level key with the flat
// fallback. The row cells, the columns and the level prefilter follow the same rule.
inline bool is_log_level_path(const FieldPath& path) {
  return path.segments.size() == 2 && path.segments[0] == "log" && path.segments[1] == "level";
}

// Where a search looks: the whole original line as bytes, or the decoded value of one field.
struct SearchScope {
  enum class Kind : std::uint8_t { kFullRaw, kField };
  Kind kind = Kind::kFullRaw;
  FieldPath path;  // meaningful only for kField

  static SearchScope full_raw() { return {}; }
  static SearchScope field(FieldPath p) { return {Kind::kField, std::move(p)}; }
  bool is_field() const { return kind == Kind::kField; }

  // "FullRaw" or "Field(FieldPath([...]))".
  std::string debug_fmt() const;
  bool operator==(const SearchScope& other) const {
    return kind == other.kind && (kind == Kind::kFullRaw || path == other.path);
  }
};

// A literal search. From query text the needle is never empty and case_sensitive is false.
struct SearchSpec {
  SearchScope scope;
  std::string needle;
  bool case_sensitive = false;

  // SearchSpec { scope: ..., needle: "...", case_sensitive: false }
  std::string debug_fmt() const;
  bool operator==(const SearchSpec&) const = default;
};

// The field filter of a view; always matched without regard to case.
struct FieldContains {
  FieldPath path;
  std::string needle;

  bool operator==(const FieldContains&) const = default;
};

// Reads a path; fails on an empty segment first, then on more than MAX_PATH_DEPTH segments.
std::expected<FieldPath, QueryError> parse_field_path(std::string_view text);

// The part before a colon: nullopt (not a path) when it is empty or holds Unicode white space,
// else parse_field_path of it.
std::expected<std::optional<FieldPath>, QueryError> parse_field_part(std::string_view text);

// Splits at the first colon preceded by an even number of backslashes; the colon belongs to
// neither part. nullopt when there is no such colon.
std::optional<std::pair<std::string_view, std::string_view>> split_unescaped_colon(
    std::string_view text);

// Replaces the three escapes; the result is never longer than the text.
std::string unescape_query(std::string_view text);

// The search prompt: nullopt = no search (empty text).
std::expected<std::optional<SearchSpec>, QueryError> parse_search(std::string_view text);

// The field-filter prompt: nullopt = no filter (text of white space only).
std::expected<std::optional<FieldContains>, QueryError> parse_field_filter(std::string_view text);

// The query text of a search; parse_search of it gives the search back.
std::string escape_query_text(const SearchSpec& search);

// Whether the text is empty or all Unicode White_Space (invalid UTF-8 is not white space).
bool is_all_white_space(std::string_view text);
// Whether the text holds any Unicode White_Space character.
bool has_white_space(std::string_view text);

}  // namespace kesa

template <>
struct fmt::formatter<kesa::FieldPath> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const kesa::FieldPath& path, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(path.fmt(), ctx);
  }
};
