/*
 * Tests the column catalogue: the fixed raw and role columns, and field columns whose width and
 * label come from sampled FieldInfo. It also covers lookups by id (column_from_id), by typed name
 * (column_from_name) and from name lists (resolve_columns). The helpers build fields and a schema
 * whose time and level keys are marked seen and whose message key is not, with raw as the only
 * default column. The tests fix which names resolve, which fall back to the defaults, and which
 * role keys count as seen.
 */
#include "core/table/columns.hpp"

#include <gtest/gtest.h>

#include "core/text/display.hpp"

namespace kesa {
namespace {

// Each width sample counts as one non-null scalar occurrence, so all three counts equal the number
// of widths.
FieldInfo info(FieldPath path, std::vector<std::uint16_t> widths) {
  FieldInfo f;
  f.path = std::move(path);
  f.widths = std::move(widths);
  f.occurrences = f.non_null = f.scalars = static_cast<std::uint32_t>(f.widths.size());
  return f;
}

// time_width 19 is the width that time columns built from an id or name receive.
SampledSchema schema_with(std::vector<FieldInfo> fields) {
  SampledSchema schema;
  schema.time = {{FieldPath{"ts"}}, true};
  schema.level = {{FieldPath{"level"}}, true};
  schema.message = {{FieldPath{"message"}}, false};
  schema.fields = std::move(fields);
  schema.time_width = 19;
  schema.default_columns = {raw_column()};
  return schema;
}

TEST(ColumnsTest, FixedColumns) {
  // Raw and message are flex at width 40. Time takes the width passed in, while level stays 5.
  EXPECT_EQ(raw_column(), (Column{"raw", "LINE", ColumnSource::raw(), 40, true}));
  EXPECT_EQ(role_column(19, Role::kTime),
            (Column{"time", "TIME", ColumnSource::semantic(Role::kTime), 19, false}));
  EXPECT_EQ(role_column(19, Role::kLevel),
            (Column{"level", "LEVEL", ColumnSource::semantic(Role::kLevel), 5, false}));
  EXPECT_EQ(role_column(19, Role::kMessage),
            (Column{"message", "MESSAGE", ColumnSource::semantic(Role::kMessage), 40, true}));
}

// Sample order does not matter. The results fit the sorted index floor(n*0.9): 10 samples give
// index 9, value 10, and 20 samples give index 18, value 19. An empty list gives 0.
TEST(ColumnsTest, WidthP90) {
  std::vector<std::uint16_t> ten, twenty;
  for (std::uint16_t i = 10; i >= 1; --i) ten.push_back(i);
  for (std::uint16_t i = 1; i <= 20; ++i) twenty.push_back(i);
  EXPECT_EQ(width_p90(info({"a"}, ten)), 10u);
  EXPECT_EQ(width_p90(info({"a"}, twenty)), 19u);
  EXPECT_EQ(width_p90(info({"a"}, {7})), 7u);
  EXPECT_EQ(width_p90(info({"a"}, {})), 0u);
}

TEST(ColumnsTest, FieldColumnWidthsAndLabels) {
  const std::vector<FieldInfo> fields = {
      info({"request", "url"}, std::vector<std::uint16_t>(10, 70)),
      info({"method"}, {6, 6, 6}),
      info({"verb", "METHOD"}, std::vector<std::uint16_t>(5, 20)),
      info({"x"}, {1, 1}),
      info({"status"}, {3, 3}),
      info({"nulls"}, {}),
  };
  struct Case {
    FieldPath path;
    std::string_view id, label;
    std::uint64_t width;
  };
  // A path with no FieldInfo, or with info but no widths, gets 12, as does the 27-character label.
  // Widths of 70 are held to 48, and a width of 1 is raised to 3.
  const Case cases[] = {
      {{"request", "url"}, "field:request.url", "REQUEST.URL", 48},
      {{"other", "url"}, "field:other.url", "OTHER.URL", 12},
      {{"method"}, "field:method", "METHOD", 6},
      {{"verb", "METHOD"}, "field:verb.METHOD", "VERB.METHOD", 8},
      {{"x"}, "field:x", "X", 3},
      {{"status"}, "field:status", "STATUS", 6},
      {{"nulls"}, "field:nulls", "NULLS", 12},  // seen without width samples: the estimate
      {{"request.id"}, "field:request\\.id", "REQUEST\\.ID", 12},
      {{"straße"}, "field:straße", "STRASSE", 12},
      {{"a\x1b"}, "field:a\x1b", "A\\e", 12},  // labels from record keys are sanitised
      {{"a_very_long_field_name_here"},
       "field:a_very_long_field_name_here",
       "A_VERY_LONG_FIELD_NAME_HERE",
       12},
  };
  for (const Case& c : cases) {
    const Column column = field_column(c.path, fields);
    EXPECT_EQ(column.id, c.id);
    EXPECT_EQ(column.label, c.label);
    EXPECT_EQ(column.width, c.width) << c.id;
    EXPECT_EQ(column.source, ColumnSource::of_path(c.path));
    EXPECT_FALSE(column.flex);
  }
}

// Time takes schema.time_width, ids match case exactly, and an escaped dot stays inside one key.
// "field:time" is a plain field column, not the time role.
TEST(ColumnsTest, ColumnFromId) {
  const SampledSchema schema = schema_with({});
  EXPECT_EQ(column_from_id(schema, "raw"), raw_column());
  EXPECT_EQ(column_from_id(schema, "time"), role_column(19, Role::kTime));
  EXPECT_EQ(column_from_id(schema, "message"), role_column(19, Role::kMessage));
  for (std::string_view unknown : {"field:", "Time", "RAW", "field:a..b", "", "line"}) {
    EXPECT_FALSE(column_from_id(schema, unknown)) << unknown;
  }
  const auto escaped = column_from_id(schema, "field:request\\.id");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->source.path, FieldPath{"request.id"});
  EXPECT_EQ(escaped->label, "REQUEST\\.ID");
  EXPECT_EQ(column_from_id(schema, "field:time")->source, ColumnSource::of_path({"time"}));
}

TEST(ColumnsTest, ColumnFromNameAndResolve) {
  const SampledSchema schema = schema_with({info({"service"}, {5})});
  // Role names are trimmed and matched without case. seen reports whether the schema has the key:
  // level is marked seen, message is not.
  auto level = column_from_name(schema, "  Level ");
  ASSERT_TRUE(level);
  EXPECT_EQ(level->column, role_column(19, Role::kLevel));
  EXPECT_TRUE(level->seen);
  auto message = column_from_name(schema, "MESSAGE");
  EXPECT_EQ(message->column.id, "message");
  EXPECT_FALSE(message->seen);
  // A dotted name becomes a nested path even when it starts with a role name.
  auto nested = column_from_name(schema, "Level.x");
  EXPECT_EQ(nested->column.source, ColumnSource::of_path({"Level", "x"}));
  EXPECT_FALSE(nested->seen);
  EXPECT_TRUE(column_from_name(schema, "service")->seen);
  EXPECT_EQ(column_from_name(schema, "a..b").error().message(), "invalid field path 'a..b'");

  // Invalid names are dropped. If none resolve, or the list is empty or absent, the default
  // columns are used.
  const auto resolved =
      resolve_columns(schema, std::vector<std::string>{"time", "a..b", "service"});
  ASSERT_EQ(resolved.size(), 2u);
  EXPECT_EQ(resolved[0].id, "time");
  EXPECT_EQ(resolved[1].id, "field:service");
  EXPECT_EQ(resolve_columns(schema, std::vector<std::string>{"a..b"}), schema.default_columns);
  EXPECT_EQ(resolve_columns(schema, std::vector<std::string>{}), schema.default_columns);
  EXPECT_EQ(resolve_columns(schema, std::nullopt), schema.default_columns);
}

TEST(ColumnsTest, RoleKeysAndAllFieldColumns) {
  SampledSchema schema = schema_with(
      {info({"ts"}, {10}), info({"service"}, {5}), info({"message"}, {20}), info({"level"}, {4})});
  // Only seen role keys count, with exact case.
  EXPECT_TRUE(is_role_key(schema, {"ts"}));
  EXPECT_TRUE(is_role_key(schema, {"level"}));
  EXPECT_FALSE(is_role_key(schema, {"message"}));  // message was not seen
  EXPECT_FALSE(is_role_key(schema, {"Level"}));
  std::vector<std::string> ids;
  for (const Column& c : all_field_columns(schema)) ids.push_back(c.id);
  // Seen role keys come out as role columns (ts gives time), while the unseen message key stays a
  // field column. An empty schema yields just raw.
  EXPECT_EQ(ids, (std::vector<std::string>{"time", "level", "field:service", "field:message"}));

  SampledSchema empty;
  EXPECT_EQ(all_field_columns(empty), std::vector<Column>{raw_column()});
}

}  // namespace
}  // namespace kesa
