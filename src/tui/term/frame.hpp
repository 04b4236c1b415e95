// The cell buffer every screen of the terminal viewer draws into, one per frame.
//
// A `Frame` is a grid of cells, each holding one character (or nothing, for the right half of
// a wide character) and a `Style`. Screens write styled text into it; the terminal backend
// compares it with the previous frame and writes only the cells that changed. Writers never
// reach past the right or bottom edge, whatever they are given.
//
// Text is measured with the core's `display_width` rules, so what the core measures is what
// the screen draws. Texts from the log must be passed through `sanitize_text` before they get
// here; as a backstop the frame itself replaces any control character it is still handed
// (C0, DEL, C1) with U+FFFD, so no byte of a record can reach the terminal as a control.
//
// Owned by the UI thread; not shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesa::tui {

// Terminal palette numbers used by the viewer.
namespace palette {
inline constexpr std::uint8_t kBlack = 0;
inline constexpr std::uint8_t kRed = 1;
inline constexpr std::uint8_t kGreen = 2;
inline constexpr std::uint8_t kYellow = 3;
inline constexpr std::uint8_t kMagenta = 5;
inline constexpr std::uint8_t kCyan = 6;
inline constexpr std::uint8_t kDarkGray = 8;
inline constexpr std::uint8_t kWhite = 15;
inline constexpr std::uint8_t kSelectedBackground = 236;
}  // namespace palette

// An absent colour leaves the terminal's default.
struct Style {
  std::optional<std::uint8_t> fg{};
  std::optional<std::uint8_t> bg{};
  bool bold = false;
  bool reversed = false;

  // `over` patched over this style: its colours where it has them, modifiers added.
  Style patched(const Style& over) const {
    Style s = *this;
    if (over.fg) s.fg = over.fg;
    if (over.bg) s.bg = over.bg;
    s.bold = s.bold || over.bold;
    s.reversed = s.reversed || over.reversed;
    return s;
  }
  bool operator==(const Style&) const = default;
};

struct Span {
  std::string text;
  Style style;
};
using Line = std::vector<Span>;

struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool operator==(const Rect&) const = default;
};

// A cell as read back from a frame; `symbol` points into the frame and lives as long as the
// frame is neither changed nor destroyed.
struct Cell {
  std::string_view symbol = " ";  // one character in UTF-8 (plus any zero-width ones after
                                  // it); empty for the right half of a wide character
  Style style;
  bool operator==(const Cell&) const = default;
};

class Frame {
 public:
  Frame(std::uint16_t width, std::uint16_t height);

  std::uint16_t width() const { return width_; }
  std::uint16_t height() const { return height_; }
  Rect area() const { return {0, 0, width_, height_}; }

  // Writes `text` from column x of row y rightwards, using at most `max_width` columns and
  // never passing the right edge; returns the columns used. A wide character that does not fit
  // whole is left out (the cell stays as it was); zero-width characters join the cell before
  // them. Rows or columns outside the frame write nothing.
  std::uint16_t set_text(std::uint16_t x, std::uint16_t y, std::string_view text,
                         const Style& style, std::uint16_t max_width);
  std::uint16_t set_text(std::uint16_t x, std::uint16_t y, std::string_view text,
                         const Style& style = {});
  // The spans of `line` one after another, as set_text.
  std::uint16_t set_line(std::uint16_t x, std::uint16_t y, const Line& line,
                         std::uint16_t max_width);

  // Every cell of `rect` (clipped to the frame) becomes a space in `style`.
  void fill(Rect rect, const Style& style = {});
  // `style` patched over every cell of `rect` (clipped), the characters kept.
  void patch_style(Rect rect, const Style& style);

  Cell at(std::uint16_t x, std::uint16_t y) const;
  // Whether the cell at (x, y) is the same as `other`'s there (a frame of the same size), or as
  // a blank cell when there is no other: at(x, y) == other->at(x, y), without making either.
  bool same_cell(std::uint16_t x, std::uint16_t y, const Frame* other) const;
  // The characters of row y, for tests and debugging (wide characters once, no padding
  // for their right half).
  std::string row_text(std::uint16_t y) const;

 private:
  // A cell as stored: 8 bytes, so a whole screen of them is few pages of fresh memory (each
  // costs a page fault when first touched, and a frame is built for every draw). A symbol of
  // up to kInlineBytes (any one character) is kept in the cell; a longer one (a character with
  // zero-width ones joined to it) in `long_symbols_`, which the cell indexes.
  struct Stored {
    static constexpr std::uint8_t kInlineBytes = 4;
    static constexpr std::uint8_t kLong = 0xFF;  // `size` of a symbol held in long_symbols_
    static constexpr std::uint8_t kHasFg = 1, kHasBg = 2, kBold = 4, kReversed = 8;

    char bytes[kInlineBytes] = {' '};
    std::uint8_t size = 1;
    std::uint8_t fg = 0;
    std::uint8_t bg = 0;
    std::uint8_t flags = 0;

    bool empty() const { return size == 0; }
    void set_style(const Style& style);
    Style style() const;
  };
  static_assert(sizeof(Stored) == 8);
  static_assert(Stored::kInlineBytes >= sizeof(std::uint32_t), "a long symbol's index fits");

  Stored& cell(std::uint16_t x, std::uint16_t y) { return cells_[std::size_t{y} * width_ + x]; }
  std::string_view symbol(const Stored& c) const;
  void set_symbol(Stored& c, std::string_view bytes);
  void append_symbol(Stored& c, std::string_view bytes);

  std::uint16_t width_;
  std::uint16_t height_;
  std::vector<Stored> cells_;
  std::vector<std::string> long_symbols_;
};

}  // namespace kesa::tui
