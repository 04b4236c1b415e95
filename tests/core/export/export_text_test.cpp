#include "core/export/export_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/simd_levels.hpp"
#include "core/text/display.hpp"
#include "core/text/utf8.hpp"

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

// The escaping kernels at every vector level: the HTML pass alone over text that already went
// through sanitize_text (cells), and sanitising and escaping in one pass (raw record text).
class HtmlEscapeAtLevel : public test::AtEverySimdLevel {};
KESA_AT_EVERY_SIMD_LEVEL(HtmlEscapeAtLevel);

struct HtmlCase {
  std::string in;
  std::string sanitized;  // append_html_sanitized
  std::string escaped;    // append_html_escaped
};

std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int k = 0; k < times; ++k) out += text;
  return out;
}

// The texts, each after 17 bytes of printable ASCII.
std::string join(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (std::string_view text : texts) out += std::string("|0123456789abcde|") + std::string(text);
  return out;
}

// Hostile record texts: the characters HTML replaces, controls, bidirectional and invisible
// controls, C1, ill-formed UTF-8 (lone continuation bytes, overlong forms, surrogates, values
// past U+10FFFF, sequences cut short) and characters kept as they are.
const std::vector<HtmlCase>& hostile_cases() {
  static const std::vector<HtmlCase> cases = {
      {"", "", ""},
      {"<a href=\"x\">&'</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;",
       "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;"},
      {"\x1b[31mred\x07", "\\e[31mred\\x07", "\x1b[31mred\x07"},
      {std::string("a\0b", 3), "a\\x00b", std::string("a\0b", 3)},
      {"\t\n\r\x7f\x1f", "\\t\\n\\r\\x7f\\x1f", "\t\n\r\x7f\x1f"},
      {"\xc2\x9b[2J\xc2\x80", "\\x9b[2J\\x80", "\xc2\x9b[2J\xc2\x80"},
      {"\u202eevil\u202c\u2066\u2069",
       "&lt;U+202E&gt;evil&lt;U+202C&gt;&lt;U+2066&gt;&lt;U+2069&gt;",
       "\u202eevil\u202c\u2066\u2069"},
      {"\u061c\u200b\ufeff\ufffb", "&lt;U+061C&gt;&lt;U+200B&gt;&lt;U+FEFF&gt;&lt;U+FFFB&gt;",
       "\u061c\u200b\ufeff\ufffb"},
      {"\xff\x80<\xc0\xaf", "\ufffd\ufffd&lt;\ufffd\ufffd", "\xff\x80&lt;\xc0\xaf"},
      {"\xed\xa0\x80\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd",
       "\xed\xa0\x80\xf4\x90\x80\x80"},
      {"cut \xe2\x80", "cut \ufffd", "cut \xe2\x80"},
      {"\xe2\x80\"\xf0\x9f\x98", "\ufffd&quot;\ufffd", "\xe2\x80&quot;\xf0\x9f\x98"},
      {"\u00e9\u00a0\u200d\u2026\U0001F600 \u0627\u0644",
       "\u00e9\u00a0\u200d\u2026\U0001F600 \u0627\u0644",
       "\u00e9\u00a0\u200d\u2026\U0001F600 \u0627\u0644"},
      {"\ufffd\\u202e\\e", "\ufffd\\u202e\\e", "\ufffd\\u202e\\e"},
      // Well-formed characters of every length kept as they are, among the characters HTML
      // replaces, and those whose lead bytes ask for a closer look (the narrower second bytes
      // of E0 ED F0 F4, the leads of characters that may be escaped).
      {"\"\u00f6\u00df\"<\u30c7\u30fc\u30bf>&\U0001F680'\u0414",
       "&quot;\u00f6\u00df&quot;&lt;\u30c7\u30fc\u30bf&gt;&amp;\U0001F680&#39;\u0414",
       "&quot;\u00f6\u00df&quot;&lt;\u30c7\u30fc\u30bf&gt;&amp;\U0001F680&#39;\u0414"},
      {"\u2014\u2713\u00a0\u0800\ud7ff\U00010000\U0010ffff\uffff\u0600",
       "\u2014\u2713\u00a0\u0800\ud7ff\U00010000\U0010ffff\uffff\u0600",
       "\u2014\u2713\u00a0\u0800\ud7ff\U00010000\U0010ffff\uffff\u0600"},
      // Ill-formed next to well-formed, each after a run of printable ASCII long enough for the
      // block path to take it: an overlong form, a continuation byte too many, a lead byte
      // where a continuation byte belongs, a sequence cut short before ASCII or by the next
      // character's lead byte, a control right after a character kept.
      {join({"\xe0\x80\x80", "\xc3\xa9\x80", "\xc3\xc3\xa9", "\xf0\x9f\x98 x",
             "\xf1\x80\xe3\x81\x82", "\xe3\x81\xc3\xa9", "\xed\x9f\xc3\xa9", "\u00e9\x01",
             "\u00e9\x7f"}),
       join({"\ufffd\ufffd\ufffd", "\u00e9\ufffd", "\ufffd\u00e9", "\ufffd x", "\ufffd\u3042",
             "\ufffd\u00e9", "\ufffd\u00e9", "\u00e9\\x01", "\u00e9\\x7f"}),
       join({"\xe0\x80\x80", "\xc3\xa9\x80", "\xc3\xc3\xa9", "\xf0\x9f\x98 x",
             "\xf1\x80\xe3\x81\x82", "\xe3\x81\xc3\xa9", "\xed\x9f\xc3\xa9", "\u00e9\x01",
             "\u00e9\x7f"})},
      // A lead byte of four that the block's end cuts, then ASCII and a control before that end.
      {"\xf1k\x01", "\ufffdk\\x01", "\xf1k\x01"},
      {"\xf7k\x01", "\ufffdk\\x01", "\xf7k\x01"},
      // A sequence cut short by the lead byte of one that the block's end cuts.
      {"\xf1\x80\xe3\x81\x82", "\ufffd\u3042", "\xf1\x80\xe3\x81\x82"},
      // Runs of characters long enough to cross several blocks at every place in a character,
      // then an escaped one, a cut one and quotes.
      {repeat("\u30c7\u00e9\U0001F680", 30) + "\u202e" + repeat("\u00f6", 40) + "\xe2\x80\"",
       repeat("\u30c7\u00e9\U0001F680", 30) + "&lt;U+202E&gt;" + repeat("\u00f6", 40) +
           "\ufffd&quot;",
       repeat("\u30c7\u00e9\U0001F680", 30) + "\u202e" + repeat("\u00f6", 40) + "\xe2\x80&quot;"},
  };
  return cases;
}

TEST_P(HtmlEscapeAtLevel, HostileTextsAtEveryPlace) {
  // Each case alone, then after plain runs that move it across the 64-byte blocks of the
  // kernels and the last 64 to 127 bytes that are read from a copy, and before a plain tail.
  for (const HtmlCase& c : hostile_cases()) {
    for (std::size_t before : {0, 1, 15, 31, 59, 60, 61, 62, 63, 64, 65, 127, 128, 190, 200}) {
      for (std::size_t after : {0, 1, 63, 130}) {
        SCOPED_TRACE(testing::Message() << c.in << " after " << before << " before " << after);
        const std::string in = std::string(before, 'p') + c.in + std::string(after, 'q');
        std::string sanitized = "<td>";
        append_html_sanitized(in, sanitized);
        EXPECT_EQ(sanitized,
                  "<td>" + std::string(before, 'p') + c.sanitized + std::string(after, 'q'));
        std::string escaped = "<td>";
        append_html_escaped(in, escaped);
        EXPECT_EQ(escaped, "<td>" + std::string(before, 'p') + c.escaped + std::string(after, 'q'));
        if (is_valid_utf8(in)) {
          std::string well_formed = "<td>";
          append_html_sanitized_well_formed(in, well_formed);
          EXPECT_EQ(well_formed, sanitized);
        }
      }
    }
  }
}

TEST_P(HtmlEscapeAtLevel, WellFormedPassAcrossSliceEdges) {
  // Well-formed characters of every length, escaped ones and controls at every place around the
  // 64 KiB edge where long texts are cut into slices, and around the kernels' blocks before it:
  // the pass for well-formed text writes what sanitize_text and the escaping write.
  const std::vector<std::string> tails = {
      repeat("\U0001F680\u00e9\u30c7", 8),
      "\u202e\u00e9\u202c\u061c\ufeff\u2014",
      "\xc2\x9b\u00a0\t\x7f\u2066<\"&'>",
      repeat("\u0627\u0644", 20) + "\x01",
  };
  for (const std::string& tail : tails) {
    for (std::size_t size : {65536, 65472}) {
      for (std::size_t back = 0; back < 12; ++back) {
        std::string text = std::string(size - back, '"') + tail + std::string(back % 5, 'q');
        ASSERT_TRUE(is_valid_utf8(text));
        SCOPED_TRACE(testing::Message() << tail << " at " << size - back);
        std::string two_passes;
        append_html_escaped(sanitize_text(text), two_passes);
        std::string well_formed;
        append_html_sanitized_well_formed(text, well_formed);
        EXPECT_EQ(well_formed, two_passes);
      }
    }
  }
}

TEST_P(HtmlEscapeAtLevel, OnePassIsSanitizeThenEscape) {
  // Every hostile case with every other, joined with and without quotes between them, in texts
  // longer than a 64 KiB slice: the one pass writes what the two passes did.
  std::string all;
  for (const HtmlCase& a : hostile_cases()) {
    for (const HtmlCase& b : hostile_cases()) all += a.in + b.in + "\"" + b.in + a.in;
  }
  std::string long_text;
  while (long_text.size() < 150000) long_text += all + std::string(long_text.size() % 97, 'z');
  for (const std::string& text : {all, long_text, std::string(70000, '"') + "\xe2\x80\xae"}) {
    std::string two_passes;
    append_html_escaped(sanitize_text(text), two_passes);
    std::string one_pass;
    append_html_sanitized(text, one_pass);
    EXPECT_EQ(one_pass, two_passes);
  }
  // The same for the well-formed cases and the pass that takes their form as known.
  std::string well_formed;
  for (const HtmlCase& a : hostile_cases()) {
    if (!is_valid_utf8(a.in)) continue;
    for (const HtmlCase& b : hostile_cases()) {
      if (is_valid_utf8(b.in)) well_formed += a.in + b.in + "\"" + b.in + a.in;
    }
  }
  std::string long_well_formed;
  while (long_well_formed.size() < 150000) {
    long_well_formed += well_formed + std::string(long_well_formed.size() % 97, 'z');
  }
  for (const std::string& text : {well_formed, long_well_formed}) {
    std::string two_passes;
    append_html_escaped(sanitize_text(text), two_passes);
    std::string one_pass;
    append_html_sanitized_well_formed(text, one_pass);
    EXPECT_EQ(one_pass, two_passes);
  }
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
