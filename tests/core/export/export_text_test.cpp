#include "core/export/export_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesa {
namespace {

TEST(CsvGuardFormula, GuardsFormulaStartsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"=SUM(A1)", "'=SUM(A1)"},
      {" @x", "' @x"},
      {"\xC2\xA0 +1", "'\xC2\xA0 +1"},
      {"-5", "'-5"},
      {"|cmd", "'|cmd"},
      {"%x", "'%x"},
      {"\tx", "'\tx"},
      {"\rx", "'\rx"},
      {"\nx", "'\nx"},
      {"a=b", "a=b"},
      {"", ""},
      {"   ", "   "},
      {"x-", "x-"},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_guard_formula(c.in), c.out) << c.in;
}

TEST(CsvRow, QuotesOnlyWhenNeededAndEndsWithCrLf) {
  std::string out;
  std::vector<std::string> cells = {"plain", "", "a,b", "say \"hi\"", "two\nlines", "cr\r"};
  render_csv_row(cells, out);
  EXPECT_EQ(out, "plain,,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\r\"\r\n");
}

TEST(HtmlEscape, EscapesTheFiveCharacters) {
  EXPECT_EQ(html_escape("<a href=\"x\">&'</a>é"),
            "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;é");
  EXPECT_EQ(html_escape(""), "");
  // Long texts go through the block path: specials at block edges and in the tail.
  std::string text(40, 'x');
  text[0] = '<';
  text[15] = '&';
  text[16] = '"';
  text[39] = '\'';
  EXPECT_EQ(html_escape(text),
            "&lt;" + std::string(14, 'x') + "&amp;&quot;" + std::string(22, 'x') + "&#39;");
  // Appended after what is there; a text longer than a slice of 64 KiB, specials across the
  // slice edge.
  std::string out = "<td>";
  std::string long_text(70000, 'y');
  long_text[65535] = '<';
  long_text[65536] = '>';
  append_html_escaped(long_text, out);
  EXPECT_EQ(out, "<td>" + std::string(65535, 'y') + "&lt;&gt;" + std::string(70000 - 65537, 'y'));
  // Every byte one to replace, and every other one.
  std::string dense;
  std::string expected;
  for (int k = 0; k < 100; ++k) {
    dense += k % 3 == 0 ? "\"" : k % 3 == 1 ? "&a" : "'";
    expected += k % 3 == 0 ? "&quot;" : k % 3 == 1 ? "&amp;a" : "&#39;";
  }
  EXPECT_EQ(html_escape(dense), expected);
}

TEST(CsvField, GuardGoesInsideTheQuotes) {
  struct Case {
    std::string text;
    bool guard;
    std::string field;
  };
  const Case cases[] = {
      {"=1+1", true, "'=1+1"},
      {"=1,2", true, "\"'=1,2\""},
      {"-\"x\"", true, "\"'-\"\"x\"\"\""},
      {"plain text longer than sixteen bytes", false, "plain text longer than sixteen bytes"},
      {"a long field that needs quotes, late", false, "\"a long field that needs quotes, late\""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string out = "x,";
    append_csv_field(c.text, c.guard, out);
    EXPECT_EQ(out, "x," + c.field) << c.text;
    EXPECT_EQ(csv_needs_guard(c.text), c.text.starts_with('=') || c.text.starts_with('-'));
  }
}

TEST(Base64, PaddingAndAlphabet) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode(std::string("\xFB\xFF\xBF", 3)), "+/+/");
}

}  // namespace
}  // namespace kesa
