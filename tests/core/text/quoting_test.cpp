// The two quoted forms of a text side by side: the JSON string literal and the debugging form
// share their escapes for quotes, backslashes, LF, CR and tab and part on the other controls.
#include "core/text/quoting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/json_writer.hpp"
#include "core/text/debug_text.hpp"

namespace kesa {
namespace {

std::string json_form(std::string_view s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

std::string debug_form(std::string_view s) {
  std::string out;
  append_debug_quoted(out, s);
  return out;
}

TEST(Quoting, BothFormsByteByByte) {
  struct Case {
    std::string text;
    std::string json;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {"", R"("")", R"("")"},
      {"plain text", R"("plain text")", R"("plain text")"},
      {"\"", R"("\"")", R"("\"")"},
      {"\\", R"("\\")", R"("\\")"},
      {"\n", R"("\n")", R"("\n")"},
      {"\r", R"("\r")", R"("\r")"},
      {"\t", R"("\t")", R"("\t")"},
      {std::string(1, '\0'), R"("\u0000")", R"("\0")"},
      {"\b", R"("\b")", R"("\u{8}")"},
      {"\f", R"("\f")", R"("\u{c}")"},
      {"\x01", R"("\u0001")", R"("\u{1}")"},
      {"\x1b[31m", R"("\u001b[31m")", R"("\u{1b}[31m")"},
      {"\x1f", R"("\u001f")", R"("\u{1f}")"},
      {"\x7f", "\"\x7f\"", R"("\u{7f}")"},
      {" ~/", R"(" ~/")", R"(" ~/")"},
      {"\xc3\xa9\xf0\x9f\x9a\x80", "\"\xc3\xa9\xf0\x9f\x9a\x80\"", "\"\xc3\xa9\xf0\x9f\x9a\x80\""},
      {"\xff\x80", "\"\xff\x80\"", "\"\xff\x80\""},  // bytes, not characters: copied as they are
      {"a\"b\\c\x01"
       "d",
       R"("a\"b\\c\u0001d")", R"("a\"b\\c\u{1}d")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json_form(c.text), c.json);
    EXPECT_EQ(debug_form(c.text), c.debug);
  }
}

TEST(Quoting, JsonFormReadsBackAsTheSameText) {
  std::string every_ascii_byte;
  for (int c = 0; c < 0x80; ++c) every_ascii_byte.push_back(static_cast<char>(c));
  for (const std::string& text : {every_ascii_byte, std::string("\xe2\x82\xac \xf0\x9f\x98\x80")}) {
    auto back = json::parse(json_form(text));
    ASSERT_TRUE(back.has_value());
    ASSERT_TRUE(back->is_string());
    EXPECT_EQ(back->as_string(), text);
  }
}

}  // namespace
}  // namespace kesa
