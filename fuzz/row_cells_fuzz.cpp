// Fuzz target: a row plan that has read other rows gives every row the cells and values of a
// plan that reads that row alone. A plan remembers what it found for the key sequences it met
// (its shapes); this holds the remembered answers to the full member pass. The input is a
// recipe for JSON objects: keys from a small set with case variants, repeats and the flat
// "log.level", values that are null, texts, numbers, times or nested objects, and rows that
// repeat an earlier row's keys with new values. Every row is read from simdjson's object and
// from our own value, in order, by long-lived plans, and compared with fresh plans.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_access.hpp"
#include "core/json/json_writer.hpp"
#include "core/record/record.hpp"
#include "core/table/cells.hpp"
#include "core/table/columns.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& line) {
  std::fprintf(stderr, "row_cells_fuzz: %s: %s\n", what, line.c_str());
  std::abort();
}

// Reads the recipe; past its end every byte reads as 0.
struct Recipe {
  std::string_view bytes;
  std::size_t at = 0;
  bool done() const { return at >= bytes.size(); }
  unsigned next() { return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : 0u; }
};

constexpr std::string_view kKeys[] = {
    "level", "LEVEL", "Level", "lvl",    "severity", "log",        "log.level", "LOG.LEVEL",
    "Log",   "time",  "Time",  "ts",     "TS",       "@timestamp", "msg",       "message",
    "Msg",   "http",  "HTTP",  "status", "Status",   "component",  "a",         "b",
    "c",     "",      "pid",   "lx",     "levem",    "xevel",      "msg\u00e9", "ti\u00f1e"};
constexpr std::size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

constexpr std::string_view kScalars[] = {
    "null",
    "\"info\"",
    "\"ERROR\"",
    "\"Weird\"",
    "30",
    "50.5",
    "-0",
    "true",
    "1709251200",
    "1709251200010",
    "1709251200.5",
    "\"2024-03-01T00:00:00.123Z\"",
    "\"2024-03-01T00:00:00.987654Z\"",
    "\"2024-03-01T00:00:00.987654+05:30\"",
    "\"2024-03-01 00:00:00\"",
    "\"2024-03-01T00:00:00.\"",
    "\"2024-03-01T23:59:60Z\"",
    "\"2024-03-01T00:00:01.5 +0100\"",
    "\"a\\u001bb\"",
    "[1,\"x\",null]",
    "{}",
    "\"\"",
};
constexpr std::size_t kScalarCount = sizeof(kScalars) / sizeof(kScalars[0]);

void append_value(Recipe& r, std::string& out, int depth);

void append_members(Recipe& r, const std::vector<std::size_t>& keys, std::string& out, int depth) {
  out.push_back('{');
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out.push_back(',');
    kesa::json::append_quoted(out, kKeys[keys[i]]);
    out.push_back(':');
    append_value(r, out, depth);
  }
  out.push_back('}');
}

std::vector<std::size_t> read_keys(Recipe& r, unsigned most) {
  std::vector<std::size_t> keys(r.next() % (most + 1));
  for (std::size_t& key : keys) key = r.next() % kKeyCount;
  return keys;
}

void append_value(Recipe& r, std::string& out, int depth) {
  const unsigned pick = r.next();
  if (depth < 2 && pick % 5 == 0) {
    append_members(r, read_keys(r, 4), out, depth + 1);
    return;
  }
  out.append(kScalars[pick % kScalarCount]);
}

kesa::Column path_column(std::vector<std::string> segments) {
  kesa::Column column;
  column.source.kind = kesa::ColumnSource::Kind::kPath;
  column.source.path = kesa::FieldPath(std::move(segments));
  return column;
}

kesa::Column role_column(kesa::Role role) {
  kesa::Column column;
  column.source.kind = kesa::ColumnSource::Kind::kSemantic;
  column.source.role = role;
  return column;
}

std::string values_text(const std::vector<std::optional<kesa::json::FieldRef>>& values) {
  std::string text;
  for (const auto& value : values) {
    if (value) {
      value->append_json(text);
    } else {
      text.append("<none>");
    }
    text.push_back('|');
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Recipe r{std::string_view(reinterpret_cast<const char*>(data), size)};
  using kesa::FieldPath;
  const kesa::RoleKeys time{
      {FieldPath({"time"}), FieldPath({"ts"}), FieldPath({"@timestamp"}), FieldPath({"Time"})},
      true};
  const kesa::RoleKeys level{{FieldPath({"Level"}), FieldPath({"lvl"}), FieldPath({"log", "level"}),
                              FieldPath({"severity"}), FieldPath({"level"})},
                             true};
  const kesa::RoleKeys message{{FieldPath({"msg"}), FieldPath({"message"})}, true};
  std::vector<kesa::Column> columns = {
      role_column(kesa::Role::kTime),    role_column(kesa::Role::kLevel),
      role_column(kesa::Role::kMessage), path_column({"component"}),
      path_column({"http", "status"}),   path_column({"LEVEL"}),
      path_column({"log", "level"}),     path_column({"log.level"}),
      path_column({"a", "b", "c"}),      path_column({"level"}),
  };
  if (r.next() % 2 == 0) {
    kesa::Column raw;
    raw.source.kind = kesa::ColumnSource::Kind::kRaw;
    columns.push_back(raw);
  }
  const std::string pattern =
      r.next() % 2 == 0 ? std::string(kesa::kDefaultTimePattern) : std::string("%H:%M:%S%.3f %Z");
  const kesa::TimeFormat format = *kesa::TimeFormat::create(pattern, true);

  const kesa::RowCellsPlan scan_plan(time, level, message, columns);
  const kesa::RowCellsPlan owned_plan(time, level, message, columns);
  kesa::json::ScanParser parser;
  kesa::RowCells row, alone;
  std::vector<std::optional<kesa::json::FieldRef>> values, alone_values;
  std::vector<std::vector<std::size_t>> shapes;
  while (!r.done()) {
    // A row of new keys, or one that repeats an earlier row's keys.
    std::vector<std::size_t> keys;
    const unsigned how = r.next();
    if (!shapes.empty() && how % 3 != 0) {
      keys = shapes[r.next() % shapes.size()];
    } else {
      keys = read_keys(r, how % 4 == 0 ? 80 : 12);
      shapes.push_back(keys);
    }
    std::string line;
    append_members(r, keys, line, 0);

    const std::optional<kesa::json::ObjectRef> object = parser.parse_object(line);
    if (!object) fail("not an object", line);
    const kesa::RowCellsPlan fresh(time, level, message, columns);
    fresh.object_cells(*object, line, format, alone);
    scan_plan.object_cells(*object, line, format, row);
    if (row.cells != alone.cells || row.level != alone.level) fail("scan cells differ", line);
    const kesa::RowCellsPlan fresh_values(time, level, message, columns);
    fresh_values.object_values(*object, alone_values);
    scan_plan.object_values(*object, values);
    if (values_text(values) != values_text(alone_values)) fail("scan values differ", line);

    kesa::RawLine raw;
    raw.bytes = line;
    raw.span = {0, line.size(), line.size() + 1, true};
    const kesa::ParsedRecord record = kesa::parse_record(1, std::move(raw));
    owned_plan.record_cells(record, format, row);
    if (row.cells != alone.cells || row.level != alone.level) fail("owned cells differ", line);
  }
  return 0;
}
