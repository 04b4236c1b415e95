// A row read from the scan path's object (simdjson, or our reader where simdjson refuses) and
// from an owned record must hold exactly the cells that the per-key rules give: `role_value`,
// `exact_path_value`, `cell_text` and the time and level texts, applied to the owned value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json_access.hpp"
#include "core/record_of.hpp"
#include "core/table/cells.hpp"
#include "core/table/default_columns.hpp"
#include "core/table/value_text.hpp"
#include "core/text/display.hpp"

namespace kesa {
namespace {

using test::record_of;

// The cells as the per-key rules give them for an owned object.
std::vector<std::string> expected_cells(const SampledSchema& schema, const ParsedRecord& record,
                                        const std::vector<Column>& columns,
                                        const TimeFormat& format) {
  // Dereferences the record's tree. Callers pass only records whose status is kValidObject.
  const json::Value tree = *record.tree();
  const json::Object& object = tree.as_object();
  // The level is looked up once through the level role keys, whatever the columns are. A value
  // that maps to a Level then decides how a kLevel column is written.
  const json::Value* level_value = role_value(Role::kLevel, schema.level, object);
  const std::optional<Level> level = level_value ? level_of_value(*level_value) : std::nullopt;
  std::vector<std::string> cells;
  for (const Column& column : columns) {
    std::string cell;
    const ColumnSource& source = column.source;
    if (source.kind == ColumnSource::Kind::kRaw) {
      // A raw column shows the record's raw_preview instead of any parsed value.
      cell = raw_preview(record);
    } else if (source.kind == ColumnSource::Kind::kPath) {
      // A path column needs an exact path match and stays empty when the path is absent.
      if (const json::Value* value = exact_path_value(source.path, object))
        cell = cell_text(*value);
    } else if (const json::Value* value =
                   role_value(source.role, schema.keys_of(source.role), object)) {
      if (source.role == Role::kTime) {
        const auto time = format_time_value(format, *value);
        // A time value that format_time_value cannot render falls back to its plain cell text.
        cell = time ? *time : cell_text(*value);
      } else if (source.role == Role::kLevel && level) {
        // A recognised level shows its canonical name, whatever text the value had.
        cell = level_name(*level);
      } else if (source.role == Role::kLevel) {
        // Upper case of the first kCellTextCap characters, then sanitised.
        const std::string text = std::string(value_text(*value).view());
        // end is counted in bytes. Each byte not of the form 10xxxxxx starts a character, and the
        // loop stops at the start of the character after the first kCellTextCap. Were kCellTextCap
        // 2, "äbc" has starts at bytes 0, 2 and 3, and the loop stops at 3, keeping "äb".
        std::size_t end = 0;
        for (std::size_t chars = 0; end < text.size(); ++end) {
          if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && chars++ == kCellTextCap) {
            break;
          }
        }
        // The cut comes before upper-casing and sanitising, and falls on a character start, so no
        // character is split.
        cell = std::string(sanitize_text(to_upper_full(text.substr(0, end))).view());
      } else {
        cell = cell_text(*value);
      }
    }
    cells.push_back(std::move(cell));
  }
  return cells;
}

// Lines mix time, level and message under different keys, with repeated and case-variant keys,
// nested and dotted paths, numbers at their limits, escapes and invalid UTF-8. The last lines are
// not objects or not valid JSON at all.
const char* const kLines[] = {
    R"({"ts":1700000000,"level":30,"msg":"plain"})",
    R"({"time":"2024-03-01T05:30:00.010785+05:30","severity":"WARNING","message":"a\u001b[31mb"})",
    R"({"@timestamp":"2024-03-01 00:00:00Z","log.level":"info","message":"payload: {\"items\": 30}"})",
    R"({"time":"2024-03-01T08:46:29+01:00","log":{"level":"dbg","level":"error"},"msg":"nested"})",
    R"({"log":{"level":null},"log.level":"warn","LOG.LEVEL":"error"})",
    R"({"log":{"LEVEL":"warn"},"Log":{"level":"fatal"}})",
    R"({"log":{"level":"Weird"},"http":{"status":7},"a":{"b":{"c":"deep"}},"msg":"kept level"})",
    R"({"level":"info","level":"error","msg":"first","msg":"last"})",
    R"({"LEVEL":"debug","Level":"warn","LEVEL":"error","Msg":1,"MSG":2,"Msg":3})",
    R"({"Level":"trace","level":null,"lvl":"fatal"})",
    R"({"level":null,"severity":null,"msg":null,"message":"fallen through"})",
    R"({"level":"str\u00e4\u00dfe","msg":"\ud83d\ude00 \u202e \u0007 \u0085"})",
    R"({"level":{"a":"b\u001b","a":"c"},"msg":[1,"x",{"k":null}]})",
    R"({"level":"x\u0000y","msg":"\u0000"})",
    R"({"level":-0,"time":-0,"msg":-0,"n":-0.0})",
    R"({"level":1e400,"time":1e2,"msg":1E-7,"n":100.0})",
    R"({"level":18446744073709551615,"time":-9223372036854775808,"msg":123456789012345678901234567890})",
    R"({"level":50.5,"time":1709251200.123456,"msg":0.1,"n":1.5e-7})",
    R"({"time":1709251200010,"level":"ERR"})",
    R"({"time":1709251200010123,"level":"E"})",
    R"({"time":1709251200010123456,"level":"Fatal"})",
    R"({"time":"1709251200","level":"critical"})",
    R"({"time":" 2024-03-01T00:00:00 ","level":60})",
    R"({"time":"2024-03-01T23:59:60Z","level":"panic"})",
    R"({"time":"2024-13-01T00:00:00Z","level":"warning"})",
    R"({"time":true,"ts":false,"level":true})",
    R"({"http":{"status":200,"status":503,"Status":1},"component":"db","method":"GET"})",
    R"({"http":{"Status":404},"HTTP":{"status":1},"Component":"upper","url":"/a?b=c"})",
    R"({"http":{"status":{"code":[1,2]}},"pid":-5,"url":null})",
    R"({"http":[1,2],"pid":"x","a":{"b":{"c":"deep"}}})",
    R"({"":"empty key","a":{"b":{"c":"deep","c":"deeper"}}})",
    R"({"Time":"2024-03-01T00:00:00Z","time":"garbage","Message":"capital","message":"lower"})",
    R"({"__REALTIME_TIMESTAMP":"1709255202997666","level":"INFO","message":"journal"})",
    R"({"date":"2024-03-01","datetime":"2024-03-01 12:00:00","level":"notice"})",
    R"({"level":"information","msg":"tab\there","x":"\\ \/ \b\f\n\r\t"})",
    R"({"level":"warn","msg":"wide 警告 and Ώρα and Łukasz — done"})",
    "{\"level\":\"warn\",\"msg\":\"raw bytes \xC3\xA9 and invalid \xFF\xFE\"}",
    "\xEF\xBB\xBF{\"level\":\"warn\",\"msg\":\"byte order mark\"}",
    " \t{\"level\" : \"warn\" , \"msg\" : \"spaced\" } \t",
    R"({})",
    R"({"a":{}})",
    R"([{"level":"error"}])",
    R"("level")",
    R"(42)",
    R"(null)",
    R"({"level":"error")",
    R"({"level":"error"} x)",
    R"({"level":"\ud800"})",
    R"({"level":01})",
    R"({"level":"error",})",
    "",
    "   ",
    "{\"msg\":\"a\"}\x00",
};

std::vector<std::string> long_lines() {
  std::string wide;
  // 5000 two-byte characters make 10000 bytes, so counting characters and counting bytes give
  // different cut points.
  for (int i = 0; i < 5000; ++i) wide += "\xC3\xA9";
  std::string ascii(5000, 'm');
  std::string escaped;
  // 3000 escapes, each 6 bytes in the line and one byte once decoded, so the line length and the
  // value length differ widely.
  for (int i = 0; i < 3000; ++i) escaped += "\\u001b";
  return {
      R"({"level":")" + wide + R"(","msg":")" + wide + R"("})",
      R"({"level":"warn","msg":")" + ascii + R"(","component":")" + escaped + R"("})",
      R"({"msg":{"nested":")" + ascii + R"("}})",
  };
}

// Objects wider than a plan remembers: the lines above after 70 members whose keys no column
// reads, and members of wanted keys (repeated, in other cases, escaped) on both sides of them.
std::vector<std::string> wide_lines() {
  std::string filler;
  for (int i = 0; i < 70; ++i) {
    // Each filler member has the form "kN":[N] and ends with a comma, so it can be inserted right
    // after an opening brace.
    filler += "\"k" + std::to_string(i) + "\":[" + std::to_string(i) + "],";
  }
  std::vector<std::string> lines = {
      R"({"level":"info","Msg":"a","\u006cog":{"level":"error"},)" + filler +
          R"("LEVEL":"warn","msg":"b","Msg":"c","\u006cevel":"fatal","pid":[1]})",
      R"({"msg":"first","PID":1,)" + filler + R"("log.level":"warn","MSG":"last"})",
  };
  for (std::string line : kLines) {
    const std::size_t brace = line.find('{');
    // Lines without a brace and empty objects are skipped, because inserting into "{}" would leave
    // a comma before the closing brace.
    if (brace == std::string::npos || line.compare(brace, 2, "{}") == 0) continue;
    line.insert(brace + 1, filler);
    lines.push_back(std::move(line));
  }
  return lines;
}

// Key sets as samples give them: the standard lists, and seen keys with capitals and the
// nested level key log -> level.
std::vector<SampledSchema> schemas() {
  // Statistics with no sample give the key lists used when nothing was sampled.
  SampledSchema standard = choose_default_columns(SampleStats(std::nullopt));
  SampledSchema seen = standard;
  // Time comes before time in this list. Lines holding both check that the plan and the key rules
  // pick the same one.
  seen.time = RoleKeys{{FieldPath({"Time"}), FieldPath({"time"}), FieldPath({"ts"}),
                        FieldPath({"__REALTIME_TIMESTAMP"})},
                       true};
  seen.level =
      RoleKeys{{FieldPath({"Level"}), FieldPath({"lvl"}), FieldPath({"log", "level"})}, true};
  seen.message = RoleKeys{{FieldPath({"Message"}), FieldPath({"msg"})}, true};
  return {standard, seen};
}

std::vector<Column> columns_for(const SampledSchema& schema) {
  // Eleven names mix role names, dotted paths and names that differ from a role only in case.
  // resolve_columns decides which become role columns and which become path columns.
  return resolve_columns(
      schema, std::vector<std::string>{"time", "level", "message", "component", "http.status",
                                       "Level", "log.level", "a.b.c", "pid", "url", "msg"});
}

TEST(RowCellsPlanTest, ScanObjectsAndOwnedRecordsGiveTheCellsOfTheKeyRules) {
  std::vector<std::string> lines(std::begin(kLines), std::end(kLines));
  // The literal's NUL ended the C string, so it is added back here.
  lines.back().push_back('\0');  // the NUL after the value is part of the line
  for (std::string& line : long_lines()) lines.push_back(std::move(line));
  for (std::string& line : wide_lines()) lines.push_back(std::move(line));
  // The second pattern adds weekday, 12-hour clock, milliseconds and zone, so time cells differ
  // between the two formats.
  const TimeFormat formats[] = {TimeFormat::create(kDefaultTimePattern, true).value(),
                                TimeFormat::create("%a %d %b %Y %I:%M:%S%.3f %p %Z", true).value()};
  json::ScanParser parser;
  for (const SampledSchema& schema : schemas()) {
    const std::vector<Column> columns = columns_for(schema);
    const std::vector<Column> with_raw = [&] {
      std::vector<Column> all = columns;
      all.push_back(raw_column());
      return all;
    }();
    for (const std::vector<Column>* set : {&columns, &with_raw}) {
      const RowCellsPlan plan(schema.time, schema.level, schema.message, *set);
      RowCells row;  // reused: each row must replace every cell of the one before
      for (const TimeFormat& format : formats) {
        for (const std::string& line : lines) {
          const ParsedRecord record = record_of(line);
          // The scan path's object view. It is empty when the scan parser does not accept the line
          // as an object.
          const std::optional<json::ObjectRef> object = parser.parse_object(line);
          const bool valid_object = record.status.kind == ParseStatus::kValidObject;
          // The byte order mark is skipped only at the start of the input.
          if (!line.starts_with("\xEF\xBB\xBF")) {
            EXPECT_EQ(object.has_value(), valid_object) << line;
          }

          // row_cells builds the owned row from scratch each time and is the reference for the
          // plan.
          const RowCells owned = row_cells(schema, record, *set, format);
          plan.record_cells(record, format, row);
          EXPECT_EQ(row.cells, owned.cells) << line;
          EXPECT_EQ(row.level, owned.level) << line;
          // Lines that are not valid objects are compared with row_cells only, since the key-rule
          // check needs a tree.
          if (!valid_object) continue;
          EXPECT_EQ(owned.cells, expected_cells(schema, record, *set, format)) << line;
          const json::Value tree = *record.tree();
          const json::Value* level = role_value(Role::kLevel, schema.level, tree.as_object());
          EXPECT_EQ(owned.level, level ? level_of_value(*level) : std::nullopt) << line;
          // A valid record whose line the scan parser refused stops here.
          if (!object) continue;
          // The same reused row, now filled from the scan object, must equal the owned cells.
          plan.object_cells(*object, line, format, row);
          EXPECT_EQ(row.cells, owned.cells) << line;
          EXPECT_EQ(row.level, owned.level) << line;
        }
      }
    }
  }
}

TEST(RowCellsPlanTest, MalformedLinesAfterObjectsLeaveNoCellOfTheObject) {
  const SampledSchema schema = choose_default_columns(SampleStats(std::nullopt));
  // With nullopt as the names, the schema's default columns are used.
  const std::vector<Column> columns = resolve_columns(schema, std::nullopt);
  const TimeFormat format = TimeFormat::create(kDefaultTimePattern, true).value();
  const RowCellsPlan plan(schema.time, schema.level, schema.message, columns);
  RowCells row;
  // Fills the row with an object's cells and level kError, so any leftover would show in the
  // checks below.
  plan.record_cells(record_of(R"({"ts":1700000000,"level":"error","msg":"x"})"), format, row);
  EXPECT_EQ(row.level, Level::kError);
  // An array, broken JSON and an empty line are not objects. The level must fall back to nullopt,
  // and no cell may keep the earlier object's text.
  for (std::string_view line : {"[1]", "{oops", ""}) {
    plan.record_cells(record_of(line), format, row);
    EXPECT_EQ(row.cells, row_cells(schema, record_of(line), columns, format).cells) << line;
    EXPECT_EQ(row.level, std::nullopt) << line;
  }
}

// A plan remembers what it found for the key sequences it met. Rows that repeat an earlier
// row's keys, or come close to them (case, one byte, a null value, another nested object),
// must still get the cells that a plan reading them alone gives.
TEST(RowCellsPlanTest, RowsRepeatingEarlierKeysGetTheCellsOfAFreshPlan) {
  std::string wide = "{";
  // 70 unwanted members come before level and msg, so the wanted keys lie past what a plan
  // remembers of an object.
  for (int i = 0; i < 70; ++i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  wide += R"("level":"error","msg":"wide"})";
  // In order: each line is read after all the lines above it.
  const std::string lines[] = {
      R"({"level":"info","lvl":"warn","msg":"a","http":{"status":200}})",
      R"({"level":null,"lvl":"warn","msg":"b","http":{"status":201}})",
      R"({"level":"info","lvl":null,"msg":null,"http":{"Status":1}})",
      R"({"level":"info","lvl":"warn","mxg":"a","http":{"status":200}})",
      R"({"leVel":"info","lvl":"warn","msg":"c","http":{"status":200}})",
      R"({"levem":"info","lvl":"warn","mxg":"c","http":{"status":200}})",
      R"({"level":"info","lvl":"warn","msg":"a","http":{"status":200},"component":"c"})",
      R"({"level":"info","lvl":"warn","msg":"a","http":{"status":200},"componenT":"c"})",
      R"({"level":"info","lvl":"warn","msg":"a","http":{"status":200},"component":"c"})",
      R"({"level":"info","lvl":"warn","msg":"a","http":[200]})",
      R"({"level":"debug","level":"error","msg":"first","msg":"last"})",
      R"({"level":"debug","LEVEL":"error","msg":"first","MSG":"last"})",
      R"({"LEVEL":"debug","Level":"warn","LEVEL":"error","Msg":1,"MSG":2,"Msg":3})",
      R"({"LEVEL":"debug","Level":"warn","LEVEL":"error","Msg":1,"MSG":2,"Msg":3})",
      R"({"log":{"level":"warn"},"log.level":"error","Time":"2024-03-01T00:00:00.5Z"})",
      R"({"log":{"level":null},"log.level":"error","Time":"2024-03-01T00:00:00.7Z"})",
      R"({"log":{"LEVEL":"info"},"log.level":null,"Time":"2024-03-01T00:00:01Z"})",
      R"({"log":"flat","LOG.LEVEL":"fatal","time":"2024-03-01T00:00:01Z"})",
      R"({"__REALTIME_TIMESTAMP":"1709255202997666","component":"x","pid":1})",
      R"({"__REALTIME_TIMESTAMQ":"1709255202997666","component":"x","pid":1})",
      R"({"__realtime_timestamp":"1709255202997666","Component":"x","pid":1})",
      wide,
      R"({"level":"info","lvl":"warn","msg":"a","http":{"status":200}})",
      wide,
      R"({})",
      R"({"":null})",
      R"({"":"x"})",
  };
  // The second format keeps only the time of day with milliseconds, so time cells change between
  // the two formats.
  const TimeFormat formats[] = {TimeFormat::create(kDefaultTimePattern, true).value(),
                                TimeFormat::create("%H:%M:%S%.3f", true).value()};
  json::ScanParser parser;
  for (const SampledSchema& schema : schemas()) {
    const std::vector<Column> columns = columns_for(schema);
    const RowCellsPlan scan_plan(schema.time, schema.level, schema.message, columns);
    // Two plans with separate memory. scan_plan only ever sees scan objects and owned_plan only
    // records, so neither can borrow what the other found.
    const RowCellsPlan owned_plan(schema.time, schema.level, schema.message, columns);
    RowCells row;
    std::vector<std::optional<json::FieldRef>> values;
    // The second pass repeats every line after both plans have met them all once.
    for (int pass = 0; pass < 2; ++pass) {
      for (const TimeFormat& format : formats) {
        for (const std::string& line : lines) {
          SCOPED_TRACE(line);
          const ParsedRecord record = record_of(line);
          // alone is the reference: cells computed with no memory of earlier lines.
          const RowCells alone = row_cells(schema, record, columns, format);
          owned_plan.record_cells(record, format, row);
          EXPECT_EQ(row.cells, alone.cells);
          EXPECT_EQ(row.level, alone.level);
          const std::optional<json::ObjectRef> object = parser.parse_object(line);
          // Every line here is a valid object, so the scan parser must accept each one.
          ASSERT_TRUE(object.has_value());
          scan_plan.object_cells(*object, line, format, row);
          EXPECT_EQ(row.cells, alone.cells);
          EXPECT_EQ(row.level, alone.level);

          // The reused plan's values are checked against those of a new plan that reads only this
          // line.
          scan_plan.object_values(*object, values);
          std::vector<std::optional<json::FieldRef>> alone_values;
          RowCellsPlan(schema.time, schema.level, schema.message, columns)
              .object_values(*object, alone_values);
          // Both lists must have the same number of slots and the same presence in each slot.
          // Present fields are compared as owned values through to_value.
          ASSERT_EQ(values.size(), alone_values.size());
          for (std::size_t i = 0; i < values.size(); ++i) {
            ASSERT_EQ(values[i].has_value(), alone_values[i].has_value()) << i;
            if (values[i]) {
              EXPECT_EQ(values[i]->to_value(), alone_values[i]->to_value()) << i;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kesa
