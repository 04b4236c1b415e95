#include "tui/term/screen_diff.hpp"

#include <fmt/format.h>

#include <utility>

namespace kesa::tui {
namespace {

// Unchanged cells shorter than this between two changed ones are rewritten rather than
// skipped with a cursor move, which would cost about as many bytes.
constexpr unsigned kJoinGap = 6;

void append_colour(std::string& out, unsigned base, std::uint8_t n) {
  // base 30 for the foreground, 40 for the background.
  if (n < 8) {
    fmt::format_to(std::back_inserter(out), ";{}", base + n);
  } else if (n < 16) {
    fmt::format_to(std::back_inserter(out), ";{}", base + 60 + n - 8);
  } else {
    fmt::format_to(std::back_inserter(out), ";{};5;{}", base + 8, n);
  }
}

// A frame of another size (or the first) is compared against blank cells, with no blank frame
// built for it.
bool changed(const Frame* prev, const Frame& next, std::uint16_t x, std::uint16_t y) {
  return !((prev != nullptr ? prev->at(x, y) : Cell{}) == next.at(x, y));
}

// Writes the cells [from, to) of row y, starting with a cursor move.
void write_run(std::string& out, const Frame& next, std::uint16_t y, std::uint16_t from,
               std::uint16_t to, std::optional<Style>& current) {
  // A run never starts on the right half of a wide character.
  if (from > 0 && next.at(from, y).symbol.empty()) --from;
  fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", y + 1, from + 1);
  for (std::uint16_t x = from; x < to; ++x) {
    const Cell c = next.at(x, y);
    if (c.symbol.empty()) {
      // The right half of a wide character is drawn by its left half; an orphan is a blank.
      if (x > from && !next.at(x - 1, y).symbol.empty()) continue;
    }
    if (!current || !(*current == c.style)) {
      out += sgr(c.style);
      current = c.style;
    }
    out += c.symbol.empty() ? std::string_view(" ") : c.symbol;
  }
}

}  // namespace

std::string sgr(const Style& style) {
  std::string out = "\x1b[0";
  if (style.bold) out += ";1";
  if (style.reversed) out += ";7";
  if (style.fg) append_colour(out, 30, *style.fg);
  if (style.bg) append_colour(out, 40, *style.bg);
  out += 'm';
  return out;
}

std::string ScreenDiff::draw(Frame next) {
  std::string out;
  if (previous_ && (previous_->width() != next.width() || previous_->height() != next.height())) {
    previous_.reset();
  }
  if (!previous_) out = "\x1b[2J";
  const Frame* prev = previous_ ? &*previous_ : nullptr;
  std::optional<Style> current;
  for (std::uint16_t y = 0; y < next.height(); ++y) {
    std::uint16_t x = 0;
    while (x < next.width()) {
      if (!changed(prev, next, x, y)) {
        ++x;
        continue;
      }
      std::uint16_t end = x + 1;
      std::uint16_t last_changed = x;
      while (end < next.width() && static_cast<unsigned>(end - last_changed) <= kJoinGap) {
        if (changed(prev, next, end, y)) last_changed = end;
        ++end;
      }
      end = static_cast<std::uint16_t>(last_changed + 1);
      // A wide character whose left half is the last changed cell needs its right half too.
      write_run(out, next, y, x, end, current);
      x = end;
    }
  }
  if (!out.empty()) {
    if (current && !(*current == Style{})) out += "\x1b[0m";
    out += "\x1b[?25l";
  }
  previous_ = std::move(next);
  return out;
}

}  // namespace kesa::tui
