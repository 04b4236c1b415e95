/*
 * Tests the four export writers end to end on one fixture log of five lines. The lines are a JSON
 * object whose values need CSV guarding and HTML escaping, a bare number ending in CRLF, a broken
 * line holding markup and an escape byte, a line with invalid UTF-8, and a line starting with a
 * minus sign. export_text runs one export over the whole view with five columns and checks the
 * summary; each format test then compares the complete output. Later tests cover long and hostile
 * HTML cells, an escaped source name, empty exports, a byte order mark, and oversized lines whose
 * previews must end on a whole character.
 */
#include "core/export/export_formats.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/export_fixture.hpp"
#include "core/table/value_text.hpp"

namespace kesa {
namespace {

using test::LogFixture;

// The message starts with "=" and the key "-x" with "-", both of which CSV guards. The quotes,
// "<", ">" and "&" exercise escaping in every format.
const std::string kLine1 =
    R"({"time":"2024-05-01T12:00:00Z","level":"error","msg":"=1+1, \"q\" <b>&","n":-5,"-x":[1,{"a":"b"}]})";
const std::string kLine2 = "42";
// This line is not JSON. In HTML its script tag must be escaped and its ESC byte shown as text.
const std::string kLine3 = "{broken <script>'x'</script> \x1b[31m";
const std::string kLine4 = "\xFF\xFE oops";
const std::string kLine5 = "-oops";
const std::string kLog =
    kLine1 + "\n" + kLine2 + "\r\n" + kLine3 + "\n" + kLine4 + "\n" + kLine5 + "\n";
const std::uint64_t kOffset3 = kLine1.size() + 1 + kLine2.size() + 2;
const std::uint64_t kOffset4 = kOffset3 + kLine3.size() + 1;
const std::uint64_t kOffset5 = kOffset4 + kLine4.size() + 1;

// Three role columns and two field columns. Their headers come out as TIME, LEVEL, MESSAGE, N and
// -X.
std::vector<Column> fixture_columns() {
  return {role_column(25, Role::kTime), role_column(25, Role::kLevel),
          role_column(25, Role::kMessage), field_column(FieldPath{"n"}, {}),
          field_column(FieldPath{"-x"}, {})};
}

// Every format must write all five records and report exactly as many bytes as it produced.
std::string export_text(ExportFormat format) {
  LogFixture log(kLog);
  auto request = test::test_request(JobScope::of_view(test::test_view(), log.len()), format,
                                    fixture_columns());
  auto result = test::run_export(log, request);
  EXPECT_TRUE(result.summary.has_value()) << result.summary.error().message();
  if (result.summary) {
    EXPECT_EQ(result.summary->records_written, 5u);
    EXPECT_EQ(result.summary->bytes_written, result.output.size());
  }
  return result.output;
}

TEST(ExportFormats, JsonLinesAreTheLinesAsStored) {
  // JSONL keeps every line's bytes, including the invalid ones; only the CRLF after "42" becomes
  // LF.
  EXPECT_EQ(export_text(ExportFormat::kJsonl),
            kLine1 + "\n" + kLine2 + "\n" + kLine3 + "\n" + kLine4 + "\n" + kLine5 + "\n");
}

TEST(ExportFormats, JsonArrayWrapsMalformedLines) {
  const std::string r = "\xEF\xBF\xBD";
  const std::string expected =
      "[\n" + kLine1 + ",\n42,\n" + R"({"_kesa":{"status":"invalid_json","line":3,"byte_offset":)" +
      std::to_string(kOffset3) + R"(},"raw":"{broken <script>'x'</script> \u001b[31m"},)" + "\n" +
      R"({"_kesa":{"status":"invalid_json","line":4,"byte_offset":)" + std::to_string(kOffset4) +
      R"(},"raw":")" + r + r + R"( oops","raw_base64":"//4gb29wcw=="},)" + "\n" +
      R"({"_kesa":{"status":"invalid_json","line":5,"byte_offset":)" + std::to_string(kOffset5) +
      R"(},"raw":"-oops"})" + "\n]\n";
  EXPECT_EQ(export_text(ExportFormat::kJson), expected);
}

// CSV appends raw and status columns after the chosen ones. A record that is not an object leaves
// the chosen columns empty and fills raw and status. The "-X" header and the "=" and "-oops"
// values get an apostrophe. Cells with commas or quotes are quoted with the quotes doubled, and
// every row ends in CRLF.
TEST(ExportFormats, CsvQuotesAndGuardsCellsAndLabels) {
  const std::string r = "\xEF\xBF\xBD";
  const std::string expected =
      "TIME,LEVEL,MESSAGE,N,'-X,raw,status\r\n"
      "2024-05-01T12:00:00Z,error,\"'=1+1, \"\"q\"\" <b>&\",-5,\"[1,{\"\"a\"\":\"\"b\"\"}]\",,\r\n"
      ",,,,,42,non_object\r\n"
      ",,,,,{broken <script>'x'</script> \x1b[31m,invalid_json\r\n"
      ",,,,," +
      r + r +
      " oops,invalid_json\r\n"
      ",,,,,'-oops,invalid_json\r\n";
  EXPECT_EQ(export_text(ExportFormat::kCsv), expected);
}

TEST(ExportFormats, HtmlPageEscapesEveryRecordText) {
  std::string page = export_text(ExportFormat::kHtml);
  // The stamp is the time of the export; replace it before comparing.
  const std::string stamp_start = "<p>Exported ";
  const std::size_t at = page.find(stamp_start);
  ASSERT_NE(at, std::string::npos);
  const std::size_t stamp_end = page.find(" UTC by kesa", at);
  ASSERT_NE(stamp_end, std::string::npos);
  // The stamp must be exactly 19 characters long; it is then replaced with STAMP so the rest of
  // the page compares exactly.
  EXPECT_EQ(stamp_end - at - stamp_start.size(), 19u);
  page.replace(at + stamp_start.size(), stamp_end - at - stamp_start.size(), "STAMP");

  const std::string r = "\xEF\xBF\xBD";
  // In HTML the time cell loses its T and Z, and the level is upper-cased with a lvl- class.
  // Non-object rows get a [NON-OBJECT] prefix. Invalid rows get class bad and an [INVALID JSON]
  // prefix, and their ESC byte appears as \e. Every cell and every raw event in <pre> is escaped,
  // and the footer counts the events.
  const std::string expected =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>kesa export: app.jsonl</title>\n"
      "<style>" +
      std::string(kHtmlExportStyle) +
      "</style>\n</head>\n<body>\n"
      "<h1>kesa export: app.jsonl</h1>\n"
      "<p>Exported STAMP UTC by kesa 0.1.0.</p>\n"
      "<table>\n<thead><tr><th>TIME</th><th>LEVEL</th><th>MESSAGE</th><th>N</th><th>-X</th>"
      "<th>event</th></tr></thead>\n<tbody>\n"
      "<tr><td>2024-05-01 12:00:00</td><td class=\"lvl-error\">ERROR</td>"
      "<td>=1+1, &quot;q&quot; &lt;b&gt;&amp;</td><td>-5</td>"
      "<td>[1,{&quot;a&quot;:&quot;b&quot;}]</td><td><details><summary>Raw event</summary><pre>"
      "{&quot;time&quot;:&quot;2024-05-01T12:00:00Z&quot;,&quot;level&quot;:&quot;error&quot;,"
      "&quot;msg&quot;:&quot;=1+1, \\&quot;q\\&quot; &lt;b&gt;&amp;&quot;,&quot;n&quot;:-5,"
      "&quot;-x&quot;:[1,{&quot;a&quot;:&quot;b&quot;}]}</pre></details></td></tr>\n"
      "<tr><td></td><td></td><td>[NON-OBJECT] 42</td><td></td><td></td>"
      "<td><details><summary>Raw event</summary><pre>42</pre></details></td></tr>\n"
      "<tr class=\"bad\"><td></td><td></td>"
      "<td>[INVALID JSON] {broken &lt;script&gt;&#39;x&#39;&lt;/script&gt; \\e[31m</td>"
      "<td></td><td></td><td><details><summary>Raw event (INVALID JSON)</summary><pre>"
      "{broken &lt;script&gt;&#39;x&#39;&lt;/script&gt; \\e[31m</pre></details></td></tr>\n"
      "<tr class=\"bad\"><td></td><td></td><td>[INVALID JSON] " +
      r + r +
      " oops</td>"
      "<td></td><td></td><td><details><summary>Raw event (INVALID JSON)</summary><pre>" +
      r + r +
      " oops</pre></details></td></tr>\n"
      "<tr class=\"bad\"><td></td><td></td><td>[INVALID JSON] -oops</td><td></td><td></td>"
      "<td><details><summary>Raw event (INVALID JSON)</summary><pre>-oops</pre></details></td>"
      "</tr>\n"
      "</tbody>\n</table>\n<p>5 events.</p>\n</body>\n</html>\n";
  EXPECT_EQ(page, expected);
  // Neither a script tag nor a raw ESC byte may appear anywhere in the page.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("\x1b"), std::string::npos);
}

TEST(ExportFormats, HtmlRowsWithLongAndHostileCells) {
  // A row's markup and cells are written in one piece: short and long cells (a cell shows its
  // first kCellTextCap characters), a level's class, escapes, beside the raw event sanitised and
  // escaped.
  for (const std::size_t size : {std::size_t{3}, std::size_t{100}, std::size_t{5000}}) {
    std::string big(size, 'x');
    big[0] = '<';
    big[size / 2] = '&';
    big[size - 1] = '\'';
    // U+202E appears both as a JSON escape in msg and as literal UTF-8 in c, next to an escaped
    // ESC byte.
    const std::string line = R"({"level":"warn","big":")" + big +
                             R"(","msg":"a\u202eb \u001b","c":"\u00e9)" + "\u202e" + R"("})";
    LogFixture log(line + "\n");
    auto request =
        test::test_request(JobScope::of_view(test::test_view(), log.len()), ExportFormat::kHtml,
                           {role_column(25, Role::kLevel), field_column(FieldPath{"big"}, {}),
                            role_column(25, Role::kMessage), field_column(FieldPath{"c"}, {})});
    auto result = test::run_export(log, request);
    ASSERT_TRUE(result.summary.has_value());
    // The big cell is cut to kCellTextCap before it is escaped, while the raw event keeps all of
    // big. In the raw event the JSON escapes stay as written and only the literal U+202E becomes
    // &lt;U+202E&gt;. The cells show both forms that way and show ESC as \e.
    const std::string row =
        "<tr><td class=\"lvl-warn\">WARN</td><td>" + html_escape(big.substr(0, kCellTextCap)) +
        "</td><td>a&lt;U+202E&gt;b \\e</td><td>\u00e9&lt;U+202E&gt;</td>"
        "<td><details><summary>Raw event</summary><pre>{&quot;level&quot;:&quot;warn&quot;,"
        "&quot;big&quot;:&quot;" +
        html_escape(big) +
        "&quot;,&quot;msg&quot;:&quot;a\\u202eb \\u001b&quot;,&quot;c&quot;:&quot;"
        "\\u00e9&lt;U+202E&gt;&quot;}</pre></details></td></tr>\n";
    // The row must fill the tbody on its own, matched in one piece.
    EXPECT_NE(result.output.find("<tbody>\n" + row + "</tbody>"), std::string::npos) << size;
  }
}

TEST(ExportFormats, HtmlEscapesTheSourceName) {
  LogFixture log("{}\n");
  auto request =
      test::test_request(JobScope::of_view(test::test_view(), log.len()), ExportFormat::kHtml);
  // Markup characters in the source name are escaped in both the title and the heading.
  request.source_name = "a<b&c.jsonl";
  auto result = test::run_export(log, request);
  EXPECT_NE(result.output.find("<title>kesa export: a&lt;b&amp;c.jsonl</title>"),
            std::string::npos);
  EXPECT_NE(result.output.find("<h1>kesa export: a&lt;b&amp;c.jsonl</h1>"), std::string::npos);
}

// For an empty view, JSONL writes nothing, JSON an empty array, and CSV only its header with the
// raw and status columns. HTML writes an empty tbody and "0 events".
TEST(ExportFormats, EmptyExports) {
  LogFixture log("{}\n");
  struct Case {
    ExportFormat format;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{ExportFormat::kJsonl, ""},
                                         {ExportFormat::kJson, "[]\n"},
                                         {ExportFormat::kCsv, "TIME,raw,status\r\n"}}) {
    auto request = test::test_request(JobScope::of_view(test::test_view(), 0), c.format,
                                      {role_column(25, Role::kTime)});
    auto result = test::run_export(log, request);
    ASSERT_TRUE(result.summary.has_value());
    EXPECT_EQ(result.output, c.expected);
  }
  auto request = test::test_request(JobScope::of_view(test::test_view(), 0), ExportFormat::kHtml);
  auto result = test::run_export(log, request);
  EXPECT_NE(result.output.find("<tbody>\n</tbody>\n</table>\n<p>0 events.</p>"), std::string::npos);
}

TEST(ExportFormats, ByteOrderMarkAndOversizedLines) {
  // A 9 MiB string line is long enough to be reported as oversized.
  const std::string big(9 * 1024 * 1024, 'x');
  const std::string log_text = "\xEF\xBB\xBF{\"a\":1}\n\"" + big + "\"\n{\"b\":2}\n";
  LogFixture log(log_text);
  auto view = test::test_view();

  auto jsonl = test::run_export(
      log, test::test_request(JobScope::of_view(view, log.len()), ExportFormat::kJsonl));
  ASSERT_TRUE(jsonl.summary.has_value());
  // JSONL copies the whole file, the byte order mark and the oversized line included, yet still
  // counts that line as malformed.
  EXPECT_EQ(jsonl.output, log_text);
  EXPECT_EQ(jsonl.summary->malformed, 1u);

  auto json = test::run_export(
      log, test::test_request(JobScope::of_view(view, log.len()), ExportFormat::kJson));
  ASSERT_TRUE(json.summary.has_value());
  // byte_offset 11 is 3 bytes of byte order mark, 7 of {"a":1} and 1 LF. The bytes total is big
  // plus its two quotes. The preview is the opening quote plus 4095 x's, which is 4096 bytes.
  const std::string wrapper =
      R"({"_kesa":{"status":"oversized","line":2,"byte_offset":11,"bytes":)" +
      std::to_string(big.size() + 2) + R"(,"raw_unavailable":true},"preview":"\")" +
      big.substr(0, 4095) + "\"}";
  EXPECT_EQ(json.output, "[\n{\"a\":1},\n" + wrapper + ",\n{\"b\":2}\n]\n");
  EXPECT_EQ(json.summary->malformed, 1u);

  auto html = test::run_export(
      log, test::test_request(JobScope::of_view(view, log.len()), ExportFormat::kHtml,
                              {role_column(25, Role::kMessage)}));
  ASSERT_TRUE(html.summary.has_value());
  // HTML shows the preview, then an ellipsis and the line's total size in bytes.
  EXPECT_NE(
      html.output.find("<summary>Raw event (OVERSIZED)</summary><pre>&quot;" + big.substr(0, 4095) +
                       " \u2026 [" + std::to_string(big.size() + 2) + " bytes total]</pre>"),
      std::string::npos);
}

// The 4096-byte preview of an oversized line ends on the last whole character in every format
// that shows one, whether the cut falls inside a 2-, 3- or 4-byte character.
TEST(ExportFormats, OversizedPreviewsEndOnAWholeCharacter) {
  struct Case {
    std::string character;
    std::size_t inside;  // bytes of the character before the preview's end
  };
  for (const Case& c : {Case{"\xC3\xA9", 1}, Case{"\xE2\x82\xAC", 1}, Case{"\xE2\x82\xAC", 2},
                        Case{"\xF0\x9F\x98\x80", 1}, Case{"\xF0\x9F\x98\x80", 3}}) {
    SCOPED_TRACE(testing::PrintToString(c.character) + " cut after " + std::to_string(c.inside));
    // head is PREVIEW_BYTES − inside bytes long, so the first `inside` bytes of the character fall
    // inside the preview. For example, with a 4096-byte preview, é and inside 1, head has 4095
    // bytes and é's first byte is byte 4096.
    const std::string head = "\"" + std::string(PREVIEW_BYTES - c.inside - 1, 'x');
    // The 9 MiB tail of y's makes the line oversized.
    LogFixture log(head + c.character + std::string(9 * 1024 * 1024, 'y') + "\"\n");
    // In each format the x's must come right before the closing text, so the split character is
    // dropped, not replaced.
    const std::string end = "xxxxxxxx";
    const std::pair<ExportFormat, std::string> formats[] = {
        {ExportFormat::kJson, end + "\"}"},
        {ExportFormat::kCsv, end + "\",oversized"},
        {ExportFormat::kHtml, end + " \u2026 ["}};
    for (const auto& [format, after] : formats) {
      auto result =
          test::run_export(log, test::test_request(JobScope::of_view(test::test_view(), log.len()),
                                                   format, {role_column(25, Role::kMessage)}));
      ASSERT_TRUE(result.summary.has_value());
      // The preview's last bytes are the ones before the character, not U+FFFD.
      EXPECT_NE(result.output.find(after), std::string::npos) << static_cast<int>(format);
    }
  }
}

}  // namespace
}  // namespace kesa
