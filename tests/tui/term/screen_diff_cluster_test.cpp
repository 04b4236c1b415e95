// Drawing by difference with characters whose width terminals disagree on (emoji joined by
// U+200D, a variation selector, emoji modifiers, conjoining Hangul jamo): the bytes are played
// on model terminals that give such clusters the frame's width, fewer columns or more, and a
// row drawn over another must leave nothing of the old one, with everything outside the
// cluster where the frame has it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/display.hpp"
#include "core/text/utf8.hpp"
#include "tui/term/frame.hpp"
#include "tui/term/screen_diff.hpp"

namespace kesa::tui {
namespace {

const std::string kFamily =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 6 in the frame
const std::string kCheckEmoji = "\xE2\x9C\x94\xEF\xB8\x8F";                      // U+2714 VS16: 1
const std::string kJamo = "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8";                // L V T: 4
const std::string kThumbTone = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";               // 4
const std::string kWide = "\xE5\xAE\xBD";

// How a model terminal measures what it is sent.
enum class Widths {
  kFrame,    // each character alone, as the frame does
  kJoining,  // a cluster is one character of width 2 (emoji presentation), 1 for text
};

// A one-row terminal that understands what the diff writes: cursor moves, SGR (ignored), the
// clear, the cursor hide, and text. A wide character takes two cells, the second holding "";
// writing over either half of one blanks the other half, as terminals do.
class ModelTerminal {
 public:
  ModelTerminal(Widths widths, std::size_t width) : widths_(widths), cells_(width, " ") {}

  void play(std::string_view bytes) {
    while (!bytes.empty()) {
      if (bytes[0] == '\x1b') {
        const std::size_t end = bytes.find_first_of("HmJlh");
        ASSERT_NE(end, std::string_view::npos);
        const std::string_view seq = bytes.substr(0, end + 1);
        if (seq == "\x1b[2J") cells_.assign(cells_.size(), " ");
        if (seq.back() == 'H') {
          const std::size_t semi = seq.find(';');
          x_ = std::stoul(std::string(seq.substr(semi + 1, seq.size() - semi - 2))) - 1;
          // As terminals do, a joining character joins the cell before the cursor.
          last_ = x_ == 0 ? npos : cells_[x_ - 1].empty() && x_ > 1 ? x_ - 2 : x_ - 1;
        }
        bytes.remove_prefix(seq.size());
        continue;
      }
      char32_t cp = 0;
      const std::size_t len = decode_utf8(bytes, cp);
      ASSERT_GT(len, 0u);
      put(bytes.substr(0, len), cp);
      bytes.remove_prefix(len);
    }
  }

  const std::vector<std::string>& cells() const { return cells_; }

 private:
  static constexpr std::size_t npos = std::string::npos;

  bool joins(char32_t cp) const {
    if (widths_ != Widths::kJoining) return false;
    if (last_ == npos) return false;
    const std::string& before = cells_[last_];
    return before.ends_with("\xE2\x80\x8D") || cp == 0x200D || cp == 0xFE0F || cp == 0xFE0E ||
           (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0x1160 && cp <= 0x11FF);
  }

  void blank_halves(std::size_t x) {
    if (cells_[x].empty() && x > 0) cells_[x - 1] = " ";
    if (x + 1 < cells_.size() && cells_[x + 1].empty()) cells_[x + 1] = " ";
  }

  void put(std::string_view bytes, char32_t cp) {
    if (joins(cp)) {
      cells_[last_] += bytes;
      // Emoji presentation makes the cluster wide; the cursor moves on past it.
      if (cp == 0xFE0F && width_of(last_) == 1 && last_ + 1 < cells_.size()) {
        blank_halves(last_ + 1);
        cells_[last_ + 1] = "";
        x_ = last_ + 2;
      }
      return;
    }
    const int w = char_width(cp);
    if (w == 0) {
      if (last_ != npos) cells_[last_] += bytes;
      return;
    }
    if (x_ + static_cast<std::size_t>(w) > cells_.size()) return;  // never wraps here
    blank_halves(x_);
    cells_[x_] = std::string(bytes);
    if (w == 2) {
      blank_halves(x_ + 1);
      cells_[x_ + 1] = "";
    }
    last_ = x_;
    x_ += static_cast<std::size_t>(w);
  }

  int width_of(std::size_t x) const {
    return x + 1 < cells_.size() && cells_[x + 1].empty() ? 2 : 1;
  }

  Widths widths_;
  std::vector<std::string> cells_;
  std::size_t x_ = 0;
  std::size_t last_ = npos;  // the cell a joining character joins
};

// A one-row frame of `width` cells holding `text`.
Frame row(std::uint16_t width, const std::string& text) {
  Frame f(width, 1);
  f.set_text(0, 0, text);
  return f;
}

std::string cells_text(const std::vector<std::string>& cells) {
  std::string out;
  for (const std::string& c : cells) out += c.empty() ? "|" : c;
  return out;
}

TEST(ScreenDiffClusters, ARowDrawnOverAnotherLeavesNothingOfItWhateverWidthTheTerminalGives) {
  constexpr std::uint16_t kWidth = 24;
  const std::string old_row = "OLDOLDOLDOLDOLDOLDOLDOLD";
  struct Case {
    const char* name;
    std::string cluster;
  } cases[] = {
      {"emoji joined by U+200D", kFamily},
      {"emoji presentation selector", kCheckEmoji},
      {"conjoining jamo", kJamo},
      {"emoji modifier", kThumbTone},
      {"two clusters side by side", kFamily + kJamo},
  };
  for (const Case& c : cases) {
    for (const Widths widths : {Widths::kFrame, Widths::kJoining}) {
      for (const std::string& before : {old_row, "ab" + c.cluster + "OLDOLDOLDOLDOLDOLD"}) {
        SCOPED_TRACE(std::string(c.name) + (widths == Widths::kFrame ? ", frame" : ", joining") +
                     " over " + before);
        const std::string prefix = "ab";
        const std::string suffix = "z-z-z";
        const std::size_t from = display_width(prefix);
        const std::size_t to = from + display_width(c.cluster);
        ModelTerminal term(widths, kWidth);
        ScreenDiff diff;
        term.play(diff.draw(row(kWidth, before)));
        const Frame next = row(kWidth, prefix + c.cluster + suffix);
        term.play(diff.draw(next));
        const std::vector<std::string>& cells = term.cells();
        const std::string shown = cells_text(cells);
        for (std::size_t x = 0; x < kWidth; ++x) {
          if (x >= from && x < to) {
            // Within the cluster's cells: the cluster, or blanks where the terminal drew it
            // narrower than the frame.
            EXPECT_TRUE(cells[x] == " " || cells[x].empty() || c.cluster.find(cells[x]) == 0 ||
                        (x > from && c.cluster.find(cells[x]) != std::string::npos))
                << "cell " << x << ": " << shown;
          } else if (!(widths == Widths::kJoining && x == to && cells[x].empty())) {
            // Elsewhere what the frame holds; only a cluster the terminal drew wider than the
            // frame may cover the cell after it.
            EXPECT_EQ(cells[x], std::string(next.at(static_cast<std::uint16_t>(x), 0).symbol))
                << "cell " << x << ": " << shown;
          }
        }
        EXPECT_EQ(shown.find("OLD"), std::string::npos) << shown;
        EXPECT_EQ(diff.draw(next), "") << "an idle frame still writes nothing";
      }
    }
  }
}

// Plain text of the same width in place of a cluster, sharing its first character: only the
// cells after it change in the frame, but a terminal that joined the cluster drew those
// characters into the first one, so the whole cluster's cells are written again.
TEST(ScreenDiffClusters, PlainTextInPlaceOfAClusterLeavesNothingOfIt) {
  constexpr std::uint16_t kWidth = 12;
  struct Case {
    const char* name;
    std::string cluster;
    std::string plain;  // the cluster's first character, then plain text
  } cases[] = {
      {"conjoining jamo", kJamo, kJamo.substr(0, 3) + "xy"},
      {"emoji modifier", kThumbTone, kThumbTone.substr(0, 4) + "xy"},
  };
  for (const Case& c : cases) {
    for (const Widths widths : {Widths::kFrame, Widths::kJoining}) {
      SCOPED_TRACE(std::string(c.name) + (widths == Widths::kFrame ? ", frame" : ", joining"));
      ASSERT_EQ(display_width(c.plain), display_width(c.cluster));
      ModelTerminal term(widths, kWidth);
      ScreenDiff diff;
      term.play(diff.draw(row(kWidth, "ab" + c.cluster + "z")));
      const Frame next = row(kWidth, "ab" + c.plain + "z");
      term.play(diff.draw(next));
      const std::string shown = cells_text(term.cells());
      for (std::uint16_t x = 0; x < kWidth; ++x) {
        EXPECT_EQ(term.cells()[x], std::string(next.at(x, 0).symbol))
            << "cell " << x << ": " << shown;
      }
    }
  }
}

TEST(ScreenDiffClusters, AClusterIsBlankedThenWrittenFromItsFirstCellAndTheCursorPutAfterIt) {
  ScreenDiff diff;
  diff.draw(row(12, "ABCDEFGHIJ"));
  EXPECT_EQ(diff.draw(row(12, "x" + kFamily + "y")),
            "\x1b[1;1H\x1b[0mx      \x1b[1;2H" + kFamily + "\x1b[1;8Hy  \x1b[?25l");

  // A change to one cell of a cluster rewrites the whole cluster, each cell in its own style.
  Frame styled = row(12, "x" + kFamily + "y");
  diff.draw(styled);
  styled.patch_style({5, 0, 2, 1}, {.reversed = true});
  EXPECT_EQ(diff.draw(styled), "\x1b[1;2H\x1b[0m    \x1b[0;7m  \x1b[1;2H\x1b[0m" +
                                   kFamily.substr(0, 14) + "\x1b[0;7m" + kFamily.substr(14) +
                                   "\x1b[1;8H\x1b[0m\x1b[?25l");

  // A cluster in the last cells is written without a cursor move past the edge.
  ScreenDiff edge;
  edge.draw(row(5, "abcde"));
  EXPECT_EQ(edge.draw(row(5, "ab" + kJamo.substr(0, 6))),
            "\x1b[1;3H\x1b[0m   \x1b[1;3H" + kJamo.substr(0, 6) + "\x1b[?25l");
}

TEST(ScreenDiffClusters, OrdinaryTextIsWrittenAsBefore) {
  // Wide characters, accents and ASCII are drawn in one run with no extra cursor moves.
  const std::string acute = "e\xCC\x81";
  ScreenDiff diff;
  diff.draw(row(12, "0123456789"));
  EXPECT_EQ(diff.draw(row(12, "a" + kWide + acute + "b")),
            "\x1b[1;1H\x1b[0ma" + kWide + acute + "b     \x1b[?25l");
  // A cluster elsewhere in the row changes nothing for a run that does not reach it.
  diff.draw(row(12, kFamily + "abc"));
  EXPECT_EQ(diff.draw(row(12, kFamily + "aXc")), "\x1b[1;8H\x1b[0mX\x1b[?25l");
}

}  // namespace
}  // namespace kesa::tui
