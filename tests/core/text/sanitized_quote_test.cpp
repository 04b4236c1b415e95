// The one-pass literal of a record's bytes against the two steps it stands for: the JSON form of
// their sanitised text.
#include "core/text/sanitized_quote.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/text/display.hpp"
#include "core/text/quoting.hpp"
#include "core/text/utf8.hpp"
#include "support/text_reference.hpp"

namespace kesa {
namespace {

using test::sanitized_by_character;

std::string two_steps(std::string_view bytes) {
  std::string out;
  append_quoted_as<JsonQuoting>(out, sanitize_bytes(bytes));
  return out;
}

// Appended after what `out` holds, in exactly the size the quote counted, storing nothing past
// it: the storage beyond, filled with '#' before, is as it was (but for the terminating null).
// With `well_formed`, the quote is told that the bytes are well-formed UTF-8.
std::string one_pass(std::string_view bytes, bool well_formed = false) {
  const std::size_t room = 5 + 24 * bytes.size() + 64;
  std::string out(room, '#');
  out.replace(0, 5, "head:");
  out.resize(5);
  const SanitizedQuote quote(bytes, well_formed);
  quote.append_to(out);
  EXPECT_EQ(out.size(), 5 + quote.size());
  EXPECT_GE(out.capacity(), room);
  const std::string_view beyond(out.data() + out.size() + 1, room - out.size() - 1);
  EXPECT_EQ(beyond.find_first_not_of('#'), std::string_view::npos) << "stored past the literal";
  return out.substr(5);
}

TEST(SanitizedQuote, EveryKindOfByteAsTheTwoStepsWriteIt) {
  const std::string run(40, 'x');  // past one 16-byte block of the vector scan
  const std::vector<std::string> cases = {
      "",
      "{\"a\":1}",
      "quote \" and backslash \\ and \\\" both",
      std::string("\0\x01\x07\b\t\n\v\f\r\x1b\x1f\x7f", 12),
      "C1 \xc2\x85 \xc2\x9b; invisible \xe2\x80\xae \xe2\x81\xa6 \xef\xbb\xbf \xd8\x9c",
      "shown as is: \xc3\xa9 \xe2\x82\xac \xef\xbf\xbd \xf0\x9f\x98\x80 \xc2\xa0",
      "ill-formed: \x80 \xc0\xaf \xe2\x82 \xed\xa0\x80 \xf4\x90\x80\x80 \xff",
      "cut short at the end \xf0\x9f\x98",
      run + "\\" + run + "\xe2\x80\xae" + run + "\x1b" + run + "\xc3" + run,
      std::string(33, '\\') + std::string(17, '"'),
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_EQ(one_pass(bytes), two_steps(bytes));
  }
}

// The vector scan reads 64 bytes at a time, then 16, then single bytes, and the bytes before the
// first it stops at are copied whole: each byte that must stop it, and the printable ones on
// either side of the bounds it tests (which must not), at every offset of those blocks, alone
// in a run and after another that stopped it.
TEST(SanitizedQuote, EveryStopAtEveryOffsetOfTheScan) {
  const std::vector<std::string> stops = {"\"",   "\\",       std::string(1, '\0'), "\x1f", "\x7f",
                                          "\x80", "\xc3\xa9", "\xe2\x80\xae",       "\xff"};
  const std::string passes = " !#[]~";
  for (std::size_t at = 0; at < 150; ++at) {
    for (const std::string& stop : stops) {
      for (const std::size_t run : {std::size_t{150}, std::size_t{0}}) {
        const std::string bytes = std::string(at, 'x') + stop + std::string(run, 'y') + stop;
        SCOPED_TRACE(testing::PrintToString(bytes));
        ASSERT_EQ(one_pass(bytes), two_steps(bytes));
        ASSERT_EQ(one_pass(bytes.substr(0, at + stop.size())),
                  two_steps(bytes.substr(0, at + stop.size())));
      }
    }
    std::string plain(at + 70, 'x');
    plain[at] = passes[at % passes.size()];
    ASSERT_EQ(one_pass(plain), "\"" + plain + "\"");
  }
}

// Blocks whose only special bytes are quotes and backslashes are taken whole, and others up to
// their first other special byte: two special bytes of every kind in one block or in two, the
// first at every offset of a block.
TEST(SanitizedQuote, TwoStopsInABlockOrAcrossTwo) {
  const std::vector<std::string> stops = {"\"", "\\", "\x01", "\xc3\xa9", "\xe2\x80\xae", "\xc3"};
  for (std::size_t at = 0; at < 130; ++at) {
    for (const std::string& first : stops) {
      for (const std::string& second : stops) {
        for (const std::size_t gap : {0, 5, 40, 70}) {
          const std::string bytes =
              std::string(at, 'x') + first + std::string(gap, 'y') + second + std::string(70, 'z');
          SCOPED_TRACE(testing::PrintToString(bytes));
          ASSERT_EQ(one_pass(bytes), two_steps(bytes));
        }
      }
    }
  }
}

// Random texts drawn from the bytes the cases above name, so escapes, ill-formed sequences and
// runs meet at every offset of a vector block.
TEST(SanitizedQuote, RandomBytesAsTheTwoStepsWriteThem) {
  const std::string alphabet = std::string("ab \"\\\0\x1b\x7f", 8) +
                               "\x80\x9b\xa0\xae\xbf\xc2\xc3" + "\xd8\xe2\xed\xef\xf0\xf4\xff";
  std::mt19937 random(43);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes(random() % 80, ' ');
    for (char& c : bytes) c = alphabet[random() % alphabet.size()];
    SCOPED_TRACE(testing::PrintToString(bytes));
    ASSERT_EQ(one_pass(bytes), two_steps(bytes));
  }
}

// Runs of multi-byte characters are taken a vector at a time: texts made of whole characters
// of every length, those with an escape and their neighbours, the lead bytes whose second byte
// has a narrower range at both ends of that range, ill-formed and cut sequences, controls,
// quotes and backslashes, long enough to cross several blocks, each piece at every offset.
TEST(SanitizedQuote, RandomCharactersAsTheTwoStepsWriteThem) {
  const std::vector<std::string> shown = {
      "a",
      " ",
      "~",
      "\xc3\xa9",
      "\xd0\xb6",
      "\xe4\xb8\xad",
      "\xe2\x82\xac",
      "\xf0\x9f\x98\x80",
      "\xc2\xa0",
      "\xc2\xbf",
      "\xd8\x9b",
      "\xd8\x9d",
      "\xe2\x80\x8a",
      "\xe2\x80\x8d",
      "\xe2\x80\x9c",
      "\xe2\x80\x90",
      "\xe2\x80\xa9",
      "\xe2\x80\xaf",
      "\xe2\x81\x9f",
      "\xe2\x81\xa5",
      "\xe2\x81\xaa",
      "\xef\xbb\xbe",
      "\xef\xbf\xb8",
      "\xef\xbf\xbc",
      "\xef\xbf\xbd",
      "\xe0\xa0\x80",
      "\xed\x9f\xbf",
      "\xee\x80\x80",
      "\xf0\x90\x80\x80",
      "\xf4\x8f\xbf\xbf",
      "\xdf\xbf",
  };
  const std::vector<std::string> changed = {
      "\"",
      "\\",
      std::string(1, '\0'),
      "\n",
      "\x1b",
      "\x7f",
      "\xc2\x80",
      "\xc2\x9f",
      "\xd8\x9c",
      "\xe2\x80\x8b",
      "\xe2\x80\x8f",
      "\xe2\x80\xaa",
      "\xe2\x80\xae",
      "\xe2\x81\xa0",
      "\xe2\x81\xa4",
      "\xe2\x81\xa6",
      "\xe2\x81\xa9",
      "\xef\xbb\xbf",
      "\xef\xbf\xb9",
      "\xef\xbf\xbb",
      "\x80",
      "\xbf",
      "\xc0\x80",
      "\xc1\xbf",
      "\xc3",
      "\xe4\xb8",
      "\xf0\x9f\x98",
      "\xe0\x9f\xbf",
      "\xed\xa0\x80",
      "\xf0\x8f\xbf\xbf",
      "\xf4\x90\x80\x80",
      "\xf5\x80\x80\x80",
      "\xff",
      "\xc3\xa9\x80",
      "\xe4\xc3\xa9",
  };
  std::mt19937 random(51);
  for (int round = 0; round < 4000; ++round) {
    std::string bytes;
    const std::size_t pieces = random() % 160;
    // Mostly characters shown as they are, so that long runs reach a change at any offset.
    const unsigned odds = 1 + random() % 40;
    for (std::size_t k = 0; k < pieces; ++k) {
      const auto& from = random() % odds == 0 ? changed : shown;
      bytes += from[random() % from.size()];
    }
    SCOPED_TRACE(testing::PrintToString(bytes));
    ASSERT_EQ(one_pass(bytes), two_steps(bytes));
    if (is_valid_utf8(bytes)) {
      ASSERT_EQ(one_pass(bytes, true), two_steps(bytes));
    }
  }
  for (std::size_t at = 0; at < 140; ++at) {
    for (const std::string& piece : changed) {
      std::string bytes;
      while (bytes.size() < at) bytes += shown[(bytes.size() * 7) % shown.size()];
      bytes += piece;
      while (bytes.size() < at + 150) bytes += shown[(bytes.size() * 5) % shown.size()];
      SCOPED_TRACE(testing::PrintToString(bytes));
      ASSERT_EQ(one_pass(bytes), two_steps(bytes));
      ASSERT_EQ(one_pass(bytes.substr(0, at + piece.size())),
                two_steps(bytes.substr(0, at + piece.size())));
    }
  }
}

// Every character of two bytes and every one of three whose lead byte is one that the display
// text's escapes or the narrower second bytes single out (E0 E2 ED EF), samples of the others
// and of four bytes, and every lead byte from 0x80 up before a byte of each class (ASCII, each
// continuation byte, each lead), among runs of multi-byte characters at every offset of the
// 64-byte blocks that runs are taken in: the sanitised text and the literal as the rule read
// character by character has them. The runs judge a character from its first bytes alone, by
// vector compares, and must refuse exactly those the rule changes.
TEST(SanitizedQuote, EveryCharacterAndPairOfBytesAsCharacterByCharacter) {
  std::vector<std::string> pieces;
  const auto add = [&pieces](char32_t cp) {
    std::string piece;
    append_utf8(piece, cp);
    pieces.push_back(piece);
  };
  for (char32_t cp = 0x80; cp < 0x10000; ++cp) {
    const char32_t lead = 0xE0 | (cp >> 12);
    const bool singled_out = lead == 0xE0 || lead == 0xE2 || lead == 0xED || lead == 0xEF;
    if (cp < 0x800 || (singled_out && (cp < 0xD800 || cp > 0xDFFF)) || cp % 61 == 0) add(cp);
  }
  for (char32_t cp = 0x10000; cp <= 0x10FFFF; cp += 0x3FF) add(cp);
  std::vector<unsigned> after = {0x00, 0x09, 0x20, 0x41, 0x7F, 0xC2, 0xD8, 0xE0,
                                 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  for (unsigned next = 0x80; next <= 0xC1; ++next) after.push_back(next);
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    for (const unsigned next : after) {
      pieces.push_back({static_cast<char>(lead), static_cast<char>(next)});
    }
  }
  // U+00E9 (2 bytes) and one U+4E2D (3 bytes) before the piece put it at offset `at`.
  const auto check = [](const std::string& piece, std::size_t at) {
    std::string bytes = at % 2 == 1 && at >= 3 ? "\xe4\xb8\xad" : "";
    while (bytes.size() + 2 <= at) bytes += "\xc3\xa9";
    bytes += piece;
    // More than a block, as the runs of well-formed text take one only then.
    while (bytes.size() < 84) bytes += "\xd0\xb6";
    SCOPED_TRACE(testing::PrintToString(bytes));
    const std::string expected = sanitized_by_character(bytes);
    ASSERT_EQ(sanitize_text(bytes).view(), expected);
    std::string quoted;
    append_quoted_as<JsonQuoting>(quoted, expected);
    ASSERT_EQ(one_pass(bytes), quoted);
    if (is_valid_utf8(bytes)) {
      ASSERT_EQ(one_pass(bytes, true), quoted);
    }
  };
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    ASSERT_NO_FATAL_FAILURE(check(pieces[k], k % 64));
    // The characters with an escape at every offset, across the block's end too.
    char32_t cp = 0;
    if (decode_utf8(pieces[k], cp) == pieces[k].size() && has_char_escape(cp)) {
      for (std::size_t at = 0; at < 68; ++at) ASSERT_NO_FATAL_FAILURE(check(pieces[k], at));
    }
  }
}

// Quotes and backslashes, dense or far apart, among runs of characters of every length, now and
// then with a change (a control, an ill-formed byte) after them: the runs before the first
// change are copied with only their quotes and backslashes looked at, vector by vector where 80
// bytes are left, the rest byte by byte, and what follows the change as the count walked it.
TEST(SanitizedQuote, QuotesAndBackslashesAmongRunsOfEveryLength) {
  const std::vector<std::string> fill = {"x", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80"};
  const std::vector<std::string> changes = {"\x01", "\xff", "\xe2\x80\xae"};
  std::mt19937 random(61);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t size = random() % 500;
    const unsigned gap = random() % 48;
    // Where the change comes, if it does.
    std::size_t change = random() % 3 == 0 ? random() % (size + 1) : size + 1;
    std::string bytes;
    while (bytes.size() < size) {
      if (bytes.size() >= change) {
        bytes += changes[round % changes.size()];
        change = size + 1;
      }
      bytes += random() % 2 == 0 ? '"' : '\\';
      const std::size_t run = gap == 0 ? 0 : random() % gap;
      for (std::size_t k = 0; k < run; ++k) bytes += fill[random() % fill.size()];
    }
    SCOPED_TRACE(testing::PrintToString(bytes));
    ASSERT_EQ(one_pass(bytes), two_steps(bytes));
    if (is_valid_utf8(bytes)) {
      ASSERT_EQ(one_pass(bytes, true), two_steps(bytes));
    }
  }
}

}  // namespace
}  // namespace kesa
