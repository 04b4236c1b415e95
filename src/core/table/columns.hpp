// Columns: what a table shows for each record, and the sampled schema they are chosen from.
//
// A `Column` shows a record's time, level or message (found under any of the role's keys), one
// field path, or the raw line. Column ids ("raw", "time", "level", "message", "field:<path>") name
// columns in browser requests and export requests. A sampled key may be empty ({"": 1},
// {"a": {"": 1}}), which the path text cannot write; such a path's id is "keys:" followed by each
// key as a JSON string, joined by "." (keys:"", keys:"a".""), so that every column handed out is
// named back by its id. The operations here build columns for role words and field paths
// (--columns, the browser), list every discovered column and give the starting width of each
// from the widths seen while sampling.
//
// `SampledSchema` (chosen in core/table/default_columns.hpp from the statistics of
// core/table/sample.hpp) is built once per sample and then shared read-only; every operation here
// only reads it. All types are plain values and all functions pure: any thread may call them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/view/query.hpp"

namespace kesa {

enum class Role : std::uint8_t { kTime = 0, kLevel = 1, kMessage = 2 };

struct ColumnSource {
  enum class Kind : std::uint8_t { kSemantic, kPath, kRaw };
  Kind kind = Kind::kRaw;
  Role role = Role::kTime;  // for kSemantic
  FieldPath path;           // for kPath

  static ColumnSource semantic(Role r) { return {Kind::kSemantic, r, {}}; }
  static ColumnSource of_path(FieldPath p) { return {Kind::kPath, Role::kTime, std::move(p)}; }
  static ColumnSource raw() { return {Kind::kRaw, Role::kTime, {}}; }
  bool operator==(const ColumnSource&) const = default;
};

struct Column {
  std::string id;     // "raw", "time", "level", "message", "field:" + path text, or "keys:" ...
  std::string label;  // header: "LINE", "TIME", "LEVEL", "MESSAGE" or the path upper-cased
  ColumnSource source;
  std::uint64_t width = 0;  // preferred width in display columns
  bool flex = false;        // takes the space left over

  Column clone() const { return *this; }
  bool operator==(const Column&) const = default;
};

inline constexpr std::uint64_t kRawColumnWidth = 40;
inline constexpr std::uint64_t kLevelColumnWidth = 5;
inline constexpr std::uint64_t kMessageColumnWidth = 40;
// Width estimate of a field column without width samples.
inline constexpr std::uint64_t kFieldWidthEstimate = 12;

// The statistics of one sampled field path (gathered in core/table/sample.cpp).
struct FieldInfo {
  FieldPath path;                     // 1 to 3 segments, keys exactly as written
  std::vector<std::uint16_t> widths;  // display widths of non-null scalar cells, at most 512
  std::uint32_t occurrences = 0;      // records holding the path, null included
  std::uint32_t non_null = 0;
  std::uint32_t scalars = 0;     // booleans, numbers, strings
  std::uint32_t containers = 0;  // arrays, objects

  bool operator==(const FieldInfo&) const = default;
};

// The keys of one role, in the order they are tried (the first non-null value wins).
struct RoleKeys {
  std::vector<FieldPath> paths;
  bool seen = false;  // true: from the sample; false: the role's standard list

  bool operator==(const RoleKeys&) const = default;
};

// What sampling found: the role keys, every field ranked, and the default columns.
struct SampledSchema {
  RoleKeys time;
  RoleKeys level;
  RoleKeys message;
  std::vector<FieldInfo> fields;        // in ranking order
  std::vector<Column> default_columns;  // never empty
  std::uint64_t lines = 0;
  std::uint64_t objects = 0;
  std::uint64_t malformed = 0;
  std::uint64_t time_width = 25;

  const RoleKeys& keys_of(Role role) const {
    return role == Role::kTime ? time : role == Role::kLevel ? level : message;
  }
};

Column raw_column();
Column role_column(std::uint64_t time_width, Role role);
// The 90th-percentile width of the field's samples; 0 without samples.
std::uint64_t width_p90(const FieldInfo& field);
// A column on `path`, its width from the matching entry of `fields` (if any) within bounds. Its
// id is "field:" and the path text, or "keys:" and the keys when a key is empty.
Column field_column(const FieldPath& path, const std::vector<FieldInfo>& fields);
// Whether `path` is one of the key paths of a role that was seen in the sample.
bool is_role_key(const SampledSchema& schema, const FieldPath& path);
// The column a column id names; none for an unknown id or an invalid path. A "keys:" id is
// taken only in the one form `field_column` gives its path (field_column(p).id names p back).
std::optional<Column> column_from_id(const SampledSchema& schema, std::string_view id);

struct NamedColumn {
  Column column;
  bool seen = false;  // false: a role or field the sample did not find
};
// One name of --columns: a role word (any ASCII case) or a field path; the path error otherwise.
std::expected<NamedColumn, QueryError> column_from_name(const SampledSchema& schema,
                                                        std::string_view name);

// How a mode reads the --columns names beyond the shared rule. The default drops a failing
// name and keeps the columns as they resolve.
struct ColumnNameRules {
  // Names that are empty after trimming are skipped without a warning.
  bool skip_blank_names = false;
  // When none of the named columns is flexible, the last one is made flexible.
  bool flex_last = false;
};

// What the names left behind: a name that is no column (with the resolver's error), or a
// column the sample never saw (shown empty). `name` is spelled as it was given.
struct ColumnWarning {
  enum Kind : std::uint8_t { kBadName, kUnseen };
  Kind kind = kBadName;
  std::string name;
  std::optional<QueryError> error;  // for kBadName

  bool operator==(const ColumnWarning&) const = default;
};

struct ChosenColumns {
  std::vector<Column> columns;          // the named columns; the defaults when none resolved
  bool named = false;                   // `columns` come from the names
  std::vector<ColumnWarning> warnings;  // in the order of the names
};

// The named columns in order, failing names dropped; the schema's defaults when none is left.
ChosenColumns choose_columns(const SampledSchema& schema,
                             const std::optional<std::vector<std::string>>& names,
                             const ColumnNameRules& rules);
// `choose_columns` by the default rules, the columns only.
std::vector<Column> resolve_columns(const SampledSchema& schema,
                                    const std::optional<std::vector<std::string>>& names);
// Every discovered column: seen roles, then fields in ranking order; the raw column if none.
std::vector<Column> all_field_columns(const SampledSchema& schema);

}  // namespace kesa
