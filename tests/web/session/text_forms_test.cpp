/*
 * Tests the text forms of generations, record ids and cursors: formatting writes fixed
 * sixteen-digit lowercase hex with a prefix, and parsing reads them back against a MemorySource
 * with generation 0x1f. A parsed value is accepted only if the syntax holds, the generation
 * matches the source, and the offset is a line start within the data. Each refusal carries a code,
 * message and HTTP status that the cases check.
 */
#include "web/session/text_forms.hpp"

#include <gtest/gtest.h>

#include "core/memory_source.hpp"

namespace kesa::web {
namespace {

using test::MemorySource;

TEST(TextForms, WriteSixteenLowerCaseDigits) {
  EXPECT_EQ(format_generation(0x1f), "g-000000000000001f");
  EXPECT_EQ(format_record_id(0x2a), "r:000000000000002a");
  EXPECT_EQ(format_cursor(0x1f, 0x2a), "c:000000000000001f:000000000000002a");
  // The largest 64-bit value still fits sixteen digits, and zero is padded out to sixteen.
  EXPECT_EQ(format_cursor(~0ull, 0), "c:ffffffffffffffff:0000000000000000");
}

// Lines start at 0, 14 and 28; the data ends at 35 without a final line feed.
const std::string kLog = "{\"a\":1,\"b\":2}\n{\"a\":3,\"b\":4}\nlast ln";

struct CursorCase {
  std::string text;
  std::optional<std::uint64_t> offset;  // accepted at this offset
  std::string code;                     // else refused with this code and message
  std::string message;
};

// Parsing takes either letter case and short forms, and at most sixteen characters per field, a
// leading '+' counted: "+" plus 15 digits passes, "+" plus 16 does not.
TEST(TextForms, ParseCursor) {
  MemorySource source(kLog, 0x1f);
  const std::string malformed = "malformed cursor";
  const std::vector<CursorCase> cases = {
      {format_cursor(0x1f, 14), 14, "", ""},
      {"c:000000000000001F:000000000000000E", 14, "", ""},
      {"c:1f:e", 14, "", ""},
      {"c:+1f:+00000000000000e", 14, "", ""},
      {"c:1f:0", 0, "", ""},
      {"c:1f:23", 35, "", ""},  // the end of the data, unterminated last line
      {"c:1f:24", {}, "BAD_CURSOR", malformed},
      {"c:", {}, "BAD_CURSOR", malformed},
      {"c:1f", {}, "BAD_CURSOR", malformed},
      {"c::0", {}, "BAD_CURSOR", malformed},
      {"c:1f:", {}, "BAD_CURSOR", malformed},
      {"c:+:0", {}, "BAD_CURSOR", malformed},
      {"c:-1:0", {}, "BAD_CURSOR", malformed},
      {"c:1f:0:0", {}, "BAD_CURSOR", malformed},
      {"c:1f:+000000000000000e", {}, "BAD_CURSOR", malformed},
      {"c:00000000000000000:0", {}, "BAD_CURSOR", malformed},
      {"", {}, "BAD_CURSOR", malformed},
      {"x:1f:0", {}, "BAD_CURSOR", malformed},
      {"c: 1f:0", {}, "BAD_CURSOR", malformed},
      {"c:1e:ffffff:", {}, "BAD_CURSOR", malformed},  // bad syntax wins over a stale generation
      {"c:1e:ffffffff", {}, "STALE_GENERATION", "the log changed; reload the view"},
      {"c:1f:5", {}, "BAD_CURSOR", "not a line start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = parse_cursor(source, c.text);
    if (c.offset) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(*result, *c.offset);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code, c.code);
      EXPECT_EQ(result.error().message(), c.message);
      // Only a stale generation answers 409; every malformed or misplaced cursor answers 400.
      EXPECT_EQ(result.error().status, c.code == "STALE_GENERATION" ? 409 : 400);
    }
  }
}

TEST(TextForms, ParseRecordId) {
  MemorySource source(kLog, 0x1f);
  auto ok = parse_record_id(source, "r:E");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->offset, 14u);
  EXPECT_EQ(ok->generation, 0x1fu);

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"r:", "BAD_ID"},
      {"r:+", "BAD_ID"},
      {"r:g", "BAD_ID"},
      {"r:-5", "BAD_ID"},
      {"r:00000000000000000", "BAD_ID"},
      {"c:0", "BAD_ID"},
      {"r:23", "NOT_FOUND"},  // exactly the length
      {"r:ffff", "NOT_FOUND"},
      {"r:5", "BAD_CURSOR"},
  };
  for (const auto& [text, code] : refused) {
    SCOPED_TRACE(text);
    auto result = parse_record_id(source, text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, code);
  }
  EXPECT_EQ(parse_record_id(source, "r:23").error().message(), "no such record");
  EXPECT_EQ(parse_record_id(source, "r:23").error().status, 404);
}

TEST(TextForms, EmptySourceAndReadFailures) {
  MemorySource empty("", 7);
  // In empty data offset 0 is both the start and the end, so a cursor there is accepted, but no
  // record starts there.
  EXPECT_EQ(parse_cursor(empty, "c:7:0").value(), 0u);
  EXPECT_EQ(parse_record_id(empty, "r:0").error().code, "NOT_FOUND");

  MemorySource failing(kLog, 0x1f);
  failing.fail_from(0);
  auto result = parse_cursor(failing, "c:1f:23");  // the end still reads the byte before it
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "IO");
  EXPECT_EQ(result.error().status, 500);
  // The read error keeps the source's own message after "read error: ".
  EXPECT_EQ(result.error().message(), "read error: injected failure");
}

}  // namespace
}  // namespace kesa::web
