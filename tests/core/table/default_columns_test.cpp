/*
 * Checks which default columns `choose_default_columns` picks from sampled records, and in what
 * order. `schema_of` feeds parsed lines into a `SampleStats` and hands it over. The tests then
 * check several things against the resulting `SampledSchema`: the role columns, the named and
 * extra fields, the flex column, the time width and the fallback to a single raw column.
 */
#include "core/table/default_columns.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/record/record.hpp"
#include "core/record_of.hpp"
#include "core/table/columns.hpp"

namespace kesa {
namespace {

using test::record_of;

// Every line goes through `record_of` and `add_record` in order, so counters reflect the whole
// list. The default format prints date, time and offset: 10 + 1 + 8 + 1 + 5 = 25 characters.
SampledSchema schema_of(
    const std::vector<std::string>& lines,
    std::optional<TimeFormat> format = TimeFormat::create("%Y-%m-%d %H:%M:%S %z", true).value()) {
  SampleStats stats(std::move(format));
  for (const std::string& line : lines) stats.add_record(record_of(line));
  return choose_default_columns(std::move(stats));
}

// Keeps the columns' order, which is what most expectations compare.
std::vector<std::string> ids(const std::vector<Column>& columns) {
  std::vector<std::string> out;
  for (const Column& c : columns) out.push_back(c.id);
  return out;
}

// Each path is formatted with `fmt()`, so nested paths read as dotted text such as "req.id".
std::vector<std::string> fmt_paths(const std::vector<FieldPath>& paths) {
  std::vector<std::string> out;
  for (const FieldPath& p : paths) out.push_back(p.fmt());
  return out;
}

// All ten records are identical, so each path occurs in all of them and ranking depends only on
// the scores.
TEST(DefaultColumnsTest, RolesThenNamedThenRankedExtras) {
  std::vector<std::string> lines;
  for (int i = 0; i < 10; ++i) {
    lines.push_back(R"({"time":1700000000,"level":"info","msg":"hello","service":"api",)"
                    R"("request_id":"r1","host":"h1","req":{"path":"/x","id":7}})");
  }
  const SampledSchema schema = schema_of(lines);
  EXPECT_EQ(
      ids(schema.default_columns),
      (std::vector<std::string>{"time", "level", "message", "field:request_id", "field:service",
                                "field:host", "field:req.id", "field:req.path"}));
  EXPECT_TRUE(schema.default_columns[2].flex);  // MESSAGE is the flex column
  // 25 is the width of the default format from `schema_of`, as derived above.
  EXPECT_EQ(schema.time_width, 25u);
  EXPECT_EQ(schema.objects, 10u);
  EXPECT_EQ(fmt_paths(schema.time.paths), std::vector<std::string>{"time"});
  EXPECT_EQ(fmt_paths(schema.message.paths), std::vector<std::string>{"msg"});
  // Scores: request_id and service 100 + 30 + 10 - 10 = 130; host 100; req.id 95; req 90.
  EXPECT_EQ(column_score(10, schema.fields[0]), 130);
  // `fields` starts with the top scorer, not with the first key of the record.
  EXPECT_EQ(schema.fields[0].path, FieldPath{"request_id"});
}

// Only one of three `ts` values is a plausible time, which is too few for `ts` to act as the time
// key.
TEST(DefaultColumnsTest, ImplausibleTimesAreNotATimeKey) {
  const SampledSchema schema = schema_of(
      {R"({"ts":5,"msg":"a"})", R"({"ts":6,"msg":"b"})", R"({"ts":1700000000,"msg":"c"})"});
  EXPECT_FALSE(schema.time.seen);
  // With no time key seen, the paths fall back to the full list of standard time spellings.
  EXPECT_EQ(fmt_paths(schema.time.paths),
            (std::vector<std::string>{"time", "ts", "timestamp", "@timestamp", "datetime", "date",
                                      "__realtime_timestamp"}));
  // There is no time column, and `ts` is offered as an ordinary field after the message.
  EXPECT_EQ(ids(schema.default_columns), (std::vector<std::string>{"message", "field:ts"}));
}

TEST(DefaultColumnsTest, RoleKeySpellingsAndNestedLevel) {
  // "level" and "Level" occur in both records, while "lvl" occurs once with a value "x". The
  // expected paths sort "Level" before "level", byte order.
  SampledSchema schema = schema_of(
      {R"({"level":"warn","Level":"error","lvl":"x"})", R"({"level":"info","Level":"debug"})"});
  EXPECT_EQ(fmt_paths(schema.level.paths), (std::vector<std::string>{"Level", "level"}));
  // The level is only nested under `log`, and every `message` value is an object.
  schema = schema_of({R"({"log":{"level":"warn"},"message":{"a":1}})",
                      R"({"log":{"level":"info"},"message":{"a":2}})"});
  EXPECT_TRUE(schema.level.seen);
  EXPECT_EQ(schema.level.paths, std::vector<FieldPath>{FieldPath({"log", "level"})});
  EXPECT_FALSE(schema.message.seen);  // objects in most records
  // With no time key, the level column comes first.
  EXPECT_EQ(ids(schema.default_columns)[0], "level");
}

TEST(DefaultColumnsTest, FlatLogLevelKeyIsNoExtraColumn) {
  // The flat key fills LEVEL, in any ASCII case, so it is not offered as a field too.
  for (std::string key : {"log.level", "Log.Level"}) {
    // The trace names the spelling, so a failure shows which one broke.
    SCOPED_TRACE(key);
    const SampledSchema schema =
        schema_of({R"({")" + key + R"(":"error","message":"x","host":"a"})",
                   R"({")" + key + R"(":"info","message":"y","host":"b"})"});
    EXPECT_EQ(ids(schema.default_columns),
              (std::vector<std::string>{"level", "message", "field:host"}));
    // The full field list also omits the flat key, not just the defaults.
    EXPECT_EQ(ids(all_field_columns(schema)),
              (std::vector<std::string>{"level", "message", "field:host"}));
  }
}

TEST(DefaultColumnsTest, NamedColumnsTakeTheBestSpelling) {
  // "method" occurs in both records and "Method" in one. The more frequent spelling fills the
  // named column, and "Method" is left as an extra after the message.
  const SampledSchema schema =
      schema_of({R"({"msg":"a","Method":"GET","method":"PUT","url":"/a","component":"db"})",
                 R"({"msg":"b","method":"GET","url":"/b","component":"db"})"});
  EXPECT_EQ(ids(schema.default_columns),
            (std::vector<std::string>{"field:component", "field:method", "field:url", "message",
                                      "field:Method"}));
}

TEST(DefaultColumnsTest, TimeWidth) {
  // Without a format, the width is still 25.
  EXPECT_EQ(schema_of({R"({"ts":1700000000})"}, std::nullopt).time_width, 25u);
  // "%H" prints two digits, yet the expected width is 4.
  EXPECT_EQ(schema_of({R"({"ts":1700000000})"}, TimeFormat::create("%H", true).value()).time_width,
            4u);
  // 19 characters of date and time plus a dot and nine fractional digits give 29.
  EXPECT_EQ(
      schema_of({R"({"ts":1700000000})"}, TimeFormat::create("%Y-%m-%dT%H:%M:%S%.9f", true).value())
          .time_width,
      29u);
}

TEST(DefaultColumnsTest, EightColumnsAtMost) {
  // Nine candidates compete for eight slots: `c` is dropped while `a` and `b` remain.
  std::string all = R"({"time":1700000000,"level":"info","component":"c","method":"GET","url":"/",)"
                    R"("message":"m","a":1,"b":2,"c":3})";
  EXPECT_EQ(ids(schema_of({all}).default_columns),
            (std::vector<std::string>{"time", "level", "field:component", "field:method",
                                      "field:url", "message", "field:a", "field:b"}));
  // With no roles, the first eight of ten plain fields are kept by path.
  std::string ten = R"({"f0":0,"f1":1,"f2":2,"f3":3,"f4":4,"f5":5,"f6":6,"f7":7,"f8":8,"f9":9})";
  const SampledSchema schema = schema_of({ten});
  EXPECT_EQ(ids(schema.default_columns),
            (std::vector<std::string>{"field:f0", "field:f1", "field:f2", "field:f3", "field:f4",
                                      "field:f5", "field:f6", "field:f7"}));
  // With no message column, the last column takes the flex role.
  EXPECT_TRUE(schema.default_columns.back().flex);
}

TEST(DefaultColumnsTest, WideAndContainerFieldsAreNoDefaults) {
  // A 61-character string in every record keeps `wide` out of the defaults.
  const std::string wide(61, 'w');
  const SampledSchema schema = schema_of({R"({"wide":")" + wide + R"(","half":{"a":1},"ok":1})",
                                          R"({"wide":")" + wide + R"(","half":2})"});
  // half.a still competes; half itself is half containers.
  EXPECT_EQ(ids(schema.default_columns), (std::vector<std::string>{"field:ok", "field:half.a"}));
}

TEST(DefaultColumnsTest, NoObjectsOrOnlyContainersGiveTheRawColumn) {
  // Bare numbers, arrays and an empty sample all leave only the raw column.
  EXPECT_EQ(ids(schema_of({"42", "[1]"}).default_columns), std::vector<std::string>{"raw"});
  EXPECT_EQ(ids(schema_of({}).default_columns), std::vector<std::string>{"raw"});
  // Fields that only ever hold arrays give no column either.
  EXPECT_EQ(ids(schema_of({R"({"a":[1],"b":[2]})"}).default_columns),
            std::vector<std::string>{"raw"});
  // Both lines fail to parse: they are counted as malformed, and no field is recorded.
  const SampledSchema broken = schema_of({"{broken", "{"});
  EXPECT_EQ(broken.malformed, 2u);
  EXPECT_EQ(broken.time_width, 25u);
  EXPECT_TRUE(broken.fields.empty());
}

TEST(DefaultColumnsTest, EqualScoresRankByPath) {
  // All three score the same, so byte order of the path decides: "B" (0x42) sorts before "a" and
  // "b".
  const SampledSchema schema = schema_of({R"({"b":1,"a":1,"B":1})"});
  EXPECT_EQ(ids(schema.default_columns),
            (std::vector<std::string>{"field:B", "field:a", "field:b"}));
}

}  // namespace
}  // namespace kesa
