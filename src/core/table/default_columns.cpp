/*
 * Turns sampling statistics into a `SampledSchema`: which keys hold each record's time, level and
 * message, a ranked field list, and the columns a table starts with. `find_role_key` picks keys
 * per role and `column_score` ranks fields. `choose_default_columns` runs both, then lays out the
 * roles, the extra named fields and the best remaining fields. The `named` pointers point into
 * `schema.fields`, so that vector must not change while they are in use.
 */
#include "core/table/default_columns.hpp"

#include <algorithm>
#include <span>

#include "core/text/ascii.hpp"

namespace kesa {
namespace {

std::span<const std::string_view> aliases_of(Role role) {
  switch (role) {
    case Role::kTime:
      return kTimeAliases;
    case Role::kLevel:
      return kLevelAliases;
    case Role::kMessage:
      // kMessage breaks out to the shared return, so any role value not matched above also gets
      // the message aliases.
      break;
  }
  return kMessageAliases;
}

// Only "log.level" is split into segments; any other alias stays one key, dots included.
FieldPath key_path(std::string_view key) {
  if (key == "log.level") return FieldPath{"log", "level"};
  return FieldPath{std::string(key)};
}

}  // namespace

std::vector<FieldPath> standard_role_paths(Role role) {
  std::vector<FieldPath> paths;
  for (std::string_view alias : aliases_of(role)) paths.push_back(key_path(alias));
  return paths;
}

RoleKeys find_role_key(const RoleKeyCounts& keys, Role role) {
  RoleKeys result;
  for (std::string_view alias : aliases_of(role)) {
    std::vector<std::string_view> found;  // the map is ordered, so these come in byte order
    for (const auto& [entry, counts] : keys) {
      // Keys are matched to the alias ignoring ASCII case, so several spellings of one alias can
      // qualify.
      if (entry.first != role || !ascii_iequals(entry.second, alias)) continue;
      // A key counts when at least half its values had the expected type: typed 3 of 6 passes (6
      // >= 6), typed 2 of 5 fails (4 < 5).
      if (counts.typed > 0 && 2ull * counts.typed >= counts.count) found.push_back(entry.second);
    }
    for (std::string_view key : found) result.paths.push_back(key_path(key));
  }
  if (!result.paths.empty()) {
    result.seen = true;
    return result;
  }
  return RoleKeys{standard_role_paths(role), false};
}

std::int64_t column_score(double objects, const FieldInfo& field) {
  const auto pct =
      static_cast<std::int64_t>(static_cast<double>(field.occurrences) / objects * 100);
  const std::string_view last =
      field.path.segments.empty() ? std::string_view() : field.path.segments.back();
  const bool bonus_name =
      std::any_of(std::begin(kScoreBonusNames), std::end(kScoreBonusNames),
                  [&](std::string_view name) { return ascii_iequals(last, name); });
  const std::int64_t bonus = bonus_name ? 30 : 0;
  const std::int64_t narrow = width_p90(field) < 31 ? 10 : 0;
  // For example, a one-segment "status" field present in 90% of objects with p90 width 8 scores 90
  // + 30 + 10 - 5 - 5 = 120.
  return pct + bonus + narrow - 5 * static_cast<std::int64_t>(field.path.segments.size()) - 5;
}

SampledSchema choose_default_columns(SampleStats stats) {
  SampledSchema schema;
  schema.time = find_role_key(stats.keys, Role::kTime);
  schema.level = find_role_key(stats.keys, Role::kLevel);
  schema.message = find_role_key(stats.keys, Role::kMessage);

  // Rank the fields: score descending, then path ascending (segment by segment, bytes).
  const double objects = static_cast<double>(std::max<std::uint64_t>(stats.objects, 1));
  std::vector<std::pair<std::int64_t, FieldInfo>> ranked;
  ranked.reserve(stats.fields.size());
  for (FieldInfo& info : stats.fields) {
    const std::int64_t score = column_score(objects, info);
    ranked.emplace_back(score, std::move(info));
  }
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second.path.segments < b.second.path.segments;
  });
  schema.fields.reserve(ranked.size());
  for (auto& entry : ranked) schema.fields.push_back(std::move(entry.second));

  schema.time_width = kDefaultTimeWidth;
  if (!stats.time_widths.empty()) {
    const std::uint16_t widest =
        *std::max_element(stats.time_widths.begin(), stats.time_widths.end());
    // Time gets the widest sampled time, at least kMinTimeWidth; without samples it keeps
    // kDefaultTimeWidth.
    schema.time_width = std::max<std::uint64_t>(widest, kMinTimeWidth);
  }
  schema.lines = stats.lines;
  schema.objects = stats.objects;
  schema.malformed = stats.malformed;

  std::vector<Column>& columns = schema.default_columns;
  if (stats.objects == 0) {
    columns.push_back(raw_column());
    return schema;
  }
  if (schema.time.seen) columns.push_back(role_column(schema.time_width, Role::kTime));
  if (schema.level.seen) columns.push_back(role_column(schema.time_width, Role::kLevel));
  std::vector<const FieldPath*> named;
  // Each name takes its best-ranked single-segment field with at least one scalar value, unless
  // that field is already a role key.
  for (std::string_view name : kExtraColumnNames) {
    const auto it =
        std::find_if(schema.fields.begin(), schema.fields.end(), [&](const FieldInfo& f) {
          return f.path.segments.size() == 1 && ascii_iequals(f.path.segments[0], name) &&
                 f.scalars > 0;
        });
    if (it == schema.fields.end() || is_role_key(schema, it->path)) continue;
    columns.push_back(field_column(it->path, schema.fields));
    named.push_back(&it->path);
  }
  if (schema.message.seen) columns.push_back(role_column(schema.time_width, Role::kMessage));

  const std::size_t taken = columns.size();
  // The extras fill the columns up to kMaxDefaultColumns but are never fewer than 2: with 5 taken,
  // 3 are added; with 7 taken, 2 are added, giving 9.
  const std::size_t extras = taken + 2 > kMaxDefaultColumns ? 2 : kMaxDefaultColumns - taken;
  std::size_t added = 0;
  for (const FieldInfo& field : schema.fields) {
    if (added == extras) break;
    const bool was_named = std::any_of(named.begin(), named.end(),
                                       [&](const FieldPath* p) { return *p == field.path; });
    // A field needs at least 80% scalar non-null values (10 non-null needs 8 scalars) and a p90
    // width of at most kMaxExtraWidth.
    if (was_named || is_role_key(schema, field.path) || field.non_null == 0 ||
        5ull * field.scalars < 4ull * field.non_null || width_p90(field) > kMaxExtraWidth) {
      continue;
    }
    columns.push_back(field_column(field.path, schema.fields));
    ++added;
  }
  // Objects without any seen role or qualifying field leave no columns, so the raw line is shown
  // instead.
  if (columns.empty()) {
    columns.push_back(raw_column());
  } else if (std::none_of(columns.begin(), columns.end(), [](const Column& c) { return c.flex; })) {
    columns.back().flex = true;
  }
  return schema;
}

}  // namespace kesa
