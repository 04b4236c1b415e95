/*
 * Tests the record detail view: detail_text turns a parsed line into a title and a list of lines
 * (pretty JSON, or an escaped preview), detail_key and detail_scroll_columns move the view
 * vertically and horizontally, and draw_record_detail renders it. The RecordDetail value carries
 * the view's state between calls: scroll and columns_skipped are changed by keys and read by
 * drawing, while widest bounds horizontal scrolling. Inputs are built with the parse helper, which
 * can present a line as larger and truncated to reach the oversized path.
 */
#include "tui/record_detail.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/record/record.hpp"
#include "core/text/display.hpp"

namespace kesa::tui {
namespace {

std::string trimmed(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

// full_len lets a test claim a longer line than the bytes given, as a truncated read would; next
// is set one byte past end, as if a newline followed.
ParsedRecord parse(std::string line, std::uint64_t start = 0, bool truncated = false,
                   std::uint64_t full_len = 0) {
  RawLine raw;
  raw.span.start = start;
  raw.span.end = start + (full_len ? full_len : line.size());
  raw.span.next = raw.span.end + 1;
  raw.span.terminated = true;
  raw.truncated = truncated;
  raw.bytes = std::move(line);
  return parse_record(7, std::move(raw));
}

TEST(RecordDetail, ObjectIsIndentedWithKeysInLineOrder) {
  const auto d =
      detail_text(parse(R"({"b":1,"a":{"x":[1,{"y":null}],"e":[],"o":{}},"s":"t"})", 10), 42);
  // The offset comes from the start passed to parse, and 54 is the line's byte length.
  EXPECT_EQ(d.title, "line 42 · offset 10 · 54 bytes · JSON object");
  // Keys keep their order in the line (b before a), indentation is two spaces, and empty arrays
  // and objects stay on one line.
  const std::vector<std::string> want = {
      "{",
      "  \"b\": 1,",
      "  \"a\": {",
      "    \"x\": [",
      "      1,",
      "      {",
      "        \"y\": null",
      "      }",
      "    ],",
      "    \"e\": [],",
      "    \"o\": {}",
      "  },",
      "  \"s\": \"t\"",
      "}",
  };
  EXPECT_EQ(d.lines.to_vector(), want);
  EXPECT_EQ(d.scroll, 0u);
  EXPECT_EQ(d.columns_skipped, 0u);
}

TEST(RecordDetail, StatusTextsAndUnknownLine) {
  struct Case {
    std::string line;
    std::string title;
    std::vector<std::string> lines;
  } cases[] = {
      {"[1]", "line ? · offset 0 · 3 bytes · valid JSON, not an object", {"[", "  1", "]"}},
      {"", "line ? · offset 0 · 0 bytes · INVALID JSON: empty line", {"(empty line)"}},
      {"{oops", "line ? · offset 0 · 5 bytes · INVALID JSON: ", {"{oops"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Without a line number the title shows "line ?"; invalid lines are checked only by prefix
    // because the parser's own message follows.
    const auto d = detail_text(parse(c.line), std::nullopt);
    EXPECT_TRUE(d.title.starts_with(c.title)) << d.title;
    EXPECT_EQ(d.lines.to_vector(), c.lines);
  }
}

TEST(RecordDetail, ControlsInValuesAndPreviewsAreEscaped) {
  const auto d = detail_text(parse("{\"m\":\"a\\u001b[31mb\\u202ec\"}"), 1);
  for (const auto& line : d.lines.to_vector()) {
    // No byte below 0x20 and no DEL may survive, nor the right-to-left override U+202E.
    for (unsigned char c : line) EXPECT_FALSE(c < 0x20 || c == 0x7f) << line;
    EXPECT_EQ(line.find("\u202e"), std::string::npos) << line;
  }
  // Not JSON, so the line is shown raw: the escape byte is removed and 0xff becomes U+FFFD.
  const auto bad = detail_text(parse("x\x1b]52;c;AAA\x07\xff"), 1);
  ASSERT_EQ(bad.lines.size(), 1u);
  EXPECT_EQ(bad.lines[0].find('\x1b'), std::string::npos);
  EXPECT_NE(bad.lines[0].find("\xef\xbf\xbd"), std::string::npos);  // U+FFFD
}

std::string repeated(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

TEST(RecordDetail, PreviewOfTheFirst64KiBInLinesOf120Characters) {
  const std::string ideograph = "\xE6\x97\xA5";  // 3 bytes, 2 columns
  struct Case {
    const char* name;
    std::string line;
    bool oversized;
    std::size_t shown_bytes;  // a cut never falls inside a character
    std::size_t full_lines;
    std::string last;
  };
  // Previews stop at 64 KiB without splitting a character: 65536 / 3 leaves 1, so CJK stops at
  // 65535 bytes, 21845 ideographs; an unparsable line is capped in the same way.
  const Case cases[] = {
      // 65536 = 546 x 120 + 16
      {"oversized ASCII", std::string(65536 + 100, 'a'), true, 65536, 546, std::string(16, 'a')},
      // 65535 bytes = 21845 ideographs = 182 x 120 + 5
      {"oversized CJK", repeated(ideograph, 30000), true, 65535, 182, repeated(ideograph, 5)},
      {"invalid CJK", repeated(ideograph, 30000), false, 65535, 182, repeated(ideograph, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 9 * 1024 * 1024 = 9437184, the size the title then reports.
    const auto d = c.oversized ? detail_text(parse(c.line, 0, true, 9 * 1024 * 1024), 3)
                               : detail_text(parse(c.line), 3);
    std::vector<std::string> body = d.lines.to_vector();
    if (c.oversized) {
      EXPECT_EQ(d.title, "line 3 · offset 0 · 9437184 bytes · OVERSIZED (not parsed)");
      ASSERT_GE(body.size(), 2u);
      EXPECT_EQ(body[0], "Line is larger than the parse budget; showing the first " +
                             std::to_string(c.shown_bytes) + " bytes.");
      EXPECT_EQ(body[1], "");
      body.erase(body.begin(), body.begin() + 2);
    }
    // The full 120-character lines plus one shorter last line.
    ASSERT_EQ(body.size(), c.full_lines + 1);
    const std::string unit = c.line.substr(0, c.line[0] == 'a' ? 1 : 3);
    EXPECT_EQ(body[0], repeated(unit, 120));
    EXPECT_EQ(body.back(), c.last);
    // Lines are counted in characters, not columns, so 120 ideographs are 240 columns wide.
    EXPECT_EQ(d.widest, display_width(body[0]));
  }
}

TEST(RecordDetail, PrettyOutputIsCutAtTheCap) {
  std::string line = "[";
  // 300000 quoted strings of 20 characters, about 6.9 MB, far past the 4 MiB output cap.
  for (int i = 0; i < 300000; ++i) line += (i ? ",\"" : "\"") + std::string(20, 'x') + "\"";
  line += "]";
  const auto d = detail_text(parse(line), 1);
  EXPECT_EQ(d.lines.back(), "… (output truncated for display)");
  std::size_t bytes = 0;
  // Each line is counted with one byte for its newline.
  for (const auto& l : d.lines.to_vector()) bytes += l.size() + 1;
  EXPECT_LE(bytes, 4u * 1024 * 1024 + 100);
}

TEST(RecordDetail, KeysScrollWithinTheLines) {
  auto d = detail_text(parse(R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7})"), 1);
  // Seven keys give 9 lines; with a page of 4 the largest scroll is 9 - 4 = 5.
  ASSERT_EQ(d.lines.size(), 9u);
  using K = KeyEvent;
  struct Step {
    KeyEvent key;
    std::uint64_t scroll;
  } steps[] = {
      {K::key(KeyCode::kUp), 0},  {K::character('j'), 1},          {K::key(KeyCode::kDown), 2},
      {K::key(KeyCode::kEnd), 5}, {K::key(KeyCode::kDown), 5},     {K::key(KeyCode::kPageUp), 2},
      {K::character('g'), 0},     {K::key(KeyCode::kPageDown), 3}, {K::character('G'), 5},
      {K::character('k'), 4},     {K::key(KeyCode::kHome), 0},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(detail_key(d, s.key, 4), DetailOutcome::kStay);
    EXPECT_EQ(d.scroll, s.scroll);
  }
  // Fewer lines than the page: End and PageDown stay at 0.
  EXPECT_EQ(detail_key(d, K::key(KeyCode::kEnd), 50), DetailOutcome::kStay);
  EXPECT_EQ(d.scroll, 0u);
  EXPECT_EQ(detail_key(d, K::character('q'), 4), DetailOutcome::kClose);
  EXPECT_EQ(detail_key(d, K::key(KeyCode::kEsc), 4), DetailOutcome::kClose);
  EXPECT_EQ(detail_key(d, K::character('?'), 4), DetailOutcome::kHelp);
  EXPECT_EQ(detail_key(d, K::function(1), 4), DetailOutcome::kHelp);
  EXPECT_EQ(detail_key(d, K::function(2), 4), DetailOutcome::kStay);
}

TEST(RecordDetail, HorizontalScrollStopsAtTheWidestLine) {
  auto d = detail_text(parse("{\"k\":\"" + std::string(20, 'v') + "\"}"), 1);
  // Two columns of indent, five for `"k": ` and 22 for the quoted value: 29.
  ASSERT_EQ(d.widest, 2u + 5 + 22);  // `  "k": "vvv…"`
  EXPECT_EQ(detail_key(d, KeyEvent::key(KeyCode::kLeft), 20), DetailOutcome::kStay);
  EXPECT_EQ(d.columns_skipped, 0u);
  for (int i = 0; i < 10; ++i) detail_key(d, KeyEvent::character('l'), 20);
  // Ten presses stop at 28, one column short of the widest line's 29; scrolling back by 8 then
  // gives 20.
  EXPECT_EQ(d.columns_skipped, 28u);
  EXPECT_EQ(detail_scroll_columns(d, -8), 20u);
  RecordDetail empty;
  // With no lines, widest is 0 and nothing can scroll.
  EXPECT_EQ(detail_scroll_columns(empty, 8), 0u);
}

TEST(RecordDetail, DrawsTitleBodyAndFooter) {
  auto d = detail_text(parse(R"({"a":1,"b":2})"), 5);
  Frame frame(60, 6);
  // In 6 rows the title takes row 0 and the footer row 5, leaving 4 body rows, which is the value
  // returned.
  EXPECT_EQ(draw_record_detail(frame, frame.area(), d, true), 4);
  EXPECT_EQ(trimmed(frame.row_text(0)), " line 5 · offset 0 · 13 bytes · JSON object");
  EXPECT_EQ(trimmed(frame.row_text(1)), "{");
  EXPECT_EQ(trimmed(frame.row_text(2)), "  \"a\": 1,");
  EXPECT_EQ(trimmed(frame.row_text(5)), " 1-4/4 · Esc back · ? help");
  // When styling is on, the title has background colour 7 and the footer text colour 0.
  EXPECT_EQ(frame.at(0, 0).style.bg, std::optional<std::uint8_t>(7));
  EXPECT_EQ(frame.at(0, 5).style.fg, std::optional<std::uint8_t>(0));

  Frame plain(60, 6);
  d.scroll = 2;
  d.columns_skipped = 2;
  draw_record_detail(plain, plain.area(), d, false);
  EXPECT_EQ(plain.at(0, 0).style, Style{});
  // Scroll 2 starts at `  "b": 2`, and skipping 2 columns removes its indent; the next line "}"
  // then shows nothing.
  EXPECT_EQ(trimmed(plain.row_text(1)), "\"b\": 2");
  EXPECT_EQ(trimmed(plain.row_text(2)), "");
  EXPECT_EQ(trimmed(plain.row_text(5)), " 3-4/4 · Esc back · ? help");
}

}  // namespace
}  // namespace kesa::tui
