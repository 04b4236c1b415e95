// Drawing by difference and the cell buffer: an idle frame writes nothing, a change writes only
// its row, a new size starts over with a clear, and no byte handed to the frame reaches the
// terminal as a control.
#include "tui/term/screen_diff.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/text/display.hpp"
#include "tui/term/frame.hpp"

namespace kesa::tui {
namespace {

Frame frame_with(std::uint16_t w, std::uint16_t h, const std::vector<std::string>& rows) {
  Frame f(w, h);
  for (std::uint16_t y = 0; y < rows.size(); ++y) f.set_text(0, y, rows[y]);
  return f;
}

TEST(ScreenDiff, WritesOnlyWhatChanged) {
  ScreenDiff diff;
  const Frame first = frame_with(20, 3, {"alpha", "beta", "gamma"});
  const std::string full = diff.draw(first);
  EXPECT_EQ(full.rfind("\x1b[2J", 0), 0u) << "a first frame starts with a clear";
  EXPECT_NE(full.find("alpha"), std::string::npos);
  EXPECT_TRUE(full.ends_with("\x1b[?25l"));

  EXPECT_EQ(diff.draw(first), "") << "an idle frame writes nothing";

  Frame second = first;
  second.set_text(0, 1, "BETA");
  const std::string bytes = diff.draw(second);
  EXPECT_EQ(bytes, "\x1b[2;1H\x1b[0mBETA\x1b[?25l");

  // A new size clears and writes the whole frame again.
  const Frame bigger = frame_with(30, 3, {"alpha", "BETA", "gamma"});
  const std::string redrawn = diff.draw(bigger);
  EXPECT_EQ(redrawn.rfind("\x1b[2J", 0), 0u);
  EXPECT_NE(redrawn.find("gamma"), std::string::npos);
}

TEST(ScreenDiff, AFreshStartWritesOnlyTheCellsThatAreNotBlank) {
  // The first frame, and the first after invalidate(), is compared against blank cells.
  ScreenDiff diff;
  const Frame small = frame_with(5, 2, {"ab", "   c"});
  const std::string expected = "\x1b[2J\x1b[1;1H\x1b[0mab\x1b[2;4Hc\x1b[?25l";
  EXPECT_EQ(diff.draw(small), expected);
  diff.invalidate();
  EXPECT_EQ(diff.draw(small), expected);
  EXPECT_EQ(diff.draw(small), "");
}

TEST(ScreenDiff, StylesAreWrittenWithPaletteNumbers) {
  EXPECT_EQ(sgr({}), "\x1b[0m");
  EXPECT_EQ(sgr({.fg = palette::kRed}), "\x1b[0;31m");
  EXPECT_EQ(sgr({.fg = palette::kWhite, .bg = palette::kDarkGray, .bold = true}),
            "\x1b[0;1;97;100m");
  EXPECT_EQ(sgr({.bg = palette::kSelectedBackground, .reversed = true}), "\x1b[0;7;48;5;236m");

  ScreenDiff diff;
  diff.draw(Frame(10, 1));
  Frame f(10, 1);
  f.set_text(2, 0, "ab", {.fg = palette::kGreen});
  const std::string bytes = diff.draw(f);
  EXPECT_EQ(bytes, "\x1b[1;3H\x1b[0;32mab\x1b[0m\x1b[?25l") << "attributes are reset at the end";
}

TEST(ScreenDiff, AChangeOnTheRightHalfOfAWideCharacterRewritesItFromItsLeftHalf) {
  const std::string wide = "\xE5\xAE\xBD";
  struct Case {
    const char* name;
    std::string row;
    Rect patched;
    std::string bytes;
  } cases[] = {
      {"right half only", "a" + wide + "b", {2, 0, 1, 1}, "\x1b[1;2H\x1b[0m" + wide + "\x1b[?25l"},
      {"both halves",
       "a" + wide + "b",
       {1, 0, 2, 1},
       "\x1b[1;2H\x1b[0;7m" + wide + "\x1b[0m\x1b[?25l"},
      {"the right half and the cell after it",
       "a" + wide + "b",
       {2, 0, 2, 1},
       "\x1b[1;2H\x1b[0m" + wide + "\x1b[0;7mb\x1b[0m\x1b[?25l"},
      {"right half only, the character at column 0",
       wide + "b",
       {1, 0, 1, 1},
       "\x1b[1;1H\x1b[0m" + wide + "\x1b[?25l"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenDiff diff;
    const Frame first = frame_with(10, 1, {c.row});
    diff.draw(first);
    Frame next = first;
    next.patch_style(c.patched, {.reversed = true});
    EXPECT_EQ(diff.draw(next), c.bytes);
  }
}

TEST(Frame, ControlBytesNeverReachTheTerminal) {
  Frame f(40, 1);
  f.set_text(0, 0,
             "a\x1b]52;c;eA==\x07z\x9b"
             "2J\r\n");
  ScreenDiff diff;
  const std::string bytes = diff.draw(f);
  // The only escapes are the diff's own: the clear, one cursor move, SGR, the cursor hide.
  std::string stripped = bytes;
  for (std::string_view own : {"\x1b[2J", "\x1b[1;1H", "\x1b[0m", "\x1b[?25l"}) {
    for (std::size_t at; (at = stripped.find(own)) != std::string::npos;)
      stripped.erase(at, own.size());
  }
  for (unsigned char c : stripped) EXPECT_GE(c, 0x20) << "control byte " << int(c);
  EXPECT_EQ(stripped.find("\xC2\x9B"), std::string::npos);
  EXPECT_EQ(f.row_text(0).substr(0, 1), "a");
}

TEST(Frame, TextStaysInsideTheFrameAndWideCharactersStayWhole) {
  Frame f(5, 2);
  EXPECT_EQ(f.set_text(3, 0, "abcdef"), 2);
  EXPECT_EQ(f.row_text(0), "   ab");
  EXPECT_EQ(f.set_text(0, 5, "x"), 0) << "a row below the frame writes nothing";
  // A wide character that does not fit whole is left out.
  EXPECT_EQ(f.set_text(2, 1, "x\xE5\xAE\xBD\xE5\xAE\xBD"), 3);
  EXPECT_EQ(f.row_text(1), "  x\xE5\xAE\xBD");
  // Writing over the right half of a wide character blanks its left half.
  f.set_text(4, 1, "y");
  EXPECT_EQ(f.row_text(1), "  x y");
}

TEST(Frame, SameCellAgreesWithTheCellsReadBack) {
  // Frames of the same texts in several styles, one of them blank: every pair of cells at the
  // same place compares as their cells read back compare, against no frame as against blank.
  const std::string acute = "\xCC\x81";  // U+0301, zero width
  const std::string texts[] = {"",
                               "a b",
                               "a c",
                               "\xC3\xA9z",
                               "\xF0\x9F\x91\x8D!",
                               "e" + acute + acute + acute + "x",
                               "e" + acute + acute + acute + acute + "x",
                               " \x01\x7F"};
  const Style styles[] = {{},
                          {.fg = palette::kBlack},
                          {.fg = palette::kWhite},
                          {.bg = palette::kDarkGray, .bold = true},
                          {.reversed = true}};
  std::vector<Frame> frames;
  for (const std::string& text : texts) {
    for (const Style& style : styles) {
      Frame f(5, 1);
      f.set_text(0, 0, text, style);
      frames.push_back(f);
    }
  }
  const Frame blank(5, 1);
  for (const Frame& a : frames) {
    for (std::uint16_t x = 0; x < 5; ++x) {
      EXPECT_EQ(a.same_cell(x, 0, nullptr), a.at(x, 0) == Cell{}) << a.row_text(0) << x;
      EXPECT_EQ(a.same_cell(x, 0, &blank), a.at(x, 0) == blank.at(x, 0)) << a.row_text(0) << x;
      for (const Frame& b : frames) {
        EXPECT_EQ(a.same_cell(x, 0, &b), a.at(x, 0) == b.at(x, 0))
            << a.row_text(0) << " / " << b.row_text(0) << " at " << x;
      }
    }
  }
}

TEST(Frame, SymbolsAndStylesReadBackAsWritten) {
  // A cell keeps short symbols itself and longer ones (zero-width characters joined to a
  // character) apart; both must read back and draw whole, whatever the style.
  const std::string acute = "\xCC\x81";  // U+0301, zero width
  struct Case {
    std::string text;
    std::string symbol;  // of the first cell
  };
  const Case cases[] = {
      {"a", "a"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x91\x8D", "\xF0\x9F\x91\x8D"},                    // 4 bytes, wide
      {"\xC3\xA9" + acute, "\xC3\xA9" + acute},                    // 4 bytes
      {"e" + acute + acute, "e" + acute + acute},                  // 5 bytes
      {"e" + acute + acute + acute, "e" + acute + acute + acute},  // 7 bytes
      {"e" + acute + acute + acute + acute, "e" + acute + acute + acute + acute},
      {"\xF0\x9F\x91\x8D" + acute + acute + acute, "\xF0\x9F\x91\x8D" + acute + acute + acute},
  };
  const Style styles[] = {
      {},
      {.fg = palette::kBlack},
      {.bg = palette::kSelectedBackground, .reversed = true},
      {.fg = palette::kWhite, .bg = palette::kDarkGray, .bold = true, .reversed = true},
  };
  for (const Case& c : cases) {
    for (const Style& style : styles) {
      SCOPED_TRACE(c.text + " " + sgr(style));
      Frame f(6, 1);
      f.set_text(1, 0, c.text + "z", style);
      EXPECT_EQ(f.at(1, 0).symbol, c.symbol);
      EXPECT_EQ(f.at(1, 0).style, style);
      EXPECT_EQ(f.at(0, 0), Cell{}) << "the cell before is untouched";
      EXPECT_EQ(f.row_text(0),
                " " + c.symbol + "z" + std::string(display_width(c.symbol) == 2 ? 2 : 3, ' '));
      // Another symbol written over a long one replaces it.
      Frame g = f;
      g.set_text(1, 0, "q");
      EXPECT_EQ(g.at(1, 0).symbol, "q");
      EXPECT_EQ(f.at(1, 0).symbol, c.symbol) << "a copy is apart from its original";

      ScreenDiff diff;
      const std::string bytes = diff.draw(f);
      EXPECT_NE(bytes.find(sgr(style) + c.symbol + "z"), std::string::npos);
      EXPECT_EQ(diff.draw(f), "");
    }
  }
}

}  // namespace
}  // namespace kesa::tui
