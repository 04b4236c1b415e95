#include "core/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kesa {
namespace {

TEST(Utf8, ValidityAndLossyForm) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80", true,
       "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xFF", false, r},
      {"a\xFF\xFE"
       "b",
       false, "a" + r + r + "b"},
      {"\xC3", false, r},      // truncated at the end
      {"\xE2\x82", false, r},  // one replacement for the maximal prefix
      {"\xE2\x82x", false, r + "x"},
      {"\xC0\xAF", false, r + r},                  // overlong
      {"\xED\xA0\x80", false, r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // past U+10FFFF
      {"\x80", false, r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(lossy_utf8(c.in), c.lossy) << c.in;
  }
}

TEST(Utf8, DecodeOne) {
  char32_t cp = 0;
  EXPECT_EQ(decode_utf8("\xE2\x80\x83rest", cp), 3u);
  EXPECT_EQ(cp, U'\u2003');
  EXPECT_EQ(decode_utf8("\xF0\x9F\x98\x80", cp), 4u);
  EXPECT_EQ(cp, U'\U0001F600');
  EXPECT_EQ(decode_utf8("\xE2\x80", cp), 0u);
  EXPECT_EQ(decode_utf8("", cp), 0u);
}

TEST(Utf8, CutNeverSplitsACharacter) {
  const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC";  // two ideographs, 3 bytes each
  struct Case {
    std::string text;
    std::size_t n;
    std::size_t cut;
  };
  const Case cases[] = {
      {cjk, 6, 6},
      {cjk, 100, 6},
      {cjk, 5, 3},
      {cjk, 4, 3},
      {cjk, 3, 3},
      {cjk, 2, 0},
      {cjk, 0, 0},
      {"a\xF0\x9F\x98\x80", 4, 1},  // inside a 4-byte sequence
      {"ab\xC3\xA9", 3, 2},
      {"ab\x80\x80\x80\x80", 5, 5},  // stray continuation bytes: cut where asked
      {"ab\xE6\x97x", 4, 4},         // an ill-formed sequence is not a character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " at " + std::to_string(c.n));
    EXPECT_EQ(utf8_cut(c.text, c.n), c.cut);
  }
}

// A preview of text whose end was cut off: a character begun at the end is left out whole.
TEST(Utf8, PreviewOfCutOffTextEndsOnAWholeCharacter) {
  struct Case {
    std::string text;
    std::size_t n;
    bool cut_off;
    std::size_t cut;
  };
  const Case cases[] = {
      {"ab\xC3", 10, true, 2},                     // 2-byte character, 1 byte left
      {"ab\xE2\x82", 10, true, 2},                 // 3-byte character, 2 bytes left
      {"ab\xE2", 10, true, 2},                     // 3-byte character, 1 byte left
      {"ab\xF0\x9F\x98", 10, true, 2},             // 4-byte character, 3 bytes left
      {"ab\xE0", 10, true, 2},                     // E0 needs A0..BF next: still a beginning
      {"ab\xF0", 10, true, 2},                     // F0 needs 90..BF next
      {"ab\xE0\x80", 10, true, 4},                 // ill-formed already: left as it is
      {"ab\xC3\xA9", 10, true, 4},                 // whole at the end
      {"ab\xE2\x82", 10, false, 4},                // the whole text: nothing was cut off
      {"ab\xE2\x82\xAC\xE2\x82\xAC", 4, true, 2},  // a shorter budget cuts as utf8_cut does
      {"", 10, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " within " + std::to_string(c.n));
    EXPECT_EQ(utf8_preview_cut(c.text, c.n, c.cut_off), c.cut);
  }
}

}  // namespace
}  // namespace kesa
