// The detail's pretty text, written from the record's own text, is byte for byte what the
// indented writer over the parsed value gave: a reference copy of that writer (below) is the
// oracle, on awkward records and on records cut at the 4 MiB cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/json_writer.hpp"
#include "core/record/record.hpp"
#include "core/text/display.hpp"
#include "tui/record_detail.hpp"

namespace kesa::tui {
namespace {

// The reference: two-space indented JSON from a parsed value, keys in line order, into a buffer
// that stops at `cap` bytes (a piece that would pass the cap is dropped and ends the output; a
// string's start is kept).
class PrettyWriter {
 public:
  explicit PrettyWriter(std::size_t cap) : cap_(cap) {}

  void write(const json::Value& root) {
    struct Level {
      const json::Value* container;
      std::size_t next = 0;
    };
    std::vector<Level> stack;
    scalar_or_open(root, stack);
    while (!stack.empty() && !cut_) {
      Level& level = stack.back();
      const json::Value& c = *level.container;
      const bool object = c.is_object();
      const std::size_t size = object ? c.as_object().size() : c.as_array().size();
      if (level.next == size) {
        stack.pop_back();
        put("\n");
        indent(stack.size());
        put(object ? "}" : "]");
        continue;
      }
      const std::size_t i = level.next++;
      put(i == 0 ? "\n" : ",\n");
      indent(stack.size());
      const json::Value* child;
      if (object) {
        const auto& member = c.as_object()[i];
        key_.clear();
        json::append_quoted(key_, member.first);
        put_string(key_);
        put(": ");
        child = &member.second;
      } else {
        child = &c.as_array()[i];
      }
      scalar_or_open(*child, stack);
    }
  }

  bool cut() const { return cut_; }
  std::string take() && { return std::move(out_); }

 private:
  template <typename Stack>
  void scalar_or_open(const json::Value& v, Stack& stack) {
    if (v.is_object() || v.is_array()) {
      const bool empty = v.is_object() ? v.as_object().size() == 0 : v.as_array().empty();
      if (empty) {
        put(v.is_object() ? "{}" : "[]");
      } else {
        put(v.is_object() ? "{" : "[");
        stack.push_back({&v, 0});
      }
      return;
    }
    scalar_.clear();
    switch (v.kind()) {
      case json::Value::Kind::kNull:
        scalar_ = "null";
        break;
      case json::Value::Kind::kBool:
        scalar_ = v.as_bool() ? "true" : "false";
        break;
      case json::Value::Kind::kInt:
        json::append_int(scalar_, v.as_int());
        break;
      case json::Value::Kind::kUint:
        json::append_uint(scalar_, v.as_uint());
        break;
      case json::Value::Kind::kDouble:
        json::append_double(scalar_, v.as_double());
        break;
      case json::Value::Kind::kString:
        json::append_quoted(scalar_, v.as_string());
        put_string(scalar_);
        return;
      default:
        break;
    }
    put(scalar_);
  }

  void indent(std::size_t depth) {
    for (std::size_t i = 0; i < depth && !cut_; ++i) put("  ");
  }

  void put(std::string_view piece) {
    if (cut_) return;
    if (out_.size() + piece.size() > cap_) {
      cut_ = true;
      return;
    }
    out_ += piece;
  }

  // A quoted string that would pass the cap keeps its start: whole escapes and characters, as
  // many as fit.
  void put_string(std::string_view quoted) {
    if (cut_ || out_.size() + quoted.size() <= cap_) return put(quoted);
    const std::size_t room = cap_ - out_.size();
    std::size_t kept = 0;
    for (;;) {
      const auto byte = static_cast<unsigned char>(quoted[kept]);
      const std::size_t next = kept + (byte == '\\'   ? (quoted[kept + 1] == 'u' ? 6 : 2)
                                       : byte < 0x80  ? 1
                                       : byte >= 0xF0 ? 4
                                       : byte >= 0xE0 ? 3
                                                      : 2);
      if (next > room) break;
      kept = next;
    }
    out_.append(quoted.substr(0, kept));
    cut_ = true;
  }

  std::size_t cap_;
  std::string out_;
  std::string key_;
  std::string scalar_;
  bool cut_ = false;
};

// The lines and widest width the value writer gave for `value`.
std::pair<std::vector<std::string>, std::uint64_t> reference_lines(const json::Value& value) {
  PrettyWriter writer(kDetailOutputLimit);
  writer.write(value);
  const bool cut = writer.cut();
  const std::string text = std::move(writer).take();
  std::vector<std::string> lines;
  std::uint64_t widest = 0;
  const auto add = [&](std::string line) {
    widest = std::max<std::uint64_t>(widest, display_width(line));
    lines.push_back(std::move(line));
  };
  std::string_view rest = text;
  while (true) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    add(sanitize_text(line).into_string());
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  if (cut) add(std::string(kDetailTruncatedLine));
  return {lines, widest};
}

ParsedRecord record_of(std::string line) {
  RawLine raw;
  raw.span.start = 0;
  raw.span.end = line.size();
  raw.span.next = raw.span.end + 1;
  raw.span.terminated = true;
  raw.bytes = std::move(line);
  return parse_record(1, std::move(raw));
}

// `count` strings of 20 bytes in an array: past the cap once indented.
std::string big_array(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += (i > 0 ? ",\"" : "\"") + std::string(20, 'x') + "\"";
  return text + "]";
}

TEST(RecordDetailText, SameAsTheValueWriterOnAwkwardRecords) {
  const std::string big = big_array(160000);
  std::string zeros = "{\"k\":1,\"a\":[[[[";  // at depth 5: 13 bytes a zero once indented
  for (int i = 0; i < 350000; ++i) zeros += "0,";
  zeros += "-0,true]]]],\"k\":[-0,1]}";
  const std::string long_string = "{\"a\":1,\"s\":\"" + std::string(5 << 20, 's') + "\\\"\"}";
  std::string long_escapes = "[\"";
  while (long_escapes.size() < (6 << 20)) long_escapes += "\\u00e9\\/\\\\u\\u0001\\u0022\\n";
  long_escapes += "\"]";
  std::string wide_object = "{";
  for (int i = 0; i < 3000; ++i)
    wide_object += "\"k" + std::to_string(i % 2500) + "\":[" + std::to_string(i) + "],";
  wide_object += "\"\":0}";
  std::string distinct_keys = "{";  // small arrays as members, each key once
  for (int i = 0; i < 3000; ++i)
    distinct_keys += "\"k" + std::to_string(i) + "\":[" + std::to_string(i) + ",true],";
  distinct_keys += "\"\":[0]}";
  const std::string records[] = {
      R"({"a":{"b":[1,{"c":1,"c":2}],"b":0},"a":{"x":1,"x":[{"y":{}}]},"z":"\u0000"})",
      R"({"k\t\"":"\u001b[31m\u202e\ud83d\ude00 \\ \/","\u00e9":"é","é":"\u0065\u0301"})",
      R"([0,-0,1.0,-0.0,1e2,1E+2,1e-7,0.000001,1.5e300,123456789012345678901,)"
      R"(18446744073709551615,-9223372036854775809,1e-400,100000000000000000.0])",
      R"({"e":{},"a":[],"n":[[],[{}],{"":[]}],"s":""})",
      " { \"a\" : [ 1 , 2 ] ,\t\"b\" : { } } ",
      "\xEF\xBB\xBF{\"bom\":1}",
      "\"just text\"",
      "-12.50",
      "null",
      "{\"k\":1,\"a\":" + big + ",\"k\":2}",  // cut inside "a"; "k" still takes its last value
      "{\"a\":" + big + ",\"b\":1,\"a\":\"short\"}",  // the long value is replaced: no cut
      "[{\"a\":1},{\"n\":" + big + "}]",
      zeros,         // cut inside a run of scalars, then "k" takes its last value
      long_string,   // a string past the cap: its start up to the cap ends the text
      long_escapes,  // the same with escapes the writer rewrites
      wide_object,   // keys found again among many
      distinct_keys,
      R"({"a":[1],"b":{"c":[1,2,3],"d":[[0],null]},"e":[[0]],"f":[0,0.5],"g":[-0]})",
  };
  for (const std::string& text : records) {
    SCOPED_TRACE(text.substr(0, 120));
    ParsedRecord record = record_of(text);
    const std::optional<json::Value> value = record.tree();
    ASSERT_TRUE(value.has_value());
    const auto [lines, widest] = reference_lines(*value);
    const RecordDetail detail = detail_text(record, 1);
    EXPECT_EQ(detail.lines.to_vector(), lines);
    EXPECT_EQ(detail.widest, widest);
  }
}

// A string value longer than the cap: its start shows, up to the cap, ending on a whole
// character and a whole escape, and the truncation line follows. Each filler is shifted by up to
// its own length less one byte, so that the cap falls at every point of a character or escape.
TEST(RecordDetailText, AStringPastTheCapShowsItsStartUpToTheCap) {
  const std::string head = "{\n  \"a\": 1,\n";
  const std::string lead = "  \"s\": ";
  const std::size_t room = kDetailOutputLimit - head.size() - lead.size();
  for (const std::string unit : {"x", "é", "😀", "\\n", "\\u0001"}) {
    for (std::size_t shift = 0; shift < unit.size(); ++shift) {
      SCOPED_TRACE(unit + " after " + std::to_string(shift));
      std::string quoted = "\"" + std::string(shift, 'x');
      while (quoted.size() <= room + unit.size()) quoted += unit;
      quoted += '"';
      const RecordDetail detail =
          detail_text(record_of("{\"a\":1,\"s\":" + quoted + ",\"z\":2}"), 1);
      ASSERT_EQ(detail.lines.size(), 4u);
      EXPECT_EQ(detail.lines[1], "  \"a\": 1,");
      const std::string_view shown = detail.lines[2];
      ASSERT_TRUE(shown.starts_with(lead));
      const std::string_view start = shown.substr(lead.size());
      EXPECT_LE(start.size(), room);
      EXPECT_GT(start.size() + unit.size(), room) << "cut before the cap";
      EXPECT_TRUE(start == std::string_view(quoted).substr(0, start.size())) << "not its start";
      EXPECT_EQ((start.size() - 1 - shift) % unit.size(), 0u) << "a character or escape split";
      EXPECT_EQ(detail.lines[3], kDetailTruncatedLine);
    }
  }
}

}  // namespace
}  // namespace kesa::tui
