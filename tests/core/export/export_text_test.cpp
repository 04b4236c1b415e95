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
