/*
 * Decodes a view specification and its parts (level filter, field filter, search) from a
 * JsonDecoder, and writes a spec back as a JSON object. Every record accepts an object form, where
 * unknown keys are skipped, or a positional array. The positional and member helpers push the
 * element's index or key onto the path, and member refuses a repeated key. The search scope is
 * tagged by kind, and a path that arrives before its kind is captured and replayed later. The
 * writer uses the same name tables the readers cast from, so enum values map to names in both
 * directions.
 */
#include "web/api/view_spec_json.hpp"

#include <array>

#include "core/json/json_object_writer.hpp"
#include "core/json/json_writer.hpp"
#include "core/text/utf8.hpp"

namespace kesa::web {
namespace {

using Form = JsonDecoder::Form;

// A name's position is its Level value: the reader casts the index to Level and the writer uses
// Level as the index, so this table and the enum share one order.
constexpr std::array<std::string_view, 7> kLevelNames = {"trace", "debug", "info", "warn",
                                                         "error", "fatal", "panic"};
constexpr std::array<std::string_view, 2> kModeNames = {"at_least", "exactly"};
// Index 0 is full_raw and 1 is field; read_scope_content and the missing-path check test these
// numbers.
constexpr std::array<std::string_view, 2> kScopeKinds = {"full_raw", "field"};
constexpr std::string_view kScopeExpecting = "adjacently tagged enum SearchScope";
constexpr std::string_view kFullRawContent = "unit variant SearchScope::FullRaw";

// Reads the positional element `index` of a record with `reader`, or refuses the short array.
template <class T, class Read>
bool positional(JsonDecoder& d, std::size_t index, std::string_view expecting, Read read, T& out) {
  // A short array is an invalid length giving the count that came, e.g. index 1 when a two-element
  // record has one element.
  if (!d.next_element()) {
    if (!d.failed()) d.invalid_length(index, expecting);
    return false;
  }
  auto scope = d.at_index(index);
  auto value = read(d);
  if (!value) return false;
  out = std::move(*value);
  return true;
}

// A known key's value at its path, refusing a second occurrence.
template <class T, class Read>
bool member(JsonDecoder& d, std::string_view key, bool& seen, Read read, T& out) {
  // The flag is set before the value is read, so a key given twice is refused whether or not its
  // first value was valid.
  if (seen) {
    d.duplicate_field(key);
    return false;
  }
  seen = true;
  auto scope = d.at_key(key);
  auto value = read(d);
  if (!value) return false;
  out = std::move(*value);
  return true;
}

std::optional<FieldPath> read_field_path(JsonDecoder& d) {
  // Only an array is a path; the token is checked first because begin_record would also accept an
  // object.
  if (d.peek() != json::Token::kBeginArray) {
    if (!d.failed()) d.invalid_type("a sequence");
    return std::nullopt;
  }
  d.begin_record("a sequence");
  FieldPath path;
  while (d.next_element()) {
    // The number of segments taken so far equals the element's position.
    auto scope = d.at_index(path.segments.size());
    auto segment = d.read_string();
    if (!segment) return std::nullopt;
    path.segments.push_back(std::move(*segment));
  }
  if (d.failed()) return std::nullopt;
  return path;
}

std::optional<Level> read_level(JsonDecoder& d) {
  auto index = d.read_variant(kLevelNames);
  if (!index) return std::nullopt;
  return static_cast<Level>(*index);
}

std::optional<LevelMode> read_mode(JsonDecoder& d) {
  auto index = d.read_variant(kModeNames);
  if (!index) return std::nullopt;
  return static_cast<LevelMode>(*index);
}

std::optional<std::string> read_text(JsonDecoder& d) { return d.read_string(); }
std::optional<bool> read_flag(JsonDecoder& d) { return d.read_bool(); }

std::optional<LevelFilter> read_level_filter(JsonDecoder& d) {
  constexpr std::string_view kExpecting = "struct LevelFilter";
  constexpr std::string_view kPositional = "struct LevelFilter with 2 elements";
  auto form = d.begin_record(kExpecting);
  if (!form) return std::nullopt;
  LevelFilter filter;
  if (*form == Form::kArray) {
    if (!positional(d, 0, kPositional, read_level, filter.level) ||
        !positional(d, 1, kPositional, read_mode, filter.mode) || !d.end_positional()) {
      return std::nullopt;
    }
    return filter;
  }
  bool has_level = false, has_mode = false;
  while (auto key = d.next_key()) {
    bool ok = true;
    if (*key == "level") {
      ok = member(d, "level", has_level, read_level, filter.level);
    } else if (*key == "mode") {
      ok = member(d, "mode", has_mode, read_mode, filter.mode);
    } else {
      ok = d.skip_value();
    }
    if (!ok) return std::nullopt;
  }
  if (d.failed()) return std::nullopt;
  // level is judged before mode, and mode only when level was present, so at most one missing
  // field is reported.
  if (!has_level) d.missing_field("level");
  if (has_level && !has_mode) d.missing_field("mode");
  if (d.failed()) return std::nullopt;
  return filter;
}

// The content of a scope of the given kind: null for full_raw, a field path for field.
std::optional<SearchScope> read_scope_content(JsonDecoder& d, std::size_t kind) {
  if (kind == 0) {
    // full_raw carries no content: only null is accepted, and any other value is described against
    // its unit-variant expectation.
    if (d.take_null()) return SearchScope::full_raw();
    if (!d.failed()) d.invalid_type(kFullRawContent);
    return std::nullopt;
  }
  auto path = read_field_path(d);
  if (!path) return std::nullopt;
  return SearchScope::field(std::move(*path));
}

std::optional<SearchScope> read_positional_scope(JsonDecoder& d) {
  std::size_t kind = 0;
  auto read_kind = [](JsonDecoder& dd) { return dd.read_variant(kScopeKinds); };
  // The kind comes first so that it chooses the content reader; ["field", ["a"]] reads kind 1,
  // then the path ["a"].
  if (!positional(d, 0, kScopeExpecting, read_kind, kind)) return std::nullopt;
  SearchScope scope;
  auto read_content = [kind](JsonDecoder& dd) { return read_scope_content(dd, kind); };
  if (!positional(d, 1, kScopeExpecting, read_content, scope) || !d.end_positional()) {
    return std::nullopt;
  }
  return scope;
}

// {"kind": ..., "path": ...} in either order: a "path" that comes first is kept as text and
// decoded once the kind is known.
std::optional<SearchScope> read_search_scope(JsonDecoder& d) {
  // Only an object or an array can hold a kind; anything else is refused before begin_record, with
  // the scope's own expectation.
  const json::Token first = d.peek();
  if (first != json::Token::kBeginObject && first != json::Token::kBeginArray) {
    if (!d.failed()) d.invalid_type(kScopeExpecting);
    return std::nullopt;
  }
  auto form = d.begin_record(kScopeExpecting);
  if (*form == Form::kArray) return read_positional_scope(d);

  std::optional<std::size_t> kind;
  std::optional<std::string_view> kept_path;
  bool has_path = false;
  SearchScope scope;
  while (auto key = d.next_key()) {
    if (*key == "kind") {
      if (kind) {
        d.duplicate_field("kind");
        return std::nullopt;
      }
      {
        auto at = d.at_key("kind");
        kind = d.read_variant(kScopeKinds);
        if (!kind) return std::nullopt;
      }
      // The kind's path scope has already closed, so a refusal in the replayed path carries the
      // scope's own path.
      if (kept_path) {
        JsonDecoder replayed = d.replay(*kept_path);
        auto content = read_scope_content(replayed, *kind);
        if (!content) return std::nullopt;
        scope = std::move(*content);
      }
    } else if (*key == "path") {
      if (has_path) {
        d.duplicate_field("path");
        return std::nullopt;
      }
      has_path = true;
      // With the kind already known, the path is decoded in place; otherwise it is captured under
      // the depth limit until kind arrives.
      if (kind) {
        auto at = d.at_key("path");
        auto content = read_scope_content(d, *kind);
        if (!content) return std::nullopt;
        scope = std::move(*content);
      } else {
        auto at = d.at_key("path");
        kept_path = d.capture_value();
        if (!kept_path) return std::nullopt;
      }
    } else if (!d.skip_value()) {
      return std::nullopt;
    }
  }
  if (d.failed()) return std::nullopt;
  if (!kind) {
    d.missing_field("kind");
    return std::nullopt;
  }
  // {"kind": "field"} is refused as missing path, while {"kind": "full_raw"} needs none and
  // becomes full_raw on the next line.
  if (*kind == 1 && !has_path) {
    d.missing_field("path");
    return std::nullopt;
  }
  if (!has_path) scope = SearchScope::full_raw();
  return scope;
}

std::optional<SearchSpec> read_search_spec(JsonDecoder& d) {
  constexpr std::string_view kPositional = "struct SearchSpec with 3 elements";
  auto form = d.begin_record("struct SearchSpec");
  if (!form) return std::nullopt;
  SearchSpec search;
  if (*form == Form::kArray) {
    if (!positional(d, 0, kPositional, read_search_scope, search.scope) ||
        !positional(d, 1, kPositional, read_text, search.needle)) {
      return std::nullopt;
    }
    // case_sensitive is the optional third element; a two-element array ends here and keeps the
    // value SearchSpec starts with.
    if (!d.next_element()) return d.failed() ? std::nullopt : std::optional(search);
    {
      auto at = d.at_index(2);
      auto flag = d.read_bool();
      if (!flag) return std::nullopt;
      search.case_sensitive = *flag;
    }
    if (!d.end_positional()) return std::nullopt;
    return search;
  }
  bool has_scope = false, has_needle = false, has_case = false;
  while (auto key = d.next_key()) {
    bool ok = true;
    if (*key == "scope") {
      ok = member(d, "scope", has_scope, read_search_scope, search.scope);
    } else if (*key == "needle") {
      ok = member(d, "needle", has_needle, read_text, search.needle);
    } else if (*key == "case_sensitive") {
      ok = member(d, "case_sensitive", has_case, read_flag, search.case_sensitive);
    } else {
      ok = d.skip_value();
    }
    if (!ok) return std::nullopt;
  }
  if (d.failed()) return std::nullopt;
  // scope and then needle are required; case_sensitive may be absent.
  if (!has_scope) d.missing_field("scope");
  if (has_scope && !has_needle) d.missing_field("needle");
  if (d.failed()) return std::nullopt;
  return search;
}

std::optional<FieldContains> read_field_contains(JsonDecoder& d) {
  constexpr std::string_view kPositional = "struct FieldContains with 2 elements";
  auto form = d.begin_record("struct FieldContains");
  if (!form) return std::nullopt;
  FieldContains filter;
  if (*form == Form::kArray) {
    if (!positional(d, 0, kPositional, read_field_path, filter.path) ||
        !positional(d, 1, kPositional, read_text, filter.needle) || !d.end_positional()) {
      return std::nullopt;
    }
    return filter;
  }
  bool has_path = false, has_needle = false;
  while (auto key = d.next_key()) {
    bool ok = true;
    if (*key == "path") {
      ok = member(d, "path", has_path, read_field_path, filter.path);
    } else if (*key == "needle") {
      ok = member(d, "needle", has_needle, read_text, filter.needle);
    } else {
      ok = d.skip_value();
    }
    if (!ok) return std::nullopt;
  }
  if (d.failed()) return std::nullopt;
  if (!has_path) d.missing_field("path");
  if (has_path && !has_needle) d.missing_field("needle");
  if (d.failed()) return std::nullopt;
  return filter;
}

// An optional part: null leaves it absent.
template <class T>
std::optional<std::optional<T>> optional_part(JsonDecoder& d,
                                              std::optional<T> (*read)(JsonDecoder&)) {
  // The outer optional reports success and the inner one holds null or a value, so member and
  // positional store the inner result directly into the spec's optional fields.
  if (d.take_null()) return std::optional<T>();
  auto value = read(d);
  if (!value) return std::nullopt;
  return std::optional<T>(std::move(*value));
}

std::optional<std::optional<LevelFilter>> level_part(JsonDecoder& d) {
  return optional_part(d, read_level_filter);
}
std::optional<std::optional<FieldContains>> filter_part(JsonDecoder& d) {
  return optional_part(d, read_field_contains);
}
std::optional<std::optional<SearchSpec>> search_part(JsonDecoder& d) {
  return optional_part(d, read_search_spec);
}

std::optional<ViewSpec> read_positional_view(JsonDecoder& d) {
  ViewSpec spec;
  std::size_t index = 0;
  bool open = true;  // the array's end is not taken yet
  // Each call takes the next element only while the array is open and nothing has failed. Once the
  // end is taken, later parts keep their defaults: [null] sets only the level, to none.
  auto next = [&](auto read, auto& out) {
    if (!open || d.failed()) return;
    if (!d.next_element()) {
      open = false;
      return;
    }
    auto at = d.at_index(index++);
    // A failed read leaves out unchanged; the refusal stops the next calls and is caught on the
    // final check.
    if (auto value = read(d)) out = std::move(*value);
  };
  next(level_part, spec.level);
  next(filter_part, spec.field_filter);
  next(search_part, spec.search);
  next(read_flag, spec.matches_only);
  // end_positional runs only when all four elements came, since a shorter array's end was already
  // taken by next_element.
  if (d.failed() || (open && !d.end_positional())) return std::nullopt;
  return spec;
}

// A field path as the array of its segments.
void write_path(json::ObjectWriter& w, json::Name key, const FieldPath& path) {
  w.begin_array(key);
  for (const std::string& segment : path.segments) write_json_text(w, segment);
  w.end_array();
}

}  // namespace

// Every key is optional and unknown keys are skipped; an absent key leaves ViewSpec's default in
// place.
std::optional<ViewSpec> read_view_spec(JsonDecoder& d) {
  auto form = d.begin_record("struct ViewSpec");
  if (!form) return std::nullopt;
  if (*form == Form::kArray) return read_positional_view(d);
  ViewSpec spec;
  bool has_level = false, has_filter = false, has_search = false, has_matches = false;
  while (auto key = d.next_key()) {
    bool ok = true;
    if (*key == "level") {
      ok = member(d, "level", has_level, level_part, spec.level);
    } else if (*key == "field_filter") {
      ok = member(d, "field_filter", has_filter, filter_part, spec.field_filter);
    } else if (*key == "search") {
      ok = member(d, "search", has_search, search_part, spec.search);
    } else if (*key == "matches_only") {
      ok = member(d, "matches_only", has_matches, read_flag, spec.matches_only);
    } else {
      ok = d.skip_value();
    }
    if (!ok) return std::nullopt;
  }
  if (d.failed()) return std::nullopt;
  return spec;
}

// Every key is written, with absent parts as null, in the object form that read_view_spec accepts.
void write_view_spec_fields(json::ObjectWriter& w, const ViewSpec& spec) {
  if (spec.level) {
    w.begin_object("level");
    // Enum values index the same name tables the readers cast from.
    w.field("level", kLevelNames[static_cast<std::size_t>(spec.level->level)]);
    w.field("mode", kModeNames[static_cast<std::size_t>(spec.level->mode)]);
    w.end_object();
  } else {
    w.field("level", nullptr);
  }
  if (spec.field_filter) {
    w.begin_object("field_filter");
    write_path(w, "path", spec.field_filter->path);
    write_json_text(w.key("needle"), spec.field_filter->needle);
    w.end_object();
  } else {
    w.field("field_filter", nullptr);
  }
  if (spec.search) {
    w.begin_object("search");
    w.begin_object("scope");
    // Only a field scope writes a path; full_raw writes just its kind, which the reader accepts
    // with no path.
    if (spec.search->scope.is_field()) {
      w.field("kind", "field");
      write_path(w, "path", spec.search->scope.path);
    } else {
      w.field("kind", "full_raw");
    }
    w.end_object();
    write_json_text(w.key("needle"), spec.search->needle);
    w.field("case_sensitive", spec.search->case_sensitive);
    w.end_object();
  } else {
    w.field("search", nullptr);
  }
  w.field("matches_only", spec.matches_only);
}

void append_view_spec_json(std::string& out, const ViewSpec& spec) {
  json::ObjectWriter w(out);
  write_view_spec_fields(w, spec);
  w.finish();
}

void append_json_text(std::string& out, std::string_view text) {
  // Text that is not valid UTF-8 is converted with lossy_utf8 before quoting, so a string value is
  // written whatever bytes came in.
  if (is_valid_utf8(text)) {
    json::append_quoted(out, text);
  } else {
    json::append_quoted(out, lossy_utf8(text));
  }
}

void write_json_text(json::ObjectWriter& w, std::string_view text) {
  // Appends into the writer's value slot, so it serves both a keyed value (after key) and an array
  // element, as in write_path.
  append_json_text(w.value_slot(), text);
}

}  // namespace kesa::web
