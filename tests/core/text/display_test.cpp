#include "core/text/display.hpp"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/text/utf8.hpp"
#include "support/text_reference.hpp"

namespace kesa {
namespace {

using test::sanitized_by_character;

TEST(SanitizeTextTest, EscapeTable) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\x1b[31mred", "\\e[31mred"},
      {"a\x07z", "a\\x07z"},
      {"\x7f", "\\x7f"},
      {"\xc2\x9b", "\\x9b"},  // U+009B, C1 CSI
      {"\xc2\x80\xc2\x9f", "\\x80\\x9f"},
      {std::string("\0", 1), "\\x00"},
      {"\x01\x1f", "\\x01\\x1f"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"\u202e", "<U+202E>"},
      {"\ufeff", "<U+FEFF>"},
      {"\u061c", "<U+061C>"},
      {"\u200b\u200c\u200e\u200f", "<U+200B><U+200C><U+200E><U+200F>"},
      {"\u202a\u202b\u202c\u202d", "<U+202A><U+202B><U+202C><U+202D>"},
      {"\u2060\u2061\u2062\u2063\u2064", "<U+2060><U+2061><U+2062><U+2063><U+2064>"},
      {"\u2066\u2067\u2068\u2069", "<U+2066><U+2067><U+2068><U+2069>"},
      {"\ufff9\ufffa\ufffb", "<U+FFF9><U+FFFA><U+FFFB>"},
      // Kept as they are.
      {"\u200d\u2028\u2029\u00a0\u00ad\u2065\u206a\ufffc\\e",
       "\u200d\u2028\u2029\u00a0\u00ad\u2065\u206a\ufffc\\e"},
      // Ill-formed input is made well-formed first.
      {"a\x9b", "a\ufffd"},
      // Long texts are read 16 bytes at a time: escapes and sequences after plain runs, and
      // a sequence across two blocks.
      {std::string(20, 'p') + "\x1b" + std::string(20, 'q'),
       "pppppppppppppppppppp\\eqqqqqqqqqqqqqqqqqqqq"},
      {std::string(15, 'p') + "\u202e" + std::string(16, 'q') + "\x7f",
       "ppppppppppppppp<U+202E>qqqqqqqqqqqqqqqq\\x7f"},
      {std::string(33, 'p') + "\xe2\x80", std::string(33, 'p') + "\ufffd"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_text(c.in).view(), c.out) << c.in;
}

TEST(SanitizeTextTest, CleanTextIsBorrowed) {
  const std::string text =
      "plain text, ünïcödé, 漢字 and 🙂, and a plain tail of some length";
  const CowText out = sanitize_text(text);
  EXPECT_TRUE(out.borrowed());
  EXPECT_EQ(out.view().data(), text.data());
  EXPECT_FALSE(sanitize_text("x\ty").borrowed());
}

// Long runs of multi-byte characters are scanned a block of 64 bytes at a time: texts of whole
// characters with, now and then, one with an escape, a control or an ill-formed sequence, at
// every offset of a block.
TEST(SanitizeTextTest, LongMultiByteTextsAsCharacterByCharacter) {
  const std::vector<std::string> shown = {"a",
                                          "~",
                                          "\xc3\xa9",
                                          "\xe4\xb8\xad",
                                          "\xe2\x82\xac",
                                          "\xf0\x9f\x98\x80",
                                          "\xc2\xa0",
                                          "\xd8\x9d",
                                          "\xe2\x80\x8d",
                                          "\xe2\x80\x9c",
                                          "\xe2\x81\xa5",
                                          "\xef\xbb\xbe",
                                          "\xef\xbf\xbc",
                                          "\xe0\xa0\x80",
                                          "\xed\x9f\xbf",
                                          "\xf4\x8f\xbf\xbf"};
  const std::vector<std::string> changed = {
      "\n",           "\x7f",         "\xc2\x85",     "\xd8\x9c",         "\xe2\x80\x8b",
      "\xe2\x80\xae", "\xe2\x81\xa6", "\xef\xbb\xbf", "\xef\xbf\xb9",     "\x80",
      "\xc0\x80",     "\xe4\xb8",     "\xed\xa0\x80", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80",
      "\xff"};
  std::mt19937 random(51);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t pieces = random() % 120;
    const unsigned odds = 1 + random() % 60;
    for (std::size_t k = 0; k < pieces; ++k) {
      const auto& from = random() % odds == 0 ? changed : shown;
      text += from[random() % from.size()];
    }
    SCOPED_TRACE(testing::PrintToString(text));
    const CowText sanitized = sanitize_text(text);
    ASSERT_EQ(sanitized.view(), sanitized_by_character(text));
    ASSERT_EQ(sanitized.borrowed(), sanitized.view() == text);
  }
}

TEST(SanitizeBytesTest, LossyDecodingThenEscapes) {
  EXPECT_EQ(sanitize_bytes("\x9b"), "\ufffd");
  EXPECT_EQ(sanitize_bytes("\xc2\x9b"), "\\x9b");
  EXPECT_EQ(sanitize_bytes("ok \xe2\x82 \xff\x1b"), "ok \ufffd \ufffd\\e");
  EXPECT_EQ(sanitize_bytes("{\"a\":1}"), "{\"a\":1}");
}

TEST(DisplayWidthTest, CharacterClasses) {
  struct Case {
    std::string_view text;
    std::size_t width;
  };
  const Case cases[] = {
      {"", 0},        {"abc", 3},      {"\x1b\x07\x7f", 0}, {"\xc2\x9b", 0},  // C1
      {"漢字", 4},    {"ｱ", 1},                                               // half-width katakana
      {"Ａ", 2},                                                              // fullwidth letter
      {"e\u0301", 1},                   // combining acute accent
      {"🙂", 2},    {"👍🏽", 4},  // each character measured alone
      {"\u200d", 0},  {"\xff", 1},      // ill-formed byte, shown as U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

// The plane's widths are kept packed; every code point past the controls reads back as
// utf8proc gives it (negative widths as 0), whichever block is touched first.
TEST(CharWidthTest, AgreesWithUtf8procOverThePlane) {
  auto expected = [](char32_t cp) {
    return std::max(0, utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp)));
  };
  for (const char32_t cp : {U'\uFFFD', U'\u30C7', U'\u00F6', U'\u200B', U'\uAC00'}) {
    EXPECT_EQ(char_width(cp), expected(cp)) << std::hex << static_cast<std::uint32_t>(cp);
  }
  for (char32_t cp = 0xA0; cp < 0x10000; ++cp) {
    ASSERT_EQ(char_width(cp), expected(cp)) << std::hex << static_cast<std::uint32_t>(cp);
  }
  for (const char32_t cp : {U'\U0001F642', U'\U00020000', U'\U000E0001', U'\U0010FFFD'}) {
    EXPECT_EQ(char_width(cp), expected(cp)) << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(PadToWidthTest, CutsWithEllipsis) {
  struct Case {
    std::string_view text;
    std::size_t width;
    std::string_view out;
  };
  const Case cases[] = {
      {"abcdef", 4, "abc…"},
      {"abcdef", 1, "…"},
      {"abcdef", 0, ""},
      {"abcdef", 6, "abcdef"},
      {"漢字漢字", 4, "漢…"},
      {"ae\u0301bc", 3, "ae\u0301…"},
      {"ab\u0301cd", 3, "ab\u0301…"},
      {"abc\u0301d", 3, "ab…"},  // the mark after the last kept character is not taken
      {"🙂🙂🙂", 5, "🙂🙂…"},
  };
  for (const Case& c : cases) EXPECT_EQ(pad_to_width(c.text, c.width).view(), c.out) << c.text;
  EXPECT_TRUE(pad_to_width("abc", 3).borrowed());
}

// One walk measures a text against a slot: whether it fits (and its width), otherwise where the
// cut before "…" falls. Zero-width characters stay with the character before the cut.
TEST(FitColumnsTest, FitsOrCuts) {
  struct Case {
    std::string_view text;
    std::size_t columns;
    bool fits;
    std::size_t width_or_cut;  // width when it fits, cut bytes when not
    std::size_t cut_width;
  };
  const Case cases[] = {
      {"", 0, true, 0, 0},
      {"abc", 3, true, 3, 0},
      {"abcd", 3, false, 2, 2},
      {"abcd", 0, false, 0, 0},
      {"abcdefghijklmnopqrstuvwxyz0123456789", 20, false, 19, 19},
      {"漢字", 4, true, 4, 0},
      {"漢字x", 4, false, 3, 2},
      {"a漢字", 2, false, 1, 1},
      {"e\u0301x", 2, true, 2, 0},
      {"e\u0301xy", 2, false, 3, 1},  // the combining mark stays with its e
      {"\u0301\u0301", 0, true, 0, 0},
      {"a\x1b"
       "b",
       2, true, 2, 0},                // a control counts 0 columns
      {"\xff\xffz", 2, false, 1, 1},  // an ill-formed byte counts one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.columns));
    const ColumnFit fit = fit_columns(c.text, c.columns);
    EXPECT_EQ(fit.fits, c.fits);
    if (c.fits) {
      EXPECT_EQ(fit.width, c.width_or_cut);
    } else {
      EXPECT_EQ(fit.cut, c.width_or_cut);
      EXPECT_EQ(fit.cut_width, c.cut_width);
    }
  }
}

TEST(SkipColumnsTest, DropsWholeCharacters) {
  EXPECT_EQ(skip_columns("abc", 0), "abc");
  EXPECT_EQ(skip_columns("abc", 2), "c");
  EXPECT_EQ(skip_columns("abc", 3), "");
  EXPECT_EQ(skip_columns("abc", 9), "");
  EXPECT_EQ(skip_columns("漢x", 1), "x");
  EXPECT_EQ(skip_columns("a\u0301b", 1), "\u0301b");
}

TEST(LimitedWriterTest, RefusesPastTheLimitAndKeepsWhatItHad) {
  LimitedWriter writer(10);
  EXPECT_EQ(writer.write("abcd").value(), 4u);
  EXPECT_EQ(writer.write("efghij").value(), 6u);
  auto refused = writer.write("k");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "output limit");
  EXPECT_EQ(writer.buffer(), "abcdefghij");
}

}  // namespace
}  // namespace kesa
