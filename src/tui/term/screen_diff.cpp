#include "tui/term/screen_diff.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/text/utf8.hpp"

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
  return !next.same_cell(x, y, prev);
}

// Characters whose width terminals disagree on: a sequence joined by U+200D (one emoji or its
// parts), a variation selector asking for emoji or text presentation, an emoji modifier, a
// regional indicator (two make a flag), and the conjoining vowels and finals of Hangul jamo.
// The frame gives them the sum of their characters' widths; a terminal may give them fewer
// columns or more.
constexpr char32_t kJoiner = 0x200D;

bool is_emoji_modifier(char32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }
bool is_regional_indicator(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }
bool is_jamo_vowel_or_final(char32_t cp) {
  return (cp >= 0x1160 && cp <= 0x11FF) || (cp >= 0xD7B0 && cp <= 0xD7FF);
}
bool is_variation_selector(char32_t cp) { return cp == 0xFE0E || cp == 0xFE0F; }

// The code points of a cell's symbol, handed one by one to `visit` until it answers true.
template <typename Visit>
bool any_code_point(std::string_view symbol, Visit visit) {
  while (!symbol.empty()) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(symbol, cp);
    if (len == 0) return false;  // the frame holds only well-formed text
    if (visit(cp)) return true;
    symbol.remove_prefix(len);
  }
  return false;
}

char32_t first_code_point(std::string_view symbol) {
  char32_t cp = 0;
  return decode_utf8(symbol, cp) == 0 ? 0 : cp;
}

// Whether the symbol may take another width on some terminal than the frame gives it.
bool ambiguous_symbol(std::string_view symbol) {
  if (symbol.size() <= 1) return false;  // ASCII, or the right half of a wide character
  return any_code_point(symbol, [](char32_t cp) {
    return cp == kJoiner || is_variation_selector(cp) || is_emoji_modifier(cp) ||
           is_regional_indicator(cp) || is_jamo_vowel_or_final(cp);
  });
}

// Whether a terminal may draw the character `symbol` as one with the character `before` it.
bool joins_previous(std::string_view before, std::string_view symbol) {
  if (before.ends_with("\xE2\x80\x8D")) return !symbol.empty();  // after U+200D
  if (symbol.size() <= 1 || before.empty()) return false;
  const char32_t cp = first_code_point(symbol);
  if (is_emoji_modifier(cp) || is_jamo_vowel_or_final(cp)) return true;
  return is_regional_indicator(cp) && is_regional_indicator(first_code_point(before));
}

// The cell where the character covering cell x of row y starts (x itself, or its left half).
std::uint16_t char_start(const Frame& f, std::uint16_t y, std::uint16_t x) {
  return x > 0 && f.at(x, y).symbol.empty() && !f.at(x - 1, y).symbol.empty()
             ? static_cast<std::uint16_t>(x - 1)
             : x;
}

// The cell after the character that starts at cell x.
std::uint16_t char_end(const Frame& f, std::uint16_t y, std::uint16_t x) {
  const auto next = static_cast<std::uint16_t>(x + 1);
  return next < f.width() && f.at(next, y).symbol.empty() && !f.at(x, y).symbol.empty()
             ? static_cast<std::uint16_t>(x + 2)
             : next;
}

// Cells [start, end) of row y holding characters a terminal may draw at another width than the
// frame: the characters around cell x that a terminal may join into one, when they are more
// than one or that one is ambiguous. Empty (start == end) for an ordinary character.
struct Cluster {
  std::uint16_t start = 0;
  std::uint16_t end = 0;
  bool empty() const { return start == end; }
};

Cluster cluster_at(const Frame& f, std::uint16_t y, std::uint16_t x) {
  std::uint16_t start = char_start(f, y, x);
  std::uint16_t end = char_end(f, y, start);
  bool joined = false;
  while (start > 0) {
    const std::uint16_t before = char_start(f, y, static_cast<std::uint16_t>(start - 1));
    if (!joins_previous(f.at(before, y).symbol, f.at(start, y).symbol)) break;
    start = before;
    joined = true;
  }
  while (end < f.width()) {
    const std::uint16_t last = char_start(f, y, static_cast<std::uint16_t>(end - 1));
    if (!joins_previous(f.at(last, y).symbol, f.at(end, y).symbol)) break;
    end = char_end(f, y, end);
    joined = true;
  }
  if (!joined && !ambiguous_symbol(f.at(start, y).symbol)) return {};
  return {start, end};
}

// The run [from, to) of row y widened until it cuts no cluster of either frame: the cells of a
// cluster are written together, and the cells a cluster covered on the terminal are rewritten
// whole when it changes.
void widen_to_clusters(const Frame* prev, const Frame& next, std::uint16_t y, std::uint16_t& from,
                       std::uint16_t& to) {
  for (bool grew = true; grew;) {
    grew = false;
    for (const Frame* f : {prev, &next}) {
      if (f == nullptr) continue;
      for (const std::uint16_t at : {from, static_cast<std::uint16_t>(to - 1)}) {
        const Cluster c = cluster_at(*f, y, at);
        if (c.empty()) continue;
        if (c.start < from) from = c.start, grew = true;
        if (c.end > to) to = c.end, grew = true;
      }
    }
  }
}

void set_style(std::string& out, const Style& style, std::optional<Style>& current) {
  if (!current || !(*current == style)) {
    out += sgr(style);
    current = style;
  }
}

void move_to(std::string& out, std::uint16_t y, std::uint16_t x) {
  fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", y + 1, x + 1);
}

// A cluster is pinned to its cells: they are blanked first, the cluster is written from its
// first cell, and the cursor is put after its last cell, so whatever width the terminal gives
// it, none of the old text stays beside it and what follows lands where the frame has it.
void write_cluster(std::string& out, const Frame& next, std::uint16_t y, Cluster c,
                   std::optional<Style>& current) {
  for (std::uint16_t x = c.start; x < c.end; ++x) {
    set_style(out, next.at(x, y).style, current);
    out += ' ';
  }
  move_to(out, y, c.start);
  for (std::uint16_t x = c.start; x < c.end; ++x) {
    const Cell cell = next.at(x, y);
    if (cell.symbol.empty()) continue;
    set_style(out, cell.style, current);
    out += cell.symbol;
  }
  if (c.end < next.width()) move_to(out, y, c.end);
}

// Writes the cells [from, to) of row y, starting with a cursor move.
void write_run(std::string& out, const Frame& next, std::uint16_t y, std::uint16_t from,
               std::uint16_t to, std::optional<Style>& current) {
  // A run never starts on the right half of a wide character.
  if (from > 0 && next.at(from, y).symbol.empty()) --from;
  move_to(out, y, from);
  for (std::uint16_t x = from; x < to; ++x) {
    const Cell c = next.at(x, y);
    if (c.symbol.empty()) {
      // The right half of a wide character is drawn by its left half; an orphan is a blank.
      if (x > from && !next.at(x - 1, y).symbol.empty()) continue;
    } else if (c.symbol.size() > 1 ||
               (x + 1 < next.width() && next.at(x + 1, y).symbol.size() > 1)) {
      if (const Cluster cluster = cluster_at(next, y, x); !cluster.empty()) {
        write_cluster(out, next, y, cluster, current);
        x = static_cast<std::uint16_t>(cluster.end - 1);
        continue;
      }
    }
    set_style(out, c.style, current);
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
      widen_to_clusters(prev, next, y, x, end);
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
