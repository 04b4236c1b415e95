/*
 * Builds table columns and their ids from a sampled schema and from names a user gives. A field
 * column's label is its upper-cased, sanitised path text. Its width is the 90th percentile of
 * sampled widths, clamped by rules chosen from the last key. Its id uses the path text, or quoted
 * keys when the path has no text form. column_from_id turns an id back into a column,
 * choose_columns turns user names into columns plus warnings, and all_field_columns lists the seen
 * roles and every sampled field not already read by a role.
 */
#include "core/table/columns.hpp"

#include <algorithm>

#include "core/json/json.hpp"
#include "core/json/json_writer.hpp"
#include "core/text/ascii.hpp"
#include "core/text/display.hpp"
#include "core/text/trim.hpp"
#include "core/view/view.hpp"

namespace kesa {
namespace {

constexpr std::string_view kFieldPrefix = "field:";
constexpr std::string_view kKeysPrefix = "keys:";

// Whether the path text names exactly this path: 1 to MAX_PATH_DEPTH segments, none empty.
bool has_path_text(const FieldPath& path) {
  return !path.segments.empty() && path.segments.size() <= MAX_PATH_DEPTH &&
         std::none_of(path.segments.begin(), path.segments.end(),
                      [](const std::string& segment) { return segment.empty(); });
}

// "field:" and the path text; for a path the text cannot name (an empty key), "keys:" and
// each key as a JSON string, joined by ".".
std::string field_column_id(const FieldPath& path) {
  // A path without text form, for example segments "a" and "", gets the id keys:"a"."" with each
  // key quoted by json::append_quoted.
  if (has_path_text(path)) return std::string(kFieldPrefix) + path.fmt();
  std::string id(kKeysPrefix);
  for (std::size_t i = 0; i < path.segments.size(); ++i) {
    if (i != 0) id.push_back('.');
    json::append_quoted(id, path.segments[i]);
  }
  return id;
}

// The keys of a "keys:" id: JSON strings joined by "."; none when the text is not of that form.
std::optional<FieldPath> parse_keys(std::string_view text) {
  FieldPath path;
  for (;;) {
    if (text.empty() || text.front() != '"') return std::nullopt;
    std::size_t end = 1;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    // An unterminated string, or a backslash as the last byte, leaves end at or past the text's
    // size and fails.
    if (end >= text.size()) return std::nullopt;
    auto key = json::parse(text.substr(0, end + 1));
    if (!key || !key->is_string()) return std::nullopt;
    path.segments.push_back(std::move(key->as_string()));
    text.remove_prefix(end + 1);
    // After each key, the text must end or continue with '.' and another quoted key. A trailing
    // '.' leaves empty text, which fails at the top of the loop.
    if (text.empty()) return path;
    if (text.front() != '.') return std::nullopt;
    text.remove_prefix(1);
  }
}

// Role words match in any ASCII case; any other name is read as a field path.
std::optional<Role> role_word(std::string_view word) {
  if (ascii_iequals(word, "time")) return Role::kTime;
  if (ascii_iequals(word, "level")) return Role::kLevel;
  if (ascii_iequals(word, "message")) return Role::kMessage;
  return std::nullopt;
}

}  // namespace

Column raw_column() { return Column{"raw", "LINE", ColumnSource::raw(), kRawColumnWidth, true}; }

// Only the time column takes the caller's width. Every role other than time and level gives the
// flexible message column.
Column role_column(std::uint64_t time_width, Role role) {
  switch (role) {
    case Role::kTime:
      return Column{"time", "TIME", ColumnSource::semantic(Role::kTime), time_width, false};
    case Role::kLevel:
      return Column{"level", "LEVEL", ColumnSource::semantic(Role::kLevel), kLevelColumnWidth,
                    false};
    case Role::kMessage:
      break;
  }
  return Column{"message", "MESSAGE", ColumnSource::semantic(Role::kMessage), kMessageColumnWidth,
                true};
}

std::uint64_t width_p90(const FieldInfo& field) {
  const std::size_t n = field.widths.size();
  if (n == 0) return 0;
  std::vector<std::uint16_t> sorted = field.widths;
  // The index is n*9/10, capped at n-1. Example: 10 widths give index 9, the largest; 5 give 4; 1
  // gives 0. nth_element works on a copy, so field.widths keeps its order.
  const std::size_t index = std::min(n - 1, n * 9 / 10);
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(index),
                   sorted.end());
  return sorted[index];
}

Column field_column(const FieldPath& path, const std::vector<FieldInfo>& fields) {
  const std::string text = path.fmt();
  // The label is made from record keys: it reaches the terminal, so it is sanitised.
  std::string label = std::move(sanitize_text(to_upper_full(text))).into_string();
  std::uint64_t estimate = kFieldWidthEstimate;
  for (const FieldInfo& field : fields) {
    // Only the first matching field is used. A field with no sampled widths keeps
    // kFieldWidthEstimate.
    if (field.path == path) {
      if (!field.widths.empty()) estimate = width_p90(field);
      break;
    }
  }
  // The label raises the estimate to its display width, but by no more than 12.
  estimate = std::max(estimate, std::min<std::uint64_t>(display_width(label), 12));
  // The clamp is 3 to 24 by default, 8 to 48 for a last key 'url', and at most 8 for 'method', in
  // any ASCII case. Example: a url estimate of 60 gives 48; a field 'id' with p90 1 is raised to 2
  // by its label, then to 3 by the floor.
  std::uint64_t low = 3, high = 24;
  const std::string_view last = path.segments.empty() ? std::string_view() : path.segments.back();
  if (ascii_iequals(last, "url")) {
    low = 8;
    high = 48;
  } else if (ascii_iequals(last, "method")) {
    high = 8;
  }
  const std::uint64_t width = std::max(low, std::min(estimate, high));
  return Column{field_column_id(path), std::move(label), ColumnSource::of_path(path), width, false};
}

bool is_role_key(const SampledSchema& schema, const FieldPath& path) {
  for (const RoleKeys* keys : {&schema.time, &schema.level, &schema.message}) {
    // A role's key paths count only when that role was seen in the samples.
    if (!keys->seen) continue;
    if (std::find(keys->paths.begin(), keys->paths.end(), path) != keys->paths.end()) return true;
  }
  // The level's log -> level key is also read from a flat top-level "log.level" key (in any
  // ASCII case), so that key fills LEVEL too.
  if (schema.level.seen && path.segments.size() == 1 &&
      ascii_iequals(path.segments[0], kFlatLogLevelKey)) {
    return std::any_of(schema.level.paths.begin(), schema.level.paths.end(), is_log_level_path);
  }
  return false;
}

std::optional<Column> column_from_id(const SampledSchema& schema, std::string_view id) {
  if (id == "raw") return raw_column();
  if (id == "time") return role_column(schema.time_width, Role::kTime);
  if (id == "level") return role_column(schema.time_width, Role::kLevel);
  if (id == "message") return role_column(schema.time_width, Role::kMessage);
  // The size check rejects a bare "field:" with nothing after it.
  if (id.size() > kFieldPrefix.size() && id.starts_with(kFieldPrefix)) {
    auto path = parse_field_path(id.substr(kFieldPrefix.size()));
    if (!path) return std::nullopt;
    return field_column(*path, schema.fields);
  }
  if (id.starts_with(kKeysPrefix)) {
    auto path = parse_keys(id.substr(kKeysPrefix.size()));
    if (!path) return std::nullopt;
    // Only the one id a path is given: a path that has a text form, or keys written with other
    // escapes, are not this form.
    Column column = field_column(*path, schema.fields);
    if (column.id != id) return std::nullopt;
    return column;
  }
  return std::nullopt;
}

std::expected<NamedColumn, QueryError> column_from_name(const SampledSchema& schema,
                                                        std::string_view name) {
  const std::string_view trimmed = trim_unicode_space(name);
  // Role words are tried before field paths, so the name 'Time' always gives the time role. The
  // seen flag tells the caller whether the role or path appeared in the sample.
  if (const std::optional<Role> role = role_word(trimmed)) {
    return NamedColumn{role_column(schema.time_width, *role), schema.keys_of(*role).seen};
  }
  auto path = parse_field_path(trimmed);
  if (!path) return std::unexpected(path.error());
  const bool seen = std::any_of(schema.fields.begin(), schema.fields.end(),
                                [&](const FieldInfo& field) { return field.path == *path; });
  return NamedColumn{field_column(*path, schema.fields), seen};
}

ChosenColumns choose_columns(const SampledSchema& schema,
                             const std::optional<std::vector<std::string>>& names,
                             const ColumnNameRules& rules) {
  ChosenColumns chosen;
  if (names) {
    for (const std::string& name : *names) {
      if (rules.skip_blank_names && trim_unicode_space(name).empty()) continue;
      auto named = column_from_name(schema, name);
      // A bad name adds a warning and is dropped. An unseen name still adds its column, with a
      // warning.
      if (!named) {
        chosen.warnings.push_back({ColumnWarning::kBadName, name, std::move(named.error())});
        continue;
      }
      if (!named->seen) chosen.warnings.push_back({ColumnWarning::kUnseen, name, std::nullopt});
      chosen.columns.push_back(std::move(named->column));
    }
  }
  // When no name yields a column (none given, or all blank or bad), the schema's default columns
  // are used and named stays false.
  if (chosen.columns.empty()) {
    chosen.columns = schema.default_columns;
    return chosen;
  }
  chosen.named = true;
  // When rules.flex_last is set, the last named column becomes flexible unless some column already
  // is, so the chosen set has at least one flexible column.
  if (rules.flex_last && std::none_of(chosen.columns.begin(), chosen.columns.end(),
                                      [](const Column& column) { return column.flex; })) {
    chosen.columns.back().flex = true;
  }
  return chosen;
}

std::vector<Column> resolve_columns(const SampledSchema& schema,
                                    const std::optional<std::vector<std::string>>& names) {
  // Uses default-constructed rules and discards the warnings.
  return choose_columns(schema, names, {}).columns;
}

std::vector<Column> all_field_columns(const SampledSchema& schema) {
  std::vector<Column> columns;
  if (schema.time.seen) columns.push_back(role_column(schema.time_width, Role::kTime));
  if (schema.level.seen) columns.push_back(role_column(schema.time_width, Role::kLevel));
  if (schema.message.seen) columns.push_back(role_column(schema.time_width, Role::kMessage));
  for (const FieldInfo& field : schema.fields) {
    // Fields that a role column already reads, including the flat level key, are left out.
    if (!is_role_key(schema, field.path))
      columns.push_back(field_column(field.path, schema.fields));
  }
  // A schema with no roles and no fields still yields one raw column.
  if (columns.empty()) columns.push_back(raw_column());
  return columns;
}

}  // namespace kesa
