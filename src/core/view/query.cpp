/*
 * Parses and prints the text of the search and field-filter prompts. Both parsers first refuse
 * text over MAX_QUERY_BYTES. split_unescaped_colon then cuts at the first unescaped colon. The
 * left part becomes a path only when parse_field_part accepts it, and the right part is unescaped
 * into the needle. A search whose left part is not a path searches the whole raw line for the
 * unescaped full text. escape_query_text and FieldPath::fmt write the escapes back, so a parsed
 * value can be turned into query text again.
 */
#include "core/view/query.hpp"

#include <fmt/format.h>

#include "core/text/debug_text.hpp"

namespace kesa {
namespace {

// Only these three lose their backslash when unescaped; any other backslash pair keeps both bytes.
bool is_escapable(char c) { return c == '.' || c == ':' || c == '\\'; }

// Length in bytes of the White_Space character starting at text[i], or 0 when there is none.
std::size_t white_space_len(std::string_view text, std::size_t i) {
  // Past the end of the text b(k) gives 0, so a sequence cut off at the end fails its byte checks
  // instead of reading out of range.
  const auto b = [&](std::size_t k) -> unsigned char {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
  };
  const unsigned char c = b(0);
  // Space plus tab, LF, VT, FF and CR.
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;    // U+1680
  if (c == 0xE2 && b(1) == 0x80) {
    const unsigned char d = b(2);
    // U+2000..U+200A, U+2028, U+2029, U+202F
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::optional<QueryError> check_length(std::string_view text) {
  if (text.size() > MAX_QUERY_BYTES) {
    return QueryError{fmt::format("query is longer than {} bytes", MAX_QUERY_BYTES)};
  }
  return std::nullopt;
}

// Escapes `.`, `:` and `\` (when `dots` is set) or only `:` and `\` (needles).
void append_escaped(std::string& out, std::string_view text, bool dots) {
  for (char c : text) {
    if (c == '\\' || c == ':' || (dots && c == '.')) out.push_back('\\');
    out.push_back(c);
  }
}

}  // namespace

// Tries every byte offset, not only character starts; in valid UTF-8 no match can begin inside a
// character, since each form starts with an ASCII or lead byte.
bool has_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (white_space_len(text, i) != 0) return true;
  }
  return false;
}

// Steps one whole character at a time: "\t\xC2\xA0" steps 1 then 2 and gives true. Empty text
// gives true.
bool is_all_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = white_space_len(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Example: segments ["a.b", "c"] give "a\.b.c", which parse_field_path reads back to the same
// segments.
std::string FieldPath::fmt() const {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i != 0) out.push_back('.');
    append_escaped(out, segments[i], true);
  }
  return out;
}

std::string FieldPath::debug_fmt() const {
  std::string out = "FieldPath([";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i != 0) out += ", ";
    append_debug_quoted(out, segments[i]);
  }
  out += "])";
  return out;
}

std::string SearchScope::debug_fmt() const {
  if (kind == Kind::kFullRaw) return "FullRaw";
  return "Field(" + path.debug_fmt() + ")";
}

std::string SearchSpec::debug_fmt() const {
  std::string out = "SearchSpec { scope: " + scope.debug_fmt() + ", needle: ";
  append_debug_quoted(out, needle);
  out += case_sensitive ? ", case_sensitive: true }" : ", case_sensitive: false }";
  return out;
}

std::expected<FieldPath, QueryError> parse_field_path(std::string_view text) {
  // Starts with one empty segment, so text without dots gives one segment. "", "a..b" and a
  // trailing dot leave an empty segment, and that error is reported before the depth check.
  std::vector<std::string> segments(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A backslash as the last byte fails this test and is kept as a literal character.
    if (c == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (!is_escapable(next)) segments.back().push_back(c);
      segments.back().push_back(next);
      ++i;
    } else if (c == '.') {
      segments.emplace_back();
    } else {
      segments.back().push_back(c);
    }
  }
  for (const auto& s : segments) {
    if (s.empty()) {
      return std::unexpected(QueryError{fmt::format("invalid field path '{}'", text)});
    }
  }
  if (segments.size() > MAX_PATH_DEPTH) {
    return std::unexpected(QueryError{fmt::format("field path '{}' is nested too deeply", text)});
  }
  return FieldPath(std::move(segments));
}

std::expected<std::optional<FieldPath>, QueryError> parse_field_part(std::string_view text) {
  // An empty or spaced left part is not a path, so a colon as in "took 10: ms" stays part of plain
  // text.
  if (text.empty() || has_white_space(text)) return std::optional<FieldPath>();
  auto path = parse_field_path(text);
  if (!path) return std::unexpected(std::move(path.error()));
  return std::optional<FieldPath>(std::move(*path));
}

std::optional<std::pair<std::string_view, std::string_view>> split_unescaped_colon(
    std::string_view text) {
  // Toggles on each backslash, so it is set only after an odd run: "a\\:b" splits at the colon,
  // while "a\:b" does not split.
  bool escape_pending = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      escape_pending = !escape_pending;
    } else if (c == ':' && !escape_pending) {
      return std::pair{text.substr(0, i), text.substr(i + 1)};
    } else {
      escape_pending = false;
    }
  }
  return std::nullopt;
}

std::string unescape_query(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Same rule as parse_field_path: "\x" keeps both bytes, and a lone trailing backslash stays.
    if (c == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (!is_escapable(next)) out.push_back(c);
      out.push_back(next);
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::expected<std::optional<SearchSpec>, QueryError> parse_search(std::string_view text) {
  if (auto err = check_length(text)) return std::unexpected(std::move(*err));
  if (text.empty()) return std::optional<SearchSpec>();
  if (auto split = split_unescaped_colon(text)) {
    auto part = parse_field_part(split->first);
    if (!part) return std::unexpected(std::move(part.error()));
    // Only a valid path before the colon makes a field search; otherwise control falls through to
    // the raw search below.
    if (part->has_value()) {
      std::string needle = unescape_query(split->second);
      // "level:" fails here; the hint suggests escaping the colon to search "level:" as plain
      // text.
      if (needle.empty()) {
        return std::unexpected(QueryError{
            fmt::format("empty pattern after '{}:' (use {}\\: to search the text literally)",
                        split->first, split->first)});
      }
      return std::optional<SearchSpec>(
          SearchSpec{SearchScope::field(std::move(**part)), std::move(needle), false});
    }
  }
  // The whole text is unescaped, so "a\:b" searches the raw line for "a:b".
  return std::optional<SearchSpec>(
      SearchSpec{SearchScope::full_raw(), unescape_query(text), false});
}

std::expected<std::optional<FieldContains>, QueryError> parse_field_filter(std::string_view text) {
  if (auto err = check_length(text)) return std::unexpected(std::move(*err));
  // White space only means no filter, whereas a search is absent only for empty text.
  if (is_all_white_space(text)) return std::optional<FieldContains>();
  const auto split = split_unescaped_colon(text);
  const QueryError expected{"expected field:text, for example service:api"};
  if (!split) return std::unexpected(expected);
  auto part = parse_field_part(split->first);
  if (!part) return std::unexpected(std::move(part.error()));
  // A colon whose left part is not a path still fails, because a filter always needs a field.
  if (!part->has_value()) return std::unexpected(expected);
  std::string needle = unescape_query(split->second);
  if (needle.empty()) {
    return std::unexpected(QueryError{fmt::format("empty text after '{}:'", split->first)});
  }
  return std::optional<FieldContains>(FieldContains{std::move(**part), std::move(needle)});
}

std::string escape_query_text(const SearchSpec& search) {
  std::string out;
  if (search.scope.is_field()) {
    out = search.scope.path.fmt();
    out.push_back(':');
  }
  // The needle's colons and backslashes are escaped so a raw needle "a:b" prints as "a\:b" and is
  // not split again. Dots are left alone because unescaping keeps a bare dot as it is.
  append_escaped(out, search.needle, false);
  return out;
}

}  // namespace kesa
