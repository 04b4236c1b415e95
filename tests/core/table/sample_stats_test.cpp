// SampleStats against a model that reads every record the plain way: it iterates each object
// through ObjectRef, builds each field's whole path and keeps the paths in an ordered map, and
// measures every cell and time from its text. The statistics must agree in every counter, width
// and order, whatever the records' repeated or escaped keys, depth, width or values.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/record/level.hpp"
#include "core/record_of.hpp"
#include "core/table/default_columns.hpp"
#include "core/table/sample.hpp"
#include "core/table/value_text.hpp"
#include "core/text/ascii.hpp"
#include "core/text/display.hpp"

namespace kesa {
namespace {

using test::record_of;

// This is the reference reading. `fields` keeps paths in the order they are first met, `index`
// maps a path's segments to its position, and `keys` is ordered by role, then by the key's own
// spelling. Each record is walked twice: once for role keys at the top level, and once for every
// nested path.
struct Model {
  std::optional<TimeFormat> format;
  std::vector<FieldInfo> fields;
  std::map<std::vector<std::string>, std::size_t> index;
  std::map<std::pair<Role, std::string>, KeyCounts> keys;
  std::vector<std::uint16_t> time_widths;

  // Display width is clamped to 65535 so that it fits the `uint16_t` widths.
  static std::uint16_t width(std::string_view text) {
    return static_cast<std::uint16_t>(std::min<std::size_t>(display_width(text), 65535));
  }

  // Every appearance counts. "Typed" means the value parses as a time, parses as a level, or is a
  // string, depending on the role. A time width is kept only for a parsable time, when a format is
  // set, below the sample cap, and when formatting succeeds.
  void role(Role role, std::string_view key, const json::FieldRef& value) {
    KeyCounts& counts = keys[{role, std::string(key)}];
    ++counts.count;
    bool typed = false;
    if (role == Role::kTime) {
      typed = parse_time(value, true).has_value();
      std::string text;
      if (typed && format && time_widths.size() < MAX_WIDTH_SAMPLES &&
          append_time_value(text, *format, value)) {
        time_widths.push_back(width(text));
      }
    } else if (role == Role::kLevel) {
      typed = level_of_value(value).has_value();
    } else {
      typed = value.is_string();
    }
    if (typed) ++counts.typed;
  }

  // Duplicate keys in one object count twice at the same path. Once the path cap is reached, a new
  // path is not recorded, but it is still descended into, so known nested paths keep counting. A
  // null value counts as neither container nor scalar.
  void walk(json::ObjectRef object, const std::vector<std::string>& prefix) {
    for (const auto& [key, value] : object) {
      std::vector<std::string> path = prefix;
      path.emplace_back(key);
      auto it = index.find(path);
      if (it == index.end() && fields.size() < MAX_SAMPLED_PATHS) {
        it = index.emplace(path, fields.size()).first;
        fields.push_back(FieldInfo{FieldPath(path), {}, 0, 0, 0, 0});
      }
      if (it != index.end()) {
        FieldInfo& info = fields[it->second];
        ++info.occurrences;
        if (!value.is_null()) ++info.non_null;
        if (value.is_array() || value.is_object()) {
          ++info.containers;
        } else if (!value.is_null()) {
          ++info.scalars;
          std::string text;
          append_cell_text(text, value);
          if (info.widths.size() < MAX_WIDTH_SAMPLES) info.widths.push_back(width(text));
        }
      }
      // Only objects are descended into, not arrays, and only while the path is shorter than the
      // depth limit.
      if (value.is_object() && path.size() < MAX_SAMPLED_DEPTH) walk(value.as_object(), path);
    }
  }

  // Records that are not objects add nothing here. Each top-level key is compared, ignoring ASCII
  // case, against every single-segment standard spelling of each role, and it is stored under the
  // record's own spelling.
  void add(const ParsedRecord& record) {
    const auto object = record.object();
    if (!object) return;
    for (const auto& [key, value] : *object) {
      for (Role r : {Role::kTime, Role::kLevel, Role::kMessage}) {
        for (const FieldPath& alias : standard_role_paths(r)) {
          if (alias.segments.size() == 1 && ascii_iequals(alias.segments[0], key)) {
            role(r, key, value);
          }
        }
      }
      // The flat spelling of log -> level is an alias of its own.
      if (ascii_iequals(key, kFlatLogLevelKey)) role(Role::kLevel, key, value);
    }
    // The nested level is counted under the key "log.level". It is typed only by `level_of_value`,
    // and it adds no time width.
    if (const auto log = object->find("log"); log && log->is_object()) {
      if (const auto inner = log->as_object().find("level")) {
        KeyCounts& counts = keys[{Role::kLevel, "log.level"}];
        ++counts.count;
        if (level_of_value(*inner)) ++counts.typed;
      }
    }
    walk(*object, {});
  }
};

// Member i holds the value i. When `repeat_every` is positive, every `repeat_every`-th member
// reuses the key w(i/2): with 7, member 6 is named w3, which repeats member 3.
std::string wide_object(int members, int repeat_every) {
  std::string line = "{";
  for (int i = 0; i < members; ++i) {
    const int k = repeat_every > 0 && i % repeat_every == repeat_every - 1 ? i / 2 : i;
    line += (i ? "," : "") + std::string("\"w") + std::to_string(k) + "\":" + std::to_string(i);
  }
  return line + "}";
}

// The cases are built once and shared. They cover duplicate and escaped keys, role spellings in
// several cases, deep nesting, long and multibyte strings, non-objects and malformed text. Two
// lines have 300 members each, which exceeds the path cap.
const std::vector<std::string>& cases() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> v = {
        R"({"time":"2024-03-01T12:00:00","level":"info","msg":"hello","a":1,"a":"again"})",
        R"({"ts":1709251200.046,"lvl":30,"message":"x","o":{"k":1,"k":{"z":2},"j":null}})",
        R"({"@timestamp":"2024-03-01 00:00:00Z","log.level":"warn","log":{"level":"x"}})",
        R"({"Timestamp":"2024-03-01T05:30:00.010785+05:30","SEVERITY":"error","Event":5})",
        R"({"t\u0069me":1709251200,"ab":1,"a\u0062":"two","a\"b":"q","\u00e9":"é"})",
        R"({"log":"text","LOG":{"level":"info"},"log":{"level":30}})",
        R"({"a":{"b":{"c":{"d":{"e":1}}},"b2":[1,{"x":2}]},"n":null,"arr":[],"e":{}})",
        R"({"s":"Łukasz","c":"tab\there","ctl":"\u0001","big":18446744073709551616,"neg":-0})",
        R"({"f":1.0,"g":1e5,"h":-12.50,"i":123456789012345678901,"j":true,"k":false})",
        R"({"date":"not a date","datetime":"2024-02-30T00:00:00","text":["a"],"event":{}})",
        R"({"time":1709251200,"time":"2024-03-01T12:00:00+01:00","level":"INFO","level":7})",
        R"({"x":")" + std::string(5000, 'a') + R"(","y":")" + std::string(4096, 'b') + R"("})",
        R"({"y":")" + std::string(4097, 'c') + R"(","z":")" +
            [] {
              // That is 2000 copies of a two-byte UTF-8 character.
              std::string many;
              for (int i = 0; i < 2000; ++i) many += "é";
              return many;
            }() +
            R"("})",
        R"({"__REALTIME_TIMESTAMP":"1709251200000000","severity_text":"WARN","msg":null})",
        "{oops",
        "[1,2]",
        "\"str\"",
        "{}",
        R"(  {"sp" : 1 , "sp" : 2 }  )",
        wide_object(40, 0),
        wide_object(40, 7),
        wide_object(300, 0),
        wide_object(300, 11),
        R"({"w0":"again","w299":1,"zz":{"q":1}})",
    };
    return v;
  }();
  return lines;
}

// Fields are compared position by position, so order must match as well as content. Keys are
// walked in step through both sorted maps once their sizes agree.
void expect_same(const SampleStats& stats, const Model& model, std::size_t records) {
  SCOPED_TRACE(records);
  ASSERT_EQ(stats.fields.size(), model.fields.size());
  for (std::size_t i = 0; i < model.fields.size(); ++i) {
    EXPECT_EQ(stats.fields[i], model.fields[i]) << model.fields[i].path.fmt();
  }
  EXPECT_EQ(stats.time_widths, model.time_widths);
  ASSERT_EQ(stats.keys.size(), model.keys.size());
  auto it = stats.keys.begin();
  for (const auto& [key, counts] : model.keys) {
    EXPECT_EQ(it->first, key);
    EXPECT_EQ(it->second.count, counts.count) << key.second;
    EXPECT_EQ(it->second.typed, counts.typed) << key.second;
    ++it;
  }
}

TEST(SampleStatsModelTest, AgreesWithThePlainReading) {
  // The formats cover none, the default, one with a zone offset, and a time-only one.
  const std::optional<TimeFormat> formats[] = {
      std::nullopt, TimeFormat::default_format(),
      TimeFormat::create("%Y-%m-%d %H:%M:%S %z", true).value(),
      TimeFormat::create("%H:%M", false).value()};
  for (const auto& format : formats) {
    // Each case alone, then all of them in order and in reverse, so that paths are met first in
    // different records and the 256th path falls at different places.
    std::vector<std::vector<std::string>> runs;
    for (const std::string& line : cases()) runs.push_back({line});
    runs.push_back(cases());
    runs.emplace_back(cases().rbegin(), cases().rend());
    for (const auto& run : runs) {
      // Each run gets a fresh pair of stats and model, so runs do not share paths.
      SampleStats stats(format);
      Model model;
      model.format = format;
      for (const std::string& line : run) {
        // One parsed record is given to both sides, so they read identical input.
        const ParsedRecord record = record_of(line);
        stats.add_record(record);
        model.add(record);
      }
      expect_same(stats, model, run.size());
      // `lines` counts every record, including malformed and non-object ones.
      EXPECT_EQ(stats.lines, run.size());
    }
  }
}

}  // namespace
}  // namespace kesa
