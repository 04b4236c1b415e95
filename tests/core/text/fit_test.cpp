/*
 * Tests fitting text into a fixed number of terminal columns. fit_to_width keeps the start, and
 * fit_to_width_tail keeps the end. Both mark a cut with "…" and pad with spaces, so the display
 * width always equals the target.
 */
#include "core/text/fit.hpp"

#include <gtest/gtest.h>

#include "core/text/display.hpp"

namespace kesa {
namespace {

struct Case {
  std::string_view text;
  std::size_t width;
  std::string_view out;
};

// When a wide character cannot fit beside "…", a space fills the slot. "漢字漢字" at width 4 gives "漢…
// ", since "漢字" with "…" would need 5 columns.
TEST(FitToWidthTest, CutsAndPads) {
  const Case cases[] = {
      {"abc", 5, "abc  "},
      {"abcdef", 4, "abc…"},
      {"abcdef", 1, "…"},
      {"abcdef", 0, ""},
      {"", 0, ""},
      {"", 3, "   "},
      {"abcd", 4, "abcd"},
      {"漢字漢字", 4, "漢… "},
      {"漢字漢字", 5, "漢字…"},
      {"a\x1b"
       "b",
       3,
       "a\x1b"
       "b "},  // a control character counts 0 columns
      {"\x1b", 0, ""},
      {"e\u0301x", 2, "e\u0301x"},
  };
  for (const Case& c : cases) {
    const std::string out = fit_to_width(c.text, c.width);
    EXPECT_EQ(out, c.out) << c.text << " / " << c.width;
    // Every result must measure exactly the requested width, whether it was cut or padded.
    EXPECT_EQ(display_width(out), c.width) << c.text;
  }
}

TEST(FitToWidthTailTest, KeepsTheEnd) {
  const Case cases[] = {
      {"/var/log/app.json", 10, "…/app.json"},
      {"/tmp/a", 10, "/tmp/a    "},
      {"abcdef", 1, "…"},
      {"abcdef", 0, ""},
      {"/日本語/ログ", 6, "…/ログ"},
      {"/日本語/ログ", 5, "…ログ"},
      {"ab漢字", 4, "…字 "},
  };
  for (const Case& c : cases) {
    const std::string out = fit_to_width_tail(c.text, c.width);
    EXPECT_EQ(out, c.out) << c.text << " / " << c.width;
    EXPECT_EQ(display_width(out), c.width) << c.text;
  }
}

}  // namespace
}  // namespace kesa
