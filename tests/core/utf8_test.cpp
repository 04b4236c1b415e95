/*
 * Checks is_valid_utf8 and lossy_utf8 against one table of well-formed and malformed inputs, and
 * decode_utf8 on single sequences, where the returned count is the bytes used and zero marks a
 * truncated or empty input.
 */
#include "core/utf8.hpp"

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
  // The replacement that each rejected piece becomes; the expected lossy outputs are built by
  // joining copies of it.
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
    // The input is streamed into the failure message so the failing row can be told apart.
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

}  // namespace
}  // namespace kesa
