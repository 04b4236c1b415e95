/*
 * Keeps the terminal's cells in a row-major grid and draws styled text into it. Each cell holds
 * its symbol inline when short, or an index into long_symbols_ when long, plus colours guarded by
 * presence flags. set_text decodes text glyph by glyph, replaces control and ill-formed bytes,
 * joins zero-width characters onto the previous cell, and blanks the orphaned halves of wide
 * characters it overwrites. set_line, fill and patch_style work on the same cells, and same_cell
 * compares one cell against another frame or against a blank cell.
 */
#include "tui/term/frame.hpp"

#include <algorithm>
#include <cstring>

#include "core/text/display.hpp"
#include "core/text/utf8.hpp"

namespace kesa::tui {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD, width 1

// C0 controls, DEL and the C1 range are all drawn as the replacement character.
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// One character of a text as the frame draws it: its bytes (or the replacement character for
// a control or an ill-formed byte) and its width.
struct Glyph {
  std::string_view bytes;
  int width = 0;
  // The number of input bytes the glyph used; it is always at least one, so the caller's loop
  // advances.
  std::size_t consumed = 0;
};

Glyph next_glyph(std::string_view text) {
  char32_t cp = 0;
  const std::size_t len = decode_utf8(text, cp);
  // An undecodable byte is skipped one byte at a time. A decodable control keeps its full length
  // but shows as the width-1 replacement.
  if (len == 0 || is_control(cp)) return {kReplacement, 1, len == 0 ? 1 : len};
  int width = 0;
  next_char(text, width);
  return {text.substr(0, len), width, len};
}

}  // namespace

void Frame::Stored::set_style(const Style& style) {
  // An absent colour is stored as 0, and the kHasFg and kHasBg flags keep it distinct from a real
  // colour 0.
  fg = style.fg.value_or(0);
  bg = style.bg.value_or(0);
  flags = static_cast<std::uint8_t>((style.fg ? kHasFg : 0) | (style.bg ? kHasBg : 0) |
                                    (style.bold ? kBold : 0) | (style.reversed ? kReversed : 0));
}

Style Frame::Stored::style() const {
  Style s;
  if ((flags & kHasFg) != 0) s.fg = fg;
  if ((flags & kHasBg) != 0) s.bg = bg;
  s.bold = (flags & kBold) != 0;
  s.reversed = (flags & kReversed) != 0;
  return s;
}

std::string_view Frame::symbol(const Stored& c) const {
  // kLong marks a symbol kept in long_symbols_, whose uint32_t index is copied into the bytes
  // field.
  if (c.size != Stored::kLong) return {c.bytes, c.size};
  std::uint32_t index = 0;
  std::memcpy(&index, c.bytes, sizeof index);
  return long_symbols_[index];
}

void Frame::set_symbol(Stored& c, std::string_view bytes) {
  if (bytes.size() <= Stored::kInlineBytes) {
    std::memcpy(c.bytes, bytes.data(), bytes.size());
    c.size = static_cast<std::uint8_t>(bytes.size());
    return;
  }
  // The index is the position the new entry takes in long_symbols_.
  const auto index = static_cast<std::uint32_t>(long_symbols_.size());
  long_symbols_.emplace_back(bytes);
  std::memcpy(c.bytes, &index, sizeof index);
  c.size = Stored::kLong;
}

void Frame::append_symbol(Stored& c, std::string_view bytes) {
  // The symbol stays inline while the joined bytes still fit. Otherwise the whole symbol is
  // rebuilt as one string and stored again, which moves it to long_symbols_.
  if (c.size != Stored::kLong && c.size + bytes.size() <= Stored::kInlineBytes) {
    std::memcpy(c.bytes + c.size, bytes.data(), bytes.size());
    c.size = static_cast<std::uint8_t>(c.size + bytes.size());
    return;
  }
  std::string joined(symbol(c));
  joined.append(bytes);
  set_symbol(c, joined);
}

Frame::Frame(std::uint16_t width, std::uint16_t height)
    : width_(width), height_(height), cells_(std::size_t{width} * height) {}

std::uint16_t Frame::set_text(std::uint16_t x, std::uint16_t y, std::string_view text,
                              const Style& style) {
  return set_text(x, y, text, style, width_);
}

std::uint16_t Frame::set_text(std::uint16_t x, std::uint16_t y, std::string_view text,
                              const Style& style, std::uint16_t max_width) {
  // Text starting outside the frame draws nothing and returns 0.
  if (y >= height_ || x >= width_) return 0;
  // limit is one past the last drawable column: the smaller of the frame's right edge and x +
  // max_width. It is computed as unsigned so the sum cannot wrap at 16 bits.
  const std::uint16_t limit =
      static_cast<std::uint16_t>(std::min<unsigned>(width_, unsigned{x} + max_width));
  std::uint16_t col = x;
  std::optional<std::uint16_t> last;  // the cell a zero-width character joins
  while (!text.empty()) {
    // Printable ASCII, most of what a frame shows, is one column a byte.
    const auto b = static_cast<unsigned char>(text[0]);
    const Glyph g = b >= 0x20 && b < 0x7F ? Glyph{text.substr(0, 1), 1, 1} : next_glyph(text);
    text.remove_prefix(g.consumed);
    if (g.width == 0) {
      // A zero-width character with no earlier cell in this call is dropped.
      if (last) append_symbol(cell(*last, y), g.bytes);
      continue;
    }
    // A glyph that would cross the limit stops drawing. A wide character is never split, so one
    // column may stay unwritten.
    if (col + g.width > limit) break;
    // Drawing over half of a wide character blanks its other half.
    Stored& target = cell(col, y);
    // An empty cell (size 0) is the right half of a wide character, so its left half at col - 1 is
    // blanked.
    if (target.empty() && col > 0) set_symbol(cell(col - 1, y), " ");
    const std::uint16_t end = static_cast<std::uint16_t>(col + g.width);
    // If the cell just past this glyph is empty, it is the right half of a wide character that
    // this glyph overwrites, so it is blanked as well.
    if (end < width_ && cell(end, y).empty()) set_symbol(cell(end, y), " ");
    set_symbol(target, g.bytes);
    target.set_style(style);
    if (g.width == 2) {
      Stored& right = cell(col + 1, y);
      // The right half is marked by size 0 but still takes the style, so a background covers both
      // columns.
      right.size = 0;
      right.set_style(style);
    }
    last = col;
    col = end;
  }
  // Returns the columns advanced; zero-width characters add nothing.
  return static_cast<std::uint16_t>(col - x);
}

std::uint16_t Frame::set_line(std::uint16_t x, std::uint16_t y, const Line& line,
                              std::uint16_t max_width) {
  std::uint16_t used = 0;
  for (const Span& span : line) {
    if (used >= max_width) break;
    // Starts beyond the frame are clamped, and set_text then returns 0 for them.
    const std::uint16_t start = static_cast<std::uint16_t>(std::min<unsigned>(x + used, 0xFFFF));
    // Each span gets only the width the earlier spans left. A span stopped early by a wide
    // character does not stop the next span from drawing.
    used = static_cast<std::uint16_t>(used +
                                      set_text(start, y, span.text, span.style, max_width - used));
  }
  return used;
}

void Frame::fill(Rect rect, const Style& style) {
  const unsigned right = std::min<unsigned>(width_, unsigned{rect.x} + rect.width);
  const unsigned bottom = std::min<unsigned>(height_, unsigned{rect.y} + rect.height);
  for (unsigned y = rect.y; y < bottom; ++y) {
    for (unsigned x = rect.x; x < right; ++x) {
      Stored& c = cell(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y));
      set_symbol(c, " ");
      c.set_style(style);
    }
    // A wide character cut in half at either edge loses its other half too.
    if (rect.x > 0 && rect.x < width_ && right > rect.x) {
      // Only a width-2 symbol needs its left neighbour cleared, because the right half it owned
      // has just been filled over.
      Stored& before = cell(rect.x - 1, static_cast<std::uint16_t>(y));
      if (display_width(symbol(before)) == 2) set_symbol(before, " ");
    }
    if (right < width_ && right > rect.x) {
      Stored& after = cell(static_cast<std::uint16_t>(right), static_cast<std::uint16_t>(y));
      // An empty cell just right of the rectangle is the orphaned half of a wide character whose
      // left half was filled over.
      if (after.empty()) set_symbol(after, " ");
    }
  }
}

void Frame::patch_style(Rect rect, const Style& style) {
  const unsigned right = std::min<unsigned>(width_, unsigned{rect.x} + rect.width);
  const unsigned bottom = std::min<unsigned>(height_, unsigned{rect.y} + rect.height);
  for (unsigned y = rect.y; y < bottom; ++y) {
    for (unsigned x = rect.x; x < right; ++x) {
      Stored& c = cell(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y));
      // Keeps each cell's symbol and merges the patch into its current style through patched.
      c.set_style(c.style().patched(style));
    }
  }
}

Cell Frame::at(std::uint16_t x, std::uint16_t y) const {
  // x and y must lie inside the frame.
  const Stored& c = cells_[std::size_t{y} * width_ + x];
  return {symbol(c), c.style()};
}

bool Frame::same_cell(std::uint16_t x, std::uint16_t y, const Frame* other) const {
  // With no other frame, the cell is compared against a default Stored.
  static constexpr Stored kBlank{};
  const Stored& a = cells_[std::size_t{y} * width_ + x];
  // other is indexed with its own width, so it must also contain (x, y).
  const Stored& b = other != nullptr ? other->cells_[std::size_t{y} * other->width_ + x] : kBlank;
  // The colours count only where the flags say the cell has them.
  if (a.flags != b.flags || ((a.flags & Stored::kHasFg) != 0 && a.fg != b.fg) ||
      ((a.flags & Stored::kHasBg) != 0 && a.bg != b.bg)) {
    return false;
  }
  // When both symbols are inline, their bytes are compared directly.
  if (a.size != Stored::kLong && b.size != Stored::kLong) {
    return a.size == b.size && std::memcmp(a.bytes, b.bytes, a.size) == 0;
  }
  // When either symbol is long, the strings are compared, and with no other frame the blank side
  // reads as a single space.
  return symbol(a) == (other != nullptr ? other->symbol(b) : std::string_view(" "));
}

std::string Frame::row_text(std::uint16_t y) const {
  std::string out;
  if (y >= height_) return out;
  // Right halves of wide characters have empty symbols, so each wide character appears once in the
  // text.
  for (std::uint16_t x = 0; x < width_; ++x) out += at(x, y).symbol;
  return out;
}

}  // namespace kesa::tui
