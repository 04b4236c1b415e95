/*
 * Checks how row_cells turns one parsed record into the display text of each requested column, and
 * the normalised level it reports. Role columns look up the schema's role keys, field columns
 * follow exact key paths, and the raw column shows a byte-capped preview of the line. A malformed
 * line puts a tagged preview into one column and leaves the others empty. The last test counts
 * JSON reads with json::read_counts to show that the record path and the RowCellsPlan scan path
 * each validate once and build no tree.
 */
#include "core/table/cells.hpp"

#include <gtest/gtest.h>

#include "core/record_of.hpp"
#include "core/scan/scan.hpp"
#include "core/table/default_columns.hpp"
#include "core/table/value_text.hpp"

namespace kesa {
namespace {

using test::record_of;

// Every expected time below ends in +0000, so the true argument must give UTC output; value()
// assumes the default pattern is accepted.
const TimeFormat kUtc = TimeFormat::create(kDefaultTimePattern, true).value();

// Schema from stats with no sample. The cases below show it takes time from "time" or "ts", level
// from "level" and message from "message" or "msg", and also matches these keys in upper case.
SampledSchema standard_schema() { return choose_default_columns(SampleStats(std::nullopt)); }

// Time, level and message in that order, which every expected cell list follows.
std::vector<Column> roles() {
  return {role_column(25, Role::kTime), role_column(25, Role::kLevel),
          role_column(25, Role::kMessage)};
}

TEST(RowCellsTest, RolesFormattedAndNormalised) {
  const SampledSchema schema = standard_schema();
  const RowCells row =
      row_cells(schema, record_of(R"({"ts":1700000000,"level":30,"msg":"hi"})"), roles(), kUtc);
  // 1700000000 seconds prints in UTC with the default pattern, and level 30 normalises to INFO.
  EXPECT_EQ(row.cells, (std::vector<std::string>{"2023-11-14 22:13:20 +0000", "INFO", "hi"}));
  EXPECT_EQ(row.level, Level::kInfo);
}

TEST(RowCellsTest, RoleValues) {
  const SampledSchema schema = standard_schema();
  struct Case {
    std::string_view line;
    std::vector<std::string> cells;
  };
  // Unparseable time text is shown as it is, "Warning" maps to WARN, and ESC prints as \e. A null
  // time or message falls through to the next key. Unknown number 35 stays a number, an object
  // level becomes upper-cased JSON text, and ß upper-cases to SS.
  const Case cases[] = {
      {R"({"time":"not a time","level":"Warning","message":"a\u001b[31mb"})",
       {"not a time", "WARN", "a\\e[31mb"}},
      {R"({"time":null,"ts":"2024-03-01T12:00:00Z","level":"notice"})",
       {"2024-03-01 12:00:00 +0000", "NOTICE", ""}},
      {R"({"time":"x\ty","level":35,"msg":"m"})", {"x\\ty", "35", "m"}},
      {R"({"level":{"a":"b\u001b"}})", {"", R"({"A":"B\U001B"})", ""}},
      {R"({"level":true,"message":null,"msg":"second"})", {"", "TRUE", "second"}},
      {R"({"Level":"error","MSG":"upper keys"})", {"", "ERROR", "upper keys"}},
      {R"({"level":"straße"})", {"", "STRASSE", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row_cells(schema, record_of(c.line), roles(), kUtc).cells, c.cells) << c.line;
  }
}

TEST(RowCellsTest, FlatLogLevelKeyFillsTheLevel) {
  SampledSchema schema = standard_schema();
  // Replaces the level keys with the nested path log.level, marked as seen.
  schema.level = RoleKeys{{FieldPath({"log", "level"})}, true};
  const std::vector<Column> columns = {role_column(25, Role::kLevel),
                                       field_column({"log", "level"}, {})};
  struct Case {
    std::string_view line;
    std::vector<std::string> cells;
    std::optional<Level> level;
  };
  // A flat "log.level" key fills the level role but not the field column. A nested value fills
  // both, and when both are present the nested one wins.
  const Case cases[] = {
      {R"({"log.level":"error","msg":"x"})", {"ERROR", ""}, Level::kError},
      {R"({"log":{"level":"warn"}})", {"WARN", "warn"}, Level::kWarn},
      {R"({"log":{"level":"warn"},"log.level":"error"})", {"WARN", "warn"}, Level::kWarn},
  };
  for (const Case& c : cases) {
    const RowCells row = row_cells(schema, record_of(c.line), columns, kUtc);
    EXPECT_EQ(row.cells, c.cells) << c.line;
    EXPECT_EQ(row.level, c.level) << c.line;
  }
  // Only level keys look for the flat key.
  const auto flat = json::parse(R"({"log.level":"error"})");
  // The flat-key fallback depends on the role: the same keys under kMessage find nothing.
  EXPECT_NE(role_value(Role::kLevel, schema.level, flat->as_object()), nullptr);
  EXPECT_EQ(role_value(Role::kMessage, schema.level, flat->as_object()), nullptr);
}

TEST(RowCellsTest, FieldColumnsUseExactKeys) {
  const SampledSchema schema = standard_schema();
  const std::vector<Column> columns = {field_column({"request", "id"}, {}), field_column({"n"}, {}),
                                       field_column({"arr"}, {})};
  // Field lookups match case exactly, so "Request" misses. A null shows empty and an array shows
  // as compact JSON.
  EXPECT_EQ(
      row_cells(schema, record_of(R"({"Request":{"id":1},"n":null,"arr":[1,"a"]})"), columns, kUtc)
          .cells,
      (std::vector<std::string>{"", "", R"([1,"a"])"}));
  EXPECT_EQ(
      row_cells(schema, record_of(R"({"request":{"id":"r-1"},"n":2.5})"), columns, kUtc).cells,
      (std::vector<std::string>{"r-1", "2.5", ""}));
}

TEST(RowCellsTest, RawPreviewCap) {
  const SampledSchema schema = standard_schema();
  const std::vector<Column> columns = {raw_column()};
  std::string line = R"({"a":")";
  // The 6-byte prefix plus filler plus the 2 closing bytes makes exactly 4096 bytes.
  line += std::string(4096 - line.size() - 2, 'x') + "\"}";
  ASSERT_EQ(line.size(), 4096u);
  EXPECT_EQ(row_cells(schema, record_of(line), columns, kUtc).cells[0], line);
  // One more byte gives 4097, so only the first 4096 are kept, followed by an ellipsis.
  line.insert(6, "y");
  EXPECT_EQ(row_cells(schema, record_of(line), columns, kUtc).cells[0], line.substr(0, 4096) + "…");
  // A character cut by the byte limit becomes U+FFFD.
  const std::string cut = "\"" + std::string(4094, 'a') + "漢\"";
  EXPECT_EQ(row_cells(schema, record_of(cut), columns, kUtc).cells[0],
            "\"" + std::string(4094, 'a') + "\ufffd…");
  // A truncated read is marked even when the kept bytes are short.
  EXPECT_EQ(row_cells(schema, record_of("abcdef", 3), columns, kUtc).cells[0], "[OVERSIZED] abc…");
}

TEST(RowCellsTest, MalformedLinesInTheTargetColumn) {
  const SampledSchema schema = standard_schema();
  const Column time = role_column(25, Role::kTime), level = role_column(25, Role::kLevel);
  Column field = field_column({"a"}, {});
  Column flex_field = field;
  flex_field.flex = true;
  struct Case {
    std::string_view line;
    std::vector<Column> columns;
    std::vector<std::string> cells;
  };
  // The tagged preview goes to the flex column, which is message in roles() and raw when present.
  // Without a flex column it goes to the last column. A raw column shows a non-object line
  // untagged. Control bytes are escaped and a leading U+FEFF is shown visibly.
  const Case cases[] = {
      {"42", roles(), {"", "", "[NON-OBJECT] 42"}},
      {"42", {time, raw_column()}, {"", "42"}},
      {"{broken", {time, raw_column()}, {"", "[INVALID JSON] {broken"}},
      {"{broken", {time, level, field}, {"", "", "[INVALID JSON] {broken"}},
      {"{broken", {time, flex_field, level}, {"", "[INVALID JSON] {broken", ""}},
      {"", roles(), {"", "", "[INVALID JSON] "}},
      {"\"error\"", roles(), {"", "", "[NON-OBJECT] \"error\""}},
      {"{\x1b", roles(), {"", "", "[INVALID JSON] {\\e"}},
      {"\xef\xbb\xbf{", roles(), {"", "", "[INVALID JSON] <U+FEFF>{"}},
  };
  for (const Case& c : cases) {
    const RowCells row = row_cells(schema, record_of(c.line), c.columns, kUtc);
    EXPECT_EQ(row.cells, c.cells) << c.line;
    EXPECT_FALSE(row.level) << c.line;
  }
}

TEST(RowCellsTest, NoColumns) {
  // The level is still read when no column asks for it.
  const RowCells row = row_cells(standard_schema(), record_of(R"({"level":"warn"})"), {}, kUtc);
  EXPECT_TRUE(row.cells.empty());
  EXPECT_EQ(row.level, Level::kWarn);
}

// A row of a large record is one pass over its bytes and builds no tree, on the record path
// (`record_at`, then its cells) and on the scan path (a line's object, then its cells); the
// cells show only the start of a long value.
TEST(RowCellsTest, LargeRecordIsReadOnceAndShowsTheStartOfItsValues) {
  std::string numbers;
  // 200000 array elements push the line past json::kScanTextBytes.
  for (int i = 0; i < 200000; ++i) numbers += i == 0 ? "0" : ",0";
  const std::string line = R"({"ts":1700000000,"msg":"hi","level":"warn","a":[)" + numbers +
                           R"(],"o":{"k":"v","k":"w"}})";
  ASSERT_GT(line.size(), json::kScanTextBytes);
  const SampledSchema schema = standard_schema();
  std::vector<Column> columns = roles();
  columns.push_back(field_column(FieldPath({"a"}), {}));
  columns.push_back(field_column(FieldPath({"o", "k"}), {}));
  // The array cell keeps kCellTextCap characters, "[" plus the next kCellTextCap - 1, with no
  // ellipsis.
  const std::vector<std::string> want = {"2023-11-14 22:13:20 +0000", "WARN", "hi",
                                         "[" + numbers.substr(0, kCellTextCap - 1), "w"};

  const json::ReadCounts before = json::read_counts();
  const RowCells row = row_cells(schema, record_of(line), columns, kUtc);
  const json::ReadCounts record_path = json::read_counts();
  EXPECT_EQ(row.cells, want);
  EXPECT_EQ(record_path.trees - before.trees, 0u);
  // One validation and zero trees for the whole row, across all five columns.
  EXPECT_EQ(record_path.validations - before.validations, 1u);

  const ScanLine scan(line, 0);
  ASSERT_NE(scan.object(), nullptr);
  RowCells from_scan;
  // Same role keys and columns, fed the object already found by ScanLine; one more validation and
  // still no tree.
  RowCellsPlan(schema.time, schema.level, schema.message, columns)
      .object_cells(*scan.object(), line, kUtc, from_scan);
  const json::ReadCounts scan_path = json::read_counts();
  EXPECT_EQ(from_scan.cells, want);
  EXPECT_EQ(scan_path.trees - record_path.trees, 0u);
  EXPECT_EQ(scan_path.validations - record_path.validations, 1u);
}

}  // namespace
}  // namespace kesa
