// Column ids: the id each field column is given, the ids typed by hand that stay unknown, and
// the property that every column a sample hands out is named back by its id and shows its path's
// value, over logs whose keys are empty, hold ".", ",", ":", "\", quotes, non-ASCII or control
// characters, nested up to the sampled depth.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/json_writer.hpp"
#include "core/memory_source.hpp"
#include "core/record_of.hpp"
#include "core/table/cells.hpp"
#include "core/table/columns.hpp"
#include "core/table/sample.hpp"
#include "core/table/value_text.hpp"

namespace kesa {
namespace {

using test::record_of;

const TimeFormat kUtc = TimeFormat::create("%H:%M:%S", true).value();

TEST(ColumnIdsTest, APathWithAnEmptyKeyIsNamedByItsKeys) {
  struct Case {
    FieldPath path;
    std::string id;
  };
  const Case cases[] = {
      {{"a"}, "field:a"},
      {{"a,b"}, "field:a,b"},
      {{"a.b", "c"}, "field:a\\.b.c"},
      {{"x:y\\"}, "field:x\\:y\\\\"},
      {{"\x01"}, "field:\x01"},
      {{"é", "日本"}, "field:é.日本"},
      {{""}, R"(keys:"")"},
      {{"a", ""}, R"(keys:"a"."")"},
      {{"", "a"}, R"(keys:""."a")"},
      {{"", ""}, R"(keys:""."")"},
      {{".", "", "q\"\\\x01\n"}, R"(keys:".".""."q\"\\\u0001\n")"},
      {{"é", ""}, R"(keys:"é"."")"},
      {{",", ""}, R"(keys:","."")"},
  };
  const SampledSchema schema;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Column column = field_column(c.path, {});
    EXPECT_EQ(column.id, c.id);
    EXPECT_EQ(column.source, ColumnSource::of_path(c.path));
    EXPECT_EQ(column_from_id(schema, c.id), column);
  }
}

TEST(ColumnIdsTest, IdsThatNameNoColumn) {
  const SampledSchema schema;
  for (std::string_view id : {
           "field:", "field:a.", "field:.a", "field:a..b",
           "keys:",            // no key
           R"(keys:"a")",      // a path with a text form has only its field: id
           R"(keys:"a".""x)",  // text after the last key
           R"(keys:"a".)",     // a "." with no key after it
           R"(keys:"a"."")"
           " ",                    // nothing is trimmed
           R"( keys:"")",          // nor before
           R"(Keys:"")",           // the prefix is exact
           R"(keys:"\u0061"."")",  // keys only in the writer's own escapes
           R"(keys:"\/"."")",      //
           R"(keys:"\ud800"."")",  // not a string JSON takes
           R"(keys:"a"."b)",       // unterminated
           R"(keys:"a",""")",      // keys are joined by "." only
           R"(keys:1)",            // not a string
       }) {
    EXPECT_FALSE(column_from_id(schema, id)) << id;
  }
}

// Keys a path can hold, the awkward ones first.
const std::vector<std::string> kKeys = {"",
                                        ".",
                                        "..",
                                        ",",
                                        "a,b",
                                        ":",
                                        "\\",
                                        "\\.",
                                        "\"",
                                        "a.b",
                                        "é",
                                        "日本",
                                        "\x01",
                                        "\n",
                                        "\t",
                                        " ",
                                        "field:x",
                                        "keys:",
                                        "\xe2\x80\xa8",
                                        "\xf0\x9f\x98\x80",
                                        "msg",
                                        "level",
                                        "time",
                                        "n"};

// A JSON object of random awkward keys, nested up to `depth` levels.
std::string random_object(std::mt19937_64& rng, int depth) {
  std::string out = "{";
  const int members = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < members; ++i) {
    if (i != 0) out += ",";
    json::append_quoted(out, kKeys[rng() % kKeys.size()]);
    out += ":";
    switch (depth > 0 ? rng() % 5 : rng() % 4) {
      case 0:
        out += std::to_string(rng() % 1000);
        break;
      case 1:
        json::append_quoted(out, kKeys[rng() % kKeys.size()] + "v");
        break;
      case 2:
        out += "null";
        break;
      case 3:
        out += "[1,\"x\"]";
        break;
      default:
        out += random_object(rng, depth - 1);
    }
  }
  return out + "}";
}

// The cell a field column on `path` should show: the value found key by key, or nothing.
std::string expected_cell(const ParsedRecord& record, const FieldPath& path) {
  const std::optional<json::Value> tree = record.tree();
  if (!tree || !tree->is_object()) return {};
  const json::Value* value = &*tree;
  for (const std::string& key : path.segments) {
    if (!value->is_object()) return {};
    value = value->as_object().find(key);
    if (value == nullptr) return {};
  }
  return cell_text(*value);
}

TEST(ColumnIdsTest, EverySampledColumnIsNamedBackByItsIdAndShowsItsPath) {
  std::mt19937_64 rng(20261214);
  for (int round = 0; round < 150; ++round) {
    std::vector<std::string> lines;
    std::string log;
    for (int i = 0; i < 6; ++i) {
      lines.push_back(random_object(rng, 3));
      log += lines.back() + "\n";
    }
    SCOPED_TRACE(log);
    test::MemorySource source(log);
    auto sample = sample_source(source, kUtc);
    ASSERT_TRUE(sample.has_value());
    const SampledSchema& schema = sample->schema;

    std::vector<Column> handed_out = all_field_columns(schema);
    for (const Column& column : handed_out) {
      SCOPED_TRACE(column.id);
      EXPECT_EQ(column_from_id(schema, column.id), column);
    }
    // A default column may be made flexible; it is the same column all the same.
    for (const Column& column : schema.default_columns) {
      SCOPED_TRACE(column.id);
      const std::optional<Column> named = column_from_id(schema, column.id);
      ASSERT_TRUE(named.has_value());
      EXPECT_EQ(named->id, column.id);
      EXPECT_EQ(named->label, column.label);
      EXPECT_EQ(named->source, column.source);
      EXPECT_EQ(named->width, column.width);
    }

    for (const FieldInfo& field : schema.fields) {
      const std::optional<Column> column = column_from_id(schema, field_column(field.path, {}).id);
      ASSERT_TRUE(column.has_value()) << field.path.debug_fmt();
      for (const std::string& line : lines) {
        const ParsedRecord record = record_of(line);
        EXPECT_EQ(row_cells(schema, record, {*column}, kUtc).cells,
                  std::vector<std::string>{expected_cell(record, field.path)})
            << field.path.debug_fmt() << " in " << line;
      }
    }
  }
}

TEST(ColumnIdsTest, TheEmptyKeysOfAReportedLogShowTheirValues) {
  const std::string log = "{\"msg\":\"a\",\"\":\"x\"}\n{\"a\":{\"\":1},\"msg\":\"b\"}\n";
  test::MemorySource source(log);
  auto sample = sample_source(source, kUtc);
  ASSERT_TRUE(sample.has_value());
  std::vector<std::string> ids;
  for (const Column& column : sample->schema.default_columns) ids.push_back(column.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"message", R"(keys:"")", R"(keys:"a"."")"}));
  std::vector<Column> columns;
  for (const std::string& id : ids) columns.push_back(column_from_id(sample->schema, id).value());
  EXPECT_EQ(row_cells(sample->schema, record_of("{\"msg\":\"a\",\"\":\"x\"}"), columns, kUtc).cells,
            (std::vector<std::string>{"a", "x", ""}));
  EXPECT_EQ(
      row_cells(sample->schema, record_of("{\"a\":{\"\":1},\"msg\":\"b\"}"), columns, kUtc).cells,
      (std::vector<std::string>{"b", "", "1"}));
}

}  // namespace
}  // namespace kesa
